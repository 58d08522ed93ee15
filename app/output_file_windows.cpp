// The Windows forms of what app/platform.h asks for.

#define WIN32_LEAN_AND_MEAN
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform.h"

namespace platform {
namespace {

using output_file::Identity;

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

// A handle on the name itself for looking at (or, with DELETE, for removing):
// with `follow_links` false, a link is opened as the link.
HANDLE open_name(const char* name, DWORD access, bool follow_links) {
  return CreateFileA(name, access | FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

}  // namespace

int descriptor_of(std::FILE* stream) { return _fileno(stream); }

std::optional<Identity> identity_of_handle(int handle) {
  return identity_of_windows_handle(reinterpret_cast<HANDLE>(_get_osfhandle(handle)));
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
  if (still && still->regular && output_file::same_file(*still, *opened)) {
    FILE_DISPOSITION_INFO remove{.DeleteFile = TRUE};
    SetFileInformationByHandle(named, FileDispositionInfo, &remove, sizeof remove);
  }
  CloseHandle(named);
}

// Ctrl-C ends a Windows console program without giving it a say, so there is
// no cleanup on interruption to arm, feed or hold back.
void arm_signal_cleanup(const char*) {}
void record_for_signal_cleanup(const output_file::Output&) {}
void disarm_signal_cleanup() {}
void hold_cleanup_signals() {}
void release_cleanup_signals() {}

// Windows has neither signal: a write into a closed pipe already fails with
// an error, and there is no file-size limit to pass.
void report_write_signals_as_errors() {}

// Large pages on Windows need a privilege a user seldom holds and memory
// from VirtualAlloc; the block stays plain memory.
void advise_huge_pages(void*, std::size_t) {}

// A device here is known only by its kind (see identity_of_windows_handle),
// which already counts two of a kind as one.
bool may_overlap(const output_file::Identity&, const output_file::Identity&) { return false; }

}  // namespace platform
