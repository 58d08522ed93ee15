/*
 * Parses lines of the kernel's mount table and looks up settings in their option strings, without
 * allocating. parse_mount_line cuts a line into fields in place and turns the leading ones into
 * numbers through parse_number and parse_device. The options stay escaped there: the lookups split
 * them at commas, and layers at colons, and only then unescape the piece they copy out, so a
 * separator written as an octal escape stays part of its value.
 */
#include <sys/sysmacros.h>

#include <cstring>
#include <iterator>
#include <limits>

#include "storage_text.h"

namespace storage::text {

bool parse_number(const char* text, std::size_t length, std::uint64_t& number) {
  if (length == 0) return false;
  std::uint64_t value = 0;
  for (std::size_t at = 0; at < length; ++at) {
    if (text[at] < '0' || text[at] > '9') return false;
    const auto digit = static_cast<std::uint64_t>(text[at] - '0');
    // Tested before multiplying, so the value cannot wrap: after 1844674407370955161 a digit 5 is
    // taken (the 64-bit maximum) and a 6 refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
  }
  number = value;
  return true;
}

bool parse_device(const char* text, std::size_t length, std::uint64_t& device) {
  const char* const colon = static_cast<const char*>(std::memchr(text, ':', length));
  std::uint64_t high = 0;
  std::uint64_t low = 0;
  // Both halves must fit an unsigned int, or the casts for makedev would drop high bits.
  if (colon == nullptr || !parse_number(text, static_cast<std::size_t>(colon - text), high) ||
      !parse_number(colon + 1, length - static_cast<std::size_t>(colon + 1 - text), low) || high > ~0u ||
      low > ~0u) {
    return false;
  }
  device = makedev(static_cast<unsigned>(high), static_cast<unsigned>(low));
  return true;
}

void unescape(char* text) {
  char* to = text;
  for (const char* from = text; *from;) {
    // Three octal digits up to \377 make one byte: \040 gives 0 * 64 + 4 * 8 + 0 = 32, a space.
    // The tests stop at the terminator, so a backslash near the end reads nothing past it.
    if (from[0] == '\\' && from[1] >= '0' && from[1] <= '3' && from[2] >= '0' && from[2] <= '7' &&
        from[3] >= '0' && from[3] <= '7') {
      *to++ = static_cast<char>((from[1] - '0') * 64 + (from[2] - '0') * 8 + (from[3] - '0'));
      from += 4;
    } else {
      *to++ = *from++;
    }
  }
  *to = '\0';
}

bool parse_mount_line(char* line, MountLine& mount) {
  char* fields[10] = {};
  std::size_t count = 0;
  char* save = nullptr;
  for (char* field = strtok_r(line, " \n", &save); field && count < std::size(fields);
       field = strtok_r(nullptr, " \n", &save)) {
    // Any number of optional fields may precede the dash; skipping them keeps the type at 7 and
    // the options at 9.
    if (count == 6 && std::strcmp(field, "-") != 0) continue;  // an optional field
    fields[count++] = field;
  }
  if (count < std::size(fields)) return false;
  unescape(fields[4]);
  // This replaces the whole struct, so the numbers are parsed after it; a false return may leave
  // mount partly filled.
  mount = {.mount_point = fields[4], .type = fields[7], .options = fields[9]};
  return parse_number(fields[0], std::strlen(fields[0]), mount.id) &&
         parse_number(fields[1], std::strlen(fields[1]), mount.parent) &&
         parse_device(fields[2], std::strlen(fields[2]), mount.device);
}

namespace {

// Calls `use` with each comma-separated option, its start and length, until it returns true.
template <typename Use>
bool any_option(const char* options, Use use) {
  for (const char* at = options; *at;) {
    const std::size_t length = std::strcspn(at, ",");
    if (use(at, length)) return true;
    at += length;
    if (*at == ',') ++at;
  }
  return false;
}

// The still escaped value of `key`=VALUE among `options`: its start and length.
bool raw_value(const char* options, const char* key, const char*& value, std::size_t& value_length) {
  const std::size_t key_length = std::strlen(key);
  return any_option(options, [&](const char* option, std::size_t length) {
    // The length test comes first, keeping option[key_length] within this option.
    if (length <= key_length || std::strncmp(option, key, key_length) != 0 || option[key_length] != '=') {
      return false;
    }
    value = option + key_length + 1;
    value_length = length - key_length - 1;
    return true;
  });
}

}  // namespace

bool option_value(const char* options, const char* key, char* value, std::size_t size) {
  const char* raw = nullptr;
  std::size_t length = 0;
  // The escaped length is what must fit, with its terminator, even if unescaping would shorten it.
  if (!raw_value(options, key, raw, length) || length >= size) return false;
  std::memcpy(value, raw, length);
  value[length] = '\0';
  unescape(value);
  return true;
}

bool has_option(const char* options, const char* option) {
  const std::size_t wanted = std::strlen(option);
  return any_option(options, [&](const char* at, std::size_t length) {
    // Equal lengths keep a mere prefix from matching.
    return length == wanted && std::strncmp(at, option, length) == 0;
  });
}

bool lower_layer(const char* options, std::size_t index, char* layer, std::size_t size) {
  const char* at = nullptr;
  std::size_t left = 0;
  if (!raw_value(options, "lowerdir", at, left)) return false;
  for (std::size_t found = 0;; ++found) {
    // Empty pieces are not counted: in a::b, index 1 is b.
    while (left > 0 && *at == ':') {
      ++at;
      --left;
    }
    if (left == 0) return false;
    const char* const colon = static_cast<const char*>(std::memchr(at, ':', left));
    const std::size_t length = colon ? static_cast<std::size_t>(colon - at) : left;
    if (found == index) {
      if (length >= size) return false;
      std::memcpy(layer, at, length);
      layer[length] = '\0';
      unescape(layer);
      return true;
    }
    at += length;
    left -= length;
  }
}

bool data_only_layers(const char* options) {
  const char* at = nullptr;
  std::size_t length = 0;
  if (!raw_value(options, "lowerdir", at, length)) return false;
  // Written as i + 1 < length, since length - 1 would wrap for an empty value.
  for (std::size_t i = 0; i + 1 < length; ++i) {
    if (at[i] == ':' && at[i + 1] == ':') return true;
  }
  return false;
}

}  // namespace storage::text
