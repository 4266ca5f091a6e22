// A disc image on any bytes: the input is the image from its volume
// descriptors on (sector 16; the 32 KiB before it read as zeros). Whatever
// the reader accepts must hold together: every folder's children inside the
// table, every extent inside the image, every name one that a path can
// spell and that finds itself again.
#include <cstddef>
#include <cstdint>

#ifndef _WIN32

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/iso9660_image.h"

namespace {

void Require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "iso9660_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace iso = xolt::iso9660;
  constexpr uint64_t kSkipped = 16 * 2048;
  const uint64_t image_size = kSkipped + size;
  uint64_t bytes_read = 0;
  const iso::ReadAt read_at = [&](void* buffer, size_t count, uint64_t offset) -> size_t {
    Require(buffer != nullptr || count == 0, "read into nothing");
    if (offset >= image_size) return 0;
    if (count > image_size - offset) count = static_cast<size_t>(image_size - offset);
    auto* out = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < count; ++i) {
      const uint64_t at = offset + i;
      out[i] = at < kSkipped ? 0 : data[at - kSkipped];
    }
    bytes_read += count;
    return count;
  };

  std::string why;
  const std::optional<iso::Image> image = iso::Image::Read(read_at, image_size, &why);
  Require(image.has_value() || !why.empty(), "refused without a reason");
  Require(bytes_read <= iso::kMostDirectoryBytes + 64 * 2048, "read without bound");
  if (!image) return 0;
  Require(image->EntryCount() >= 1 && image->EntryCount() <= iso::kMostEntries,
          "entry count out of bounds");
  Require(image->Root().directory, "a root that is no folder");
  for (size_t i = 0; i < image->EntryCount(); ++i) {
    const iso::Entry& entry = image->At(static_cast<uint32_t>(i));
    if (entry.directory) {
      Require(uint64_t{entry.first_child} + entry.children <= image->EntryCount(),
              "children outside the table");
      Require(entry.children == 0 || entry.first_child > i, "a folder inside itself");
      for (uint32_t c = entry.first_child; c < entry.first_child + entry.children; ++c) {
        const std::optional<uint32_t> found = image->Find(entry, image->At(c).name);
        Require(found && image->At(*found).name == image->At(c).name, "a name that can't be found");
      }
    } else {
      uint64_t total = 0;
      for (const iso::Extent& extent : entry.extents) {
        Require(extent.offset <= image_size && extent.size <= image_size - extent.offset,
                "an extent past the end");
        total += extent.size;
      }
      Require(total == entry.size, "size is not the sum of the extents");
    }
    if (i > 0) {
      Require(!entry.name.empty(), "an empty name");
      Require(entry.name.find_first_of("\\/:*?\"<>|") == std::string::npos,
              "a name that no path can spell");
    }
  }
  return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }

#endif  // _WIN32
