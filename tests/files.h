// Frames, and the files of a case: how they are written, and how a run's
// effect on them is seen.

#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "frame/layout.h"

namespace run_test {

namespace fs = std::filesystem;

inline constexpr std::size_t frame_bytes = frame::bytes(frame::frame_size);
inline constexpr std::size_t luma_bytes = frame::bytes(frame::luma_size);

std::string random_frame(std::size_t size, unsigned seed);
// The bytes a text-mode stream would mangle on Windows, throughout luma and chroma.
std::string line_end_frame();

void write_file(const fs::path& path, const std::string& bytes);
// The head of a regular file or block device: all of it a run could have
// touched. Anything else reads as empty.
std::string read_file(const fs::path& path);

// Files past 4 GiB are staged sparse: a frame, then a hole.
inline constexpr std::uintmax_t past_4_gib = (std::uintmax_t{1} << 32) + frame_bytes;

// What stands at a path, precisely enough to tell whether the run touched it.
struct Entry {
  fs::file_type type = fs::file_type::not_found;
  std::uintmax_t size = 0;       // of a regular file
  fs::file_time_type written{};  // of a regular file
  std::string head;              // of a regular file
  fs::path target;               // of a symlink
  bool operator==(const Entry&) const = default;
};

Entry look_at(const fs::path& path);
std::set<std::string> names_in(const fs::path& dir);

// Equal, or where they first differ: a frame is too long to print.
testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected);

}  // namespace run_test
