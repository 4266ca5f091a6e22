// A CD-ROM image read in place: the label, the directory tree and where each
// file's bytes lie in the image, from the ISO 9660 primary volume descriptor
// (interchange levels 1 to 3, so files of several extents too) or, where the
// disc has one, the Joliet supplementary descriptor and its longer names.
// Nothing here calls the system: the image is read through a function, so
// the same reader serves a file, a test's bytes and the fuzzer.
#ifndef XOLT_PLATFORM_ISO9660_IMAGE_H_
#define XOLT_PLATFORM_ISO9660_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xolt::iso9660 {

// Reads count bytes at an offset of the image into buffer; returns the number
// read, fewer only at the end of the image or on a failure.
using ReadAt = std::function<size_t(void* buffer, size_t count, uint64_t offset)>;

// Bounds that keep a hostile image from costing unbounded memory or time:
// a game disc holds some thousands of entries in a few hundred folders.
inline constexpr size_t kMostEntries = 1u << 18;
inline constexpr uint64_t kMostDirectoryBytes = 64u << 20;  // all folders' records together
inline constexpr size_t kDeepestFolder = 64;

// One stretch of a file's bytes in the image.
struct Extent {
  uint64_t offset = 0;  // from the start of the image
  uint64_t size = 0;
};

struct Entry {
  std::string name;  // Windows-1252, as the disc spells it, without ";1" or a final "."
  bool directory = false;
  bool hidden = false;
  uint64_t size = 0;            // a file's bytes: the sum of its extents
  std::vector<Extent> extents;  // a file's bytes in order
  int64_t write_time = 0;       // the recording time, seconds since 1970 UTC; 0 if none
  uint32_t first_child = 0;  // a folder's children: indices [first_child, first_child + children)
  uint32_t children = 0;
};

class Image {
 public:
  // Reads the descriptors and the whole tree. nullopt when the bytes are no
  // ISO 9660 image, or one that breaks a bound above or the format's own
  // rules in its descriptors or its root; *why (when given) then says which.
  // Damage below the root is survived: a record cut short or pointing past
  // the end of the image is left out, and a folder entered a second time (a
  // loop, or two records sharing one folder) is listed empty the second time.
  static std::optional<Image> Read(const ReadAt& read_at, uint64_t image_size,
                                   std::string* why = nullptr);

  // The primary descriptor's volume identifier, trailing blanks dropped.
  const std::string& Label() const { return label_; }
  bool Joliet() const { return joliet_; }
  const Entry& Root() const { return entries_[0]; }
  const Entry& At(uint32_t index) const { return entries_[index]; }
  size_t EntryCount() const { return entries_.size(); }
  // The child of a folder whose name equals name without regard to case
  // (Windows-1252 upper-casing); where several do, the one spelt exactly as
  // asked, else the first in the disc's order (which sorts names byte for
  // byte). nullopt when none.
  std::optional<uint32_t> Find(const Entry& folder, std::string_view name) const;

 private:
  std::string label_;
  bool joliet_ = false;
  std::vector<Entry> entries_;  // 0 is the root; each folder's children are consecutive
};

// The volume identifier of the primary descriptor alone, without the tree:
// what a drive's label is, also for an image whose tree is damaged.
std::optional<std::string> ReadLabel(const ReadAt& read_at);

}  // namespace xolt::iso9660

#endif  // XOLT_PLATFORM_ISO9660_IMAGE_H_
