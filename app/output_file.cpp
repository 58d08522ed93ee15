#include "output_file.h"

#include <cerrno>

#include "platform.h"
#include "storage.h"

namespace output_file {

bool refused_for_want_of_memory() { return storage::ran_short_of_memory(); }

std::optional<Identity> identity_of(std::FILE* stream) {
  return platform::identity_of_handle(platform::descriptor_of(stream));
}

namespace {

// Where a new output is made. Kept past open_output: the cleanup, a signal's
// included, removes the file by its path there.
platform::NewFile place;

// Opens the output once, as open_output describes, but for the turn.
// `taken` tells that a file was to be made, but a regular file took its
// place since the look (another run made it first): then what the name
// leads to now is to be looked at afresh. A FIFO or device put there is
// refused, not looked at again.
Output open_once(const char* name, const Identity& read, std::FILE* read_stream, bool& taken) {
  Output out;
  out.name = name;
  const int read_handle = platform::descriptor_of(read_stream);
  // Decided on what the name leads to now, before any open that writes or
  // has a device's side effects; from here on, only that file is opened.
  // The look lets the system follow any link, by its own rules; a dangling
  // one's target is then made at the place checked, never through the link.
  int looked = -1;
  Identity there;
  const bool existing = platform::look_at_name(name, looked, there);
  // An earlier start's place is found afresh.
  if (place.handle >= 0) platform::close_handle(place.handle);
  place.handle = -1;
  if (!existing && (errno != ENOENT || !platform::place_of_new_file(name, place))) return out;
  if (existing ? storage::may_change(there, looked, read, read_handle)
               : storage::may_change(place.place, place.handle, read, read_handle)) {
    return out;
  }
  if (!existing) out.name = place.path;
  // A file created here may be destroyed from the moment it exists, so the
  // signals wait until its handle and identity are on record. Nothing makes
  // this open wait: whatever is in its place already, a FIFO included, fails it.
  // Armed while they wait, so that none meets the cleanup before it knows
  // what the caller left each signal at.
  platform::hold_cleanup_signals();
  platform::arm_signal_cleanup(out.name);
  if (!existing) out.handle = platform::make_file(place.handle, place.last_component());
  const bool made_meanwhile = !existing && out.handle < 0 && errno == EEXIST;
  out.created = out.handle >= 0;
  out.destroyable = out.created;
  if (out.created) out.identity = platform::identity_of_handle(out.handle);
  platform::record_for_signal_cleanup(out);
  platform::release_cleanup_signals();
  // Whatever is there already is opened as it is and left alone until it is
  // rewritten. A FIFO waits here for its reader, and an interruption ends the
  // run at once.
  if (existing) out.handle = platform::open_looked_at(looked, name, there);
  if (out.handle < 0) {
    platform::disarm_signal_cleanup();
    if (made_meanwhile) {
      const std::optional<Identity> now = platform::identity_of_name(place.path);
      taken = now && now->kind.regular;
    }
    return out;
  }
  // open_looked_at opens only the file looked at, so that is what is open.
  if (existing) {
    out.identity = there;
    platform::record_for_signal_cleanup(out);
  }
  // A new file is made in the directory looked at, through its handle.
  if (!out.identity) discard_output(out);
  return out;
}

// Two runs on one output take turns, each from before it empties the file to
// its end, so that none empties or removes a frame another is writing or has
// completed. A run that had to wait may find the name taken meanwhile (the
// other run failed and removed the file, or another file was put there): then
// the file it holds is no longer the output. False then.
bool takes_its_turn(Output& out) {
  if (!out.identity->kind.regular) return true;  // a pipe or device is never emptied or removed
  if (!platform::take_turn(out.handle, false)) {
    // Held by another run, so a file made here is no longer this run's alone:
    // while it waits, a cleanup leaves it to that run.
    out.created = out.destroyable = false;
    platform::record_for_signal_cleanup(out);
    platform::take_turn(out.handle, true);
  }
  // Even a turn had at once may come after another run removed the file.
  const std::optional<Identity> named = platform::identity_of_name(out.name);
  if (!named || !same_file(*named, *out.identity)) return false;
  out.identity->kind.empty = named->kind.empty;  // another run may have written it since
  return true;
}

// Each start over means that another run made, removed or replaced the
// output meanwhile. A name that leads to another file at every look (as a FUSE
// program may show it) must not keep the run going for ever.
constexpr int most_starts = 8;

}  // namespace

Output open_output(const char* name, const Identity& read, std::FILE* read_stream) {
  for (int start = 1;; ++start) {
    bool taken = false;
    Output out = open_once(name, read, read_stream, taken);
    if (out.handle < 0 && !taken) return out;
    if (out.handle >= 0) {
      if (takes_its_turn(out)) return out;
      // Whatever holds the name now is not this run's to destroy.
      out.destroyable = false;
      discard_output(out);
    }
    if (start == most_starts) return out;
  }
}

bool rewrite_output(Output& out, std::span<const std::uint8_t> bytes, void (*at_step)(RewriteStep)) {
  const auto reached = [at_step](RewriteStep step) {
    if (at_step) at_step(step);
  };
  out.destroyable = true;  // its old content goes now, whatever follows
  platform::record_for_signal_cleanup(out);
  // A file this run made is skipped while it is still empty: on ext4 and
  // btrfs, cutting a file to nothing makes its close start writing it back.
  const bool fresh = out.created && out.identity && out.identity->kind.empty;
  if (out.identity && out.identity->kind.regular && !fresh && !platform::empty_file(out.handle)) return false;
  reached(RewriteStep::emptied);
  // One request; the loop only finishes one the system cut short.
  for (std::size_t done = 0; done < bytes.size();) {
    const long long count = platform::write_some(out.handle, bytes.data() + done, bytes.size() - done);
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  reached(RewriteStep::written);
  // Closing can report what writing did not (NFS, disk quotas), and then the
  // handle is gone: a second handle on the same open file keeps it within
  // reach of the cleanup.
  const int spare = platform::duplicate(out.handle);
  if (spare < 0) return false;
  const int written = out.handle;
  out.handle = spare;
  platform::record_for_signal_cleanup(out);
  // Once that close has succeeded the frame is complete, and a close cannot
  // be undone: so no signal may act between it and the cleanup standing down.
  // One that came meanwhile ends the run after, leaving the whole frame.
  platform::hold_cleanup_signals();
  reached(RewriteStep::closing);
  const bool closed = platform::close_handle(written);
  if (closed) platform::disarm_signal_cleanup();
  platform::release_cleanup_signals();
  if (!closed) return false;
  platform::close_handle(spare);
  out.handle = -1;
  return true;
}

void discard_output(Output& out) {
  if (out.destroyable) {
    platform::destroy_and_close(out);
  } else {
    platform::close_handle(out.handle);
  }
  platform::disarm_signal_cleanup();
  out.handle = -1;
}

}  // namespace output_file
