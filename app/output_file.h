// The output is looked at, and judged, before it is opened, then written
// through the one handle it was opened with, which must be on the file that
// was judged. Emptying it and removing it again are decided on that handle,
// never on a second look-up of the name, so that no link, device or rename
// standing in for it can steer the tool into another file. The standard
// library offers none of this: the sequence is on the system calls
// platform.h names, and on storage.h's answer to whether one file's bytes
// may be another's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "platform.h"

namespace output_file {

// What a file is, and whether two identities are one file: the system's
// answer, in platform.h.
using platform::Identity;
using platform::same_file;

// Whether a refusal of open_output's came of a look at the storage that
// could not get memory.
bool refused_for_want_of_memory();

// The identity of what an open stream reads, or nothing when it cannot be read.
std::optional<Identity> identity_of(std::FILE* stream);

// The record the cleanup on interruption reads (platform::OutputRecord; the
// handle below 0 when the open failed), and what only the writer needs.
struct Output : platform::OutputRecord {
  bool created = false;  // made by this run's open, not there before
};

// Opens `name` for writing, creating it if it is missing but truncating
// nothing, unless writing it could change what `read`, the input open as
// `read_stream`, holds (storage::may_change): that is decided on what the name
// leads to before anything opens it for writing, and what is opened must be
// what was checked. Then it waits for its turn (platform::take_turn), should
// another run hold the file, and, if the name no longer leads to that file by
// then, starts over, as it does when a file it was to make was made first
// by another run. The handle is below 0 when it is refused or the open
// fails. Until rewrite_output has closed it complete, a signal that would
// end the process (those arm_signal_cleanup takes over where the caller left
// them at their default: cleanup_signal_set() in signal_cleanup_posix.cpp lists
// them; Ctrl-C, Ctrl-Break and closing the console on Windows) first does
// what discard_output does, then ends the process all the same.
Output open_output(const char* name, const Identity& read, std::FILE* read_stream);

// Where rewrite_output may be stopped for a look, by a test that drives it:
// the old content gone and nothing written; the whole of `bytes` written, not
// yet closed; the cleanup signals held, the close that completes it next.
enum class RewriteStep : std::uint8_t { emptied, written, closing };

// Empties the output if it is a regular file (but one this run made, still
// empty when it was opened), writes all of `bytes` in one request and closes
// it, the close checked: a write error often shows only then. False on any failure, with the output still
// open for discard_output. `at_step`, where given, is called at each RewriteStep; the tool gives none.
bool rewrite_output(Output& out, std::span<const std::uint8_t> bytes, void (*at_step)(RewriteStep) = nullptr);

// Closes the output after a refusal or a failure. If it is destroyable, no
// file keeps any part of what was written: a regular file is emptied through
// the handle (which needs no permission bits and cannot hit another file), and
// the name is removed if it still is that very file, not a link to it. Any
// other file is left as it was.
void discard_output(Output& out);

}  // namespace output_file
