// The storage policy that is the same on every system (storage.h).

#include "storage.h"

namespace storage {

bool may_change(const Identity& written, int written_handle, const Identity& read, int read_handle) {
  return platform::same_file(written, read) || !may_be_written(written) ||
         may_share_storage(written, written_handle, read, read_handle);
}

bool may_change(const Place& written, int written_handle, const Identity& read, int read_handle) {
  return may_share_storage(written, written_handle, read, read_handle);
}

bool may_be_written(const Identity& written) {
  switch (written.kind.device) {
    case Kind::Device::none:
      return true;  // a directory or socket fails to open for writing
    case Kind::Device::block:
      return false;
    case Kind::Device::character:
      return keeps_nothing(written);
  }
  return false;
}

}  // namespace storage
