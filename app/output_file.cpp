#include "output_file.h"

#include <cerrno>

#include "platform.h"
#include "storage.h"

namespace output_file {

bool may_change(const Identity& written, const char* written_name, const Identity& read, const char* read_name) {
  return same_file(written, read) || platform::may_share_storage(written, written_name, read, read_name);
}

std::optional<Identity> identity_of(std::FILE* stream) {
  return platform::identity_of_handle(platform::descriptor_of(stream));
}

bool name_may_change(const char* name, const Identity& read, const char* read_name) {
  if (const std::optional<Identity> named = platform::identity_of_name(name)) {
    return may_change(*named, name, read, read_name);
  }
  // Making a file writes its filesystem, which the input may hold.
  platform::NewFile place;
  return !platform::place_of_new_file(name, place) ||
         platform::may_share_storage(place.identity, place.directory, read, read_name);
}

Output open_output(const char* name) {
  Output out;
  out.name = name;
  // A file created here may be destroyed from the moment it exists, so the
  // signals wait until its handle and identity are on record. Nothing makes
  // this open wait: a FIFO of that name is already there, and the open fails.
  // Armed while they wait, so that none meets the cleanup before it knows
  // what the caller left each signal at.
  platform::hold_cleanup_signals();
  platform::arm_signal_cleanup(name);
  out.handle = platform::open_for_writing(name, true);
  const bool already_there = out.handle < 0 && errno == EEXIST;
  out.created = out.handle >= 0;
  out.destroyable = out.created;
  if (out.created) out.identity = platform::identity_of_handle(out.handle);
  platform::record_for_signal_cleanup(out.handle, out.destroyable, out.identity);
  platform::release_cleanup_signals();
  // Whatever is there already (or a link to a file not there yet) is opened
  // as it is and left alone until it is rewritten. A FIFO waits here for its
  // reader, and an interruption ends the run at once.
  if (already_there) out.handle = platform::open_for_writing(name, false);
  if (out.handle < 0) {
    platform::disarm_signal_cleanup();
    return out;
  }
  if (already_there) {
    out.identity = platform::identity_of_handle(out.handle);
    platform::record_for_signal_cleanup(out.handle, out.destroyable, out.identity);
  }
  return out;
}

bool rewrite_output(Output& out, std::span<const std::uint8_t> bytes, void (*at_step)(RewriteStep)) {
  const auto reached = [at_step](RewriteStep step) {
    if (at_step) at_step(step);
  };
  out.destroyable = true;  // its old content goes now, whatever follows
  platform::record_for_signal_cleanup(out.handle, out.destroyable, out.identity);
  // A file this run made is skipped while it is still empty: on ext4 and
  // btrfs, cutting a file to nothing makes its close start writing it back.
  const bool fresh = out.created && out.identity && out.identity->empty;
  if (out.identity && out.identity->regular && !fresh && !platform::empty_file(out.handle)) return false;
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
  platform::record_for_signal_cleanup(out.handle, out.destroyable, out.identity);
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
    platform::destroy_and_close(out.handle, out.name, out.identity);
  } else {
    platform::close_handle(out.handle);
  }
  platform::disarm_signal_cleanup();
  out.handle = -1;
}

}  // namespace output_file
