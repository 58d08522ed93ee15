#include "app/output_file.h"

#include <cerrno>
#include <csignal>
#include <iterator>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace output_file {
namespace {

#if defined(_WIN32)

std::optional<Identity> identity_of_windows_handle(HANDLE handle) {
  // A device or pipe has no file index. It is told apart from every file on
  // a volume (no volume serial number is that wide), though not from another
  // device or pipe of its kind: two of them count as one, and are refused.
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
    return Identity{.device = ~std::uint64_t{0}, .file = type, .regular = false};
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info)) return std::nullopt;
  return Identity{
      .device = info.dwVolumeSerialNumber,
      .file = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow,
      .regular = type == FILE_TYPE_DISK &&
                 (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0};
}

std::optional<Identity> identity_of_handle(int handle) {
  return identity_of_windows_handle(reinterpret_cast<HANDLE>(_get_osfhandle(handle)));
}

// A handle on the name itself for looking at (or, with DELETE, for removing):
// with `follow_links` false, a link is opened as the link.
HANDLE open_name(const char* name, DWORD access, bool follow_links) {
  return CreateFileA(name, access | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

std::optional<Identity> identity_of_name(const char* name) {
  const HANDLE handle = open_name(name, 0, true);
  if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<Identity> identity = identity_of_windows_handle(handle);
  CloseHandle(handle);
  return identity;
}

int open_for_writing(const char* name, bool exclusive) {
  int handle = -1;
  const int flags = _O_WRONLY | _O_BINARY | _O_NOINHERIT | _O_CREAT | (exclusive ? _O_EXCL : 0);
  if (_sopen_s(&handle, name, flags, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) return -1;
  return handle;
}

bool empty_file(int handle) { return _chsize_s(handle, 0) == 0; }

long long write_some(int handle, const std::uint8_t* bytes, std::size_t count) {
  constexpr std::size_t most = 1u << 30;
  return _write(handle, bytes, static_cast<unsigned>(count < most ? count : most));
}

int duplicate(int handle) { return _dup(handle); }
bool close_handle(int handle) { return _close(handle) == 0; }

// Windows removes no name while a handle without delete sharing is open on
// it, the tool's own included: so the handle is closed first, and the name is
// removed through a handle of its own that proves it is still that file.
void destroy_and_close(int handle, const char* name) {
  const std::optional<Identity> opened = identity_of_handle(handle);
  if (opened && opened->regular) empty_file(handle);
  _close(handle);
  if (!opened || !opened->regular) return;
  const HANDLE named = open_name(name, DELETE, false);
  if (named == INVALID_HANDLE_VALUE) return;  // held open by another program: left empty
  const std::optional<Identity> still = identity_of_windows_handle(named);
  if (still && still->regular && same_file(*still, *opened)) {
    FILE_DISPOSITION_INFO remove{.DeleteFile = TRUE};
    SetFileInformationByHandle(named, FileDispositionInfo, &remove, sizeof remove);
  }
  CloseHandle(named);
}

// Ctrl-C ends a Windows console program without giving it a say; there is no
// cleanup on interruption to arm.
void arm_signal_cleanup(const char*) {}
void record_for_signal_cleanup(const Output&) {}
void disarm_signal_cleanup() {}
struct SignalsHeld {
  SignalsHeld() {}  // a real type, so that holding one is not an unused variable
};

int descriptor_of(std::FILE* stream) { return _fileno(stream); }

#else

std::optional<Identity> identity_from(const struct stat& status) {
  return Identity{.device = static_cast<std::uint64_t>(status.st_dev),
                  .file = static_cast<std::uint64_t>(status.st_ino),
                  .regular = S_ISREG(status.st_mode)};
}

std::optional<Identity> identity_of_handle(int handle) {
  struct stat status {};
  if (fstat(handle, &status) != 0) return std::nullopt;
  return identity_from(status);
}

std::optional<Identity> identity_of_name(const char* name) {
  struct stat status {};
  if (stat(name, &status) != 0) return std::nullopt;
  return identity_from(status);
}

int open_for_writing(const char* name, bool exclusive) {
  return open(name, O_WRONLY | O_CREAT | (exclusive ? O_EXCL : 0), 0666);
}

bool empty_file(int handle) { return ftruncate(handle, 0) == 0; }

long long write_some(int handle, const std::uint8_t* bytes, std::size_t count) {
  return write(handle, bytes, count);
}

int duplicate(int handle) { return dup(handle); }
bool close_handle(int handle) { return close(handle) == 0; }

// Async-signal-safe: the signal cleanup runs it too.
void destroy_and_close(int handle, const char* name) {
  struct stat opened {};
  if (fstat(handle, &opened) == 0 && S_ISREG(opened.st_mode)) {
    empty_file(handle);
    struct stat named {};
    if (lstat(name, &named) == 0 && S_ISREG(named.st_mode) && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino) {
      unlink(name);
    }
  }
  close(handle);
}

// What the signal cleanup acts on, kept so that a handler may read it at any
// moment: the handle is recorded only once it is open.
const char* cleanup_name = nullptr;
volatile std::sig_atomic_t cleanup_handle = -1;
volatile std::sig_atomic_t cleanup_ours = 0;

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t signal_count = std::size(cleanup_signals);
struct sigaction caller_actions[signal_count];
bool armed[signal_count] = {};

extern "C" void clean_up_and_die(int signal_number) {
  if (cleanup_ours && cleanup_handle >= 0) destroy_and_close(cleanup_handle, cleanup_name);
  // The action is back to the default (SA_RESETHAND): the signal, pending
  // from here, ends the process as soon as this returns, as the caller expects.
  raise(signal_number);
}

sigset_t cleanup_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : cleanup_signals) sigaddset(&set, signal_number);
  return set;
}

// Only signals left at their default are taken over: one the caller ignores
// (nohup, a background job) stays ignored.
void arm_signal_cleanup(const char* name) {
  cleanup_name = name;
  struct sigaction action {};
  action.sa_handler = clean_up_and_die;
  action.sa_mask = cleanup_signal_set();
  action.sa_flags = static_cast<int>(SA_RESETHAND | SA_RESTART);
  for (std::size_t i = 0; i < signal_count; ++i) {
    armed[i] = sigaction(cleanup_signals[i], nullptr, &caller_actions[i]) == 0 &&
               caller_actions[i].sa_handler == SIG_DFL &&
               sigaction(cleanup_signals[i], &action, nullptr) == 0;
  }
}

void record_for_signal_cleanup(const Output& out) {
  cleanup_ours = out.ours;
  cleanup_handle = out.handle;
}

void disarm_signal_cleanup() {
  for (std::size_t i = 0; i < signal_count; ++i) {
    if (armed[i]) sigaction(cleanup_signals[i], &caller_actions[i], nullptr);
    armed[i] = false;
  }
  cleanup_handle = -1;
}

// Holds the cleanup signals back for its lifetime; they arrive when it ends.
class SignalsHeld {
 public:
  SignalsHeld() {
    const sigset_t set = cleanup_signal_set();
    sigprocmask(SIG_BLOCK, &set, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

int descriptor_of(std::FILE* stream) { return fileno(stream); }

#endif

}  // namespace

bool same_file(const Identity& a, const Identity& b) { return a.device == b.device && a.file == b.file; }

std::optional<Identity> identity_of(std::FILE* stream) { return identity_of_handle(descriptor_of(stream)); }

bool leads_to(const char* name, const Identity& identity) {
  const std::optional<Identity> named = identity_of_name(name);
  return named && same_file(*named, identity);
}

Output open_output(const char* name) {
  Output out;
  out.name = name;
  arm_signal_cleanup(name);
  bool already_there = false;
  {
    // A file created here is ours from the moment it exists, so the signals
    // wait until its handle is on record. Nothing makes this open wait: a
    // FIFO of that name is already there, and the open fails.
    const SignalsHeld held;
    out.handle = open_for_writing(name, true);
    already_there = out.handle < 0 && errno == EEXIST;
    out.ours = out.handle >= 0;
    record_for_signal_cleanup(out);
  }
  // Whatever is there already (or a link to a file not there yet) is opened
  // as it is and not ours until it is rewritten. A FIFO waits here for its
  // reader, and an interruption ends the run at once.
  if (already_there) out.handle = open_for_writing(name, false);
  if (out.handle < 0) {
    disarm_signal_cleanup();
    return out;
  }
  record_for_signal_cleanup(out);
  out.identity = identity_of_handle(out.handle);
  return out;
}

bool rewrite_output(Output& out, std::span<const std::uint8_t> bytes) {
  out.ours = true;  // its old content goes now, whatever follows
  record_for_signal_cleanup(out);
  if (out.identity && out.identity->regular && !empty_file(out.handle)) return false;
  // One request; the loop only finishes one the system cut short.
  for (std::size_t done = 0; done < bytes.size();) {
    const long long count = write_some(out.handle, bytes.data() + done, bytes.size() - done);
    if (count <= 0) return false;
    done += static_cast<std::size_t>(count);
  }
  // Closing can report what writing did not (NFS, disk quotas), and then the
  // handle is gone: a second handle on the same open file keeps it within
  // reach of the cleanup.
  const int spare = duplicate(out.handle);
  if (spare < 0) return false;
  const int written = out.handle;
  out.handle = spare;
  record_for_signal_cleanup(out);
  if (!close_handle(written)) return false;
  disarm_signal_cleanup();
  close_handle(spare);
  out.handle = -1;
  return true;
}

void discard_output(Output& out) {
  if (out.ours) {
    destroy_and_close(out.handle, out.name);
  } else {
    close_handle(out.handle);
  }
  disarm_signal_cleanup();
  out.handle = -1;
}

}  // namespace output_file
