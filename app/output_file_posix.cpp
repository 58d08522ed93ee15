// The POSIX forms of what app/platform.h asks for.

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <iterator>

#include "platform.h"

namespace platform {
namespace {

using output_file::Identity;

std::optional<Identity> identity_from(const struct stat& status) {
  Identity identity{.device = static_cast<std::uint64_t>(status.st_dev),
                    .file = static_cast<std::uint64_t>(status.st_ino),
                    .regular = S_ISREG(status.st_mode)};
  if (S_ISBLK(status.st_mode) || S_ISCHR(status.st_mode)) {
    identity.device_kind = S_ISBLK(status.st_mode) ? Identity::Device::block : Identity::Device::character;
    identity.named_device = static_cast<std::uint64_t>(status.st_rdev);
  }
  return identity;
}

}  // namespace

int descriptor_of(std::FILE* stream) { return fileno(stream); }

std::optional<Identity> identity_of_handle(int handle) {
  struct stat status {};
  if (fstat(handle, &status) != 0) return std::nullopt;
  std::optional<Identity> identity = identity_from(status);
  // Only an open device can be asked what it keeps its content in; a look by
  // name goes without, and the check on the opened handles decides.
  if (S_ISBLK(status.st_mode)) find_backing_file(handle, *identity);
  return identity;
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

namespace {

// What the signal cleanup acts on, kept so that a handler may read it at any
// moment: the handle is recorded only once it is open.
const char* cleanup_name = nullptr;
volatile std::sig_atomic_t cleanup_handle = -1;
volatile std::sig_atomic_t cleanup_destroys = 0;

constexpr int cleanup_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t signal_count = std::size(cleanup_signals);
struct sigaction caller_actions[signal_count];
bool armed[signal_count] = {};
sigset_t mask_before_hold;

extern "C" void clean_up_and_die(int signal_number) {
  if (cleanup_destroys && cleanup_handle >= 0) destroy_and_close(cleanup_handle, cleanup_name);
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

}  // namespace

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

void record_for_signal_cleanup(const output_file::Output& out) {
  cleanup_destroys = out.destroyable;
  cleanup_handle = out.handle;
}

void disarm_signal_cleanup() {
  for (std::size_t i = 0; i < signal_count; ++i) {
    if (armed[i]) sigaction(cleanup_signals[i], &caller_actions[i], nullptr);
    armed[i] = false;
  }
  cleanup_handle = -1;
}

void hold_cleanup_signals() {
  const sigset_t set = cleanup_signal_set();
  sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
}

void release_cleanup_signals() { sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr); }

void report_write_signals_as_errors() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

// A system without this advice leaves the block plain memory.
void advise_huge_pages([[maybe_unused]] void* block, [[maybe_unused]] std::size_t size) {
#if defined(MADV_HUGEPAGE)
  madvise(block, size, MADV_HUGEPAGE);
#endif
}

}  // namespace platform
