// The text Linux tells of storage in /proc and /sys, read into values: pure
// functions on strings, so that each is tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace storage::text {

// Decimal digits only, and no more than fit.
bool parse_number(const char* text, std::size_t length, std::uint64_t& number);
// MAJOR:MINOR, as sysfs's "dev" files and mountinfo write a device, in the
// C library's encoding (makedev).
bool parse_device(const char* text, std::size_t length, std::uint64_t& device);

// Undoes the \ooo (octal) that mountinfo writes for space, tab, line end and
// backslash in paths, and a filesystem's options for those and ',' and '='.
void unescape(char* text);

// One line of /proc/self/mountinfo, its fields split in place (the line is
// changed): mount ID, parent ID, device, root, mount point, mount options,
// optional fields, "-", type, source, the filesystem's own options.
struct MountLine {
  std::uint64_t id = 0;
  std::uint64_t parent = 0;
  std::uint64_t device = 0;
  const char* mount_point = nullptr;  // unescaped
  const char* type = nullptr;
  const char* options = nullptr;  // the filesystem's own, still escaped
};
bool parse_mount_line(char* line, MountLine& mount);

// The value of `key`=VALUE among comma-separated `options`, unescaped, into
// `value`; false when it is not there, or does not fit.
bool option_value(const char* options, const char* key, char* value, std::size_t size);
// Whether the comma-separated `options` hold `option` itself.
bool has_option(const char* options, const char* option);

// The `index`th lower layer an overlay's `options` name (lowerdir, its layers
// split by ':', which a path within one writes escaped), unescaped into
// `layer`; false past the last, or where it does not fit.
bool lower_layer(const char* options, std::size_t index, char* layer, std::size_t size);
// Whether lowerdir names data-only layers, after a "::".
bool data_only_layers(const char* options);

}  // namespace storage::text
