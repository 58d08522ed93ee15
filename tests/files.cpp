#include "files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <ios>
#include <random>
#include <string>
#include <system_error>

namespace run_test {

std::string random_frame(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (auto& b : bytes) b = static_cast<char>(byte(random));
  return bytes;
}

std::string line_end_frame() {
  const std::string pattern("\x0D\x0A\x1A\x00\xFF\x0A\x0D\x1A", 8);
  std::string bytes;
  while (bytes.size() < frame_bytes) bytes += pattern;
  bytes.resize(frame_bytes);
  return bytes;
}

// A stage that cannot write its files fails the case here, saying so,
// rather than later as a puzzling difference in what the run left.
void write_file(const fs::path& path, const std::string& bytes) {
  const auto failed = [&path](const char* what) {
    return std::system_error(errno, std::generic_category(),
                             "cannot " + std::string(what) + " " + path.string());
  };
  const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) throw failed("create");
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t wrote = write(file, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = ENOSPC;
      const std::system_error error = failed("write");
      close(file);
      throw error;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (close(file) != 0) throw failed("write");
}

// The tool reads and writes at most one frame, so the head of a file is all
// of it that a run could have touched; a huge sparse file is never read whole.
constexpr std::size_t head_bytes = 2 * frame_bytes + 1;

std::string read_file(const fs::path& path) {
  if (!fs::is_regular_file(path) && !fs::is_block_file(path)) return {};
  std::ifstream in(path, std::ios::binary);
  std::string bytes(head_bytes, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

Entry look_at(const fs::path& path) {
  Entry entry;
  entry.type = fs::symlink_status(path).type();
  if (entry.type == fs::file_type::regular) {
    entry.size = fs::file_size(path);
    entry.written = fs::last_write_time(path);
    entry.head = read_file(path);
  }
  if (entry.type == fs::file_type::symlink) entry.target = fs::read_symlink(path);
  return entry;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  const auto at =
      std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first - actual.begin();
  return testing::AssertionFailure() << "got " << actual.size() << " bytes, expected " << expected.size()
                                     << "; first difference at byte " << at;
}

}  // namespace run_test
