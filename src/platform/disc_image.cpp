/*
 * Turns the entries of a parsed ISO 9660 tree into what a platform returns: found paths,
 * attributes, listings, identities and open files. Locate resolves a path to an entry index, and
 * the other functions take that entry or index, so it comes first. OpenEntry needs the image file
 * as well, because the tree says only where the bytes lie. Nothing here keeps state between calls
 * except an open EntryFile, which owns its image handle and a read position.
 */
#include "platform/disc_image.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/os_errors.h"
#include "platform/posix_names.h"

namespace xolt::disc {
namespace {

// Characters that no Windows name may hold, as CreateFile refuses them.
bool IsInvalidNameChar(char c) {
  // Without the cast, a byte from 0x80 up would be negative where char is signed, and accented
  // letters would be refused as control characters.
  return static_cast<uint8_t>(c) < 0x20 || std::strchr("<>:\"|?*", c) != nullptr;
}

// One file inside the image, read through an image handle that it owns. It copies the extents, so
// it doesn't depend on the tree the entry came from.
class EntryFile final : public File {
 public:
  EntryFile(std::unique_ptr<File> image, const iso9660::Entry& entry)
      : image_(std::move(image)),
        extents_(entry.extents),
        size_(static_cast<int64_t>(entry.size)),
        first_offset_(entry.extents.empty() ? 0 : entry.extents.front().offset) {}

  int32_t Read(void* buffer, int32_t count) override {
    const int32_t n = ReadAt(buffer, count, position_);
    if (n > 0) position_ += n;
    return n;
  }
  int32_t ReadAt(void* buffer, int32_t count, int64_t position) override {
    // Returns -1 for bad arguments, while a position at or past the end of the extents gives 0.
    if (count < 0 || (count > 0 && buffer == nullptr) || position < 0) return -1;
    auto* out = static_cast<char*>(buffer);
    int32_t done = 0;
    int64_t start = 0;  // of the extent in the file
    for (const iso9660::Extent& extent : extents_) {
      const auto length = static_cast<int64_t>(extent.size);
      // Skips the extents that end before the next wanted byte. With extents of 4096 and 1000
      // bytes, 200 bytes at 4000 take 96 from the first; then position + done is 4096, so the
      // other 104 come from the start of the second.
      if (done < count && position + done < start + length) {
        const int64_t within = position + done - start;
        const auto want = static_cast<int32_t>(std::min<int64_t>(count - done, length - within));
        const int32_t n =
            image_->ReadAt(out + done, want, static_cast<int64_t>(extent.offset) + within);
        // Bytes already copied are reported rather than the failure; a caller that reads on from
        // there meets the error with nothing done.
        if (n < 0) return done > 0 ? done : -1;
        done += n;
        if (n < want) return done;  // the image was cut short under us
      }
      start += length;
    }
    return done;
  }
  bool Seek(int64_t position) override {
    if (position < 0) return false;
    position_ = position;
    return true;
  }
  int64_t Size() override { return size_; }
  std::optional<FileIdentity> Identity() override {
    std::optional<FileIdentity> image = image_->Identity();
    if (!image) return std::nullopt;
    FileIdentity identity = *image;
    identity.size = size_;
    identity.file_id = MixedId(image->file_id, first_offset_);
    return identity;
  }

  // One number for the image and the place of the file in it: the image's
  // number in the high half, the file's first 512-byte sector in the low.
  static uint64_t MixedId(uint64_t image_id, uint64_t first_offset) {
    // Shift and division bind tighter than the exclusive or. Image number 5 and offset 51200 give
    // 5 * 2^32 + 100.
    return image_id << 32 ^ first_offset / 512;
  }

 private:
  std::unique_ptr<File> image_;
  std::vector<iso9660::Extent> extents_;
  int64_t size_;
  uint64_t first_offset_;
  int64_t position_ = 0;
};

}  // namespace

Found Locate(const iso9660::Image& tree, std::string_view rest) {
  Found located;
  while (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest.remove_prefix(1);
  // Only noted here: a file named with a trailing separator still counts as found, and the caller
  // decides what to make of it.
  located.wants_directory = !rest.empty() && (rest.back() == '\\' || rest.back() == '/');
  while (!rest.empty() && (rest.back() == '\\' || rest.back() == '/')) rest.remove_suffix(1);
  uint32_t at = 0;  // the root
  while (!rest.empty()) {
    const size_t end = rest.find_first_of("\\/");
    const std::string_view component = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // No Windows name is dots only, and none may climb out of the disc.
    if (component.find_first_not_of('.') == std::string_view::npos ||
        std::any_of(component.begin(), component.end(), IsInvalidNameChar)) {
      // An empty component, as in "A\\B", also passes the dots-only test and ends here.
      located.error = kOsInvalidName;
      return located;
    }
    const iso9660::Entry& folder = tree.At(at);
    const std::optional<uint32_t> child =
        folder.directory ? tree.Find(folder, component) : std::nullopt;
    if (!child) {
      // If only the last name is missing from an existing folder, the file is not found. A missing
      // folder on the way, or a file used as one, makes it the path.
      located.error = rest.empty() && folder.directory ? kOsFileNotFound : kOsPathNotFound;
      return located;
    }
    at = *child;
  }
  located.found = true;
  located.entry = at;
  return located;
}

uint32_t Attributes(const iso9660::Entry& entry) {
  return (entry.directory ? kAttrDirectory : kAttrArchive) | kAttrReadOnly |
         (entry.hidden ? kAttrHidden : 0);
}

// Filters by mask and kind, then sorts and drops names that differ only in case. The dot entries
// skip the sort and stay in front.
std::vector<FoundEntry> List(const iso9660::Image& tree, uint32_t folder_index, bool is_root,
                             std::string_view mask, bool names_only, bool all_kinds,
                             const std::function<uint32_t(int64_t)>& packed_time) {
  std::vector<FoundEntry> found, dots;
  const iso9660::Entry& folder = tree.At(folder_index);
  if (!folder.directory) return found;
  const auto describe = [&](std::string name, const iso9660::Entry& entry) {
    FoundEntry shown;
    shown.name = std::move(name);
    shown.attributes = Attributes(entry);
    shown.size = entry.directory ? 0 : entry.size;
    shown.write_time = entry.write_time == 0 ? 0 : packed_time(entry.write_time);
    return shown;
  };
  if (!is_root && !names_only) {
    if (posix::MatchesMask(".", mask)) dots.push_back(describe(".", folder));
    // Both dot entries carry the attributes and time of the folder itself; the parent isn't looked
    // up.
    if (posix::MatchesMask("..", mask)) dots.push_back(describe("..", folder));
  }
  for (uint32_t i = folder.first_child; i < folder.first_child + folder.children; ++i) {
    const iso9660::Entry& entry = tree.At(i);
    if (!posix::MatchesMask(entry.name, mask)) continue;
    if (entry.hidden && !all_kinds) continue;
    if (names_only) {
      // Names alone are wanted, so size and time stay 0 and no time is converted.
      if (!entry.directory) found.push_back(FoundEntry{entry.name, kAttrArchive, 0, 0});
      continue;
    }
    found.push_back(describe(entry.name, entry));
  }
  // Sorted by name without case, as the disk's searches are. A disc records
  // its names in byte order, so of several spellings of one name the first
  // is the byte-wise smallest: the one a lookup of the name takes, as on the
  // disk, and the only one kept.
  std::vector<std::pair<std::string, size_t>> keys;
  keys.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i) {
    keys.emplace_back(posix::UpperAnsiText(found[i].name), i);
  }
  // The sort must be stable, since the loop below keeps the first of equal keys: of "README.TXT"
  // and "Readme.txt", recorded in that order, the first stays.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<FoundEntry> sorted;
  sorted.reserve(dots.size() + found.size());
  for (FoundEntry& dot : dots) sorted.push_back(std::move(dot));
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0 && keys[i].first == keys[i - 1].first) continue;
    // The key carries the index into found, so each entry is moved once, after all comparisons,
    // which use only the keys.
    sorted.push_back(std::move(found[keys[i].second]));
  }
  return sorted;
}

std::unique_ptr<File> OpenEntry(std::unique_ptr<File> image, const iso9660::Entry& entry) {
  return std::make_unique<EntryFile>(std::move(image), entry);
}

FileIdentity EntryIdentity(const FileIdentity& image, const iso9660::Entry& entry) {
  FileIdentity identity = image;
  identity.size = static_cast<int64_t>(entry.size);
  identity.file_id =
      EntryFile::MixedId(image.file_id, entry.extents.empty() ? 0 : entry.extents.front().offset);
  return identity;
}

std::string LabelOfLabelFile(std::string_view first_bytes) {
  // Converted before it is cut, so the limit counts Windows-1252 characters: an accented letter of
  // two UTF-8 bytes takes one place.
  std::string label = posix::Utf8ToCp1252(first_bytes.substr(0, first_bytes.find_first_of("\r\n")));
  if (label.size() > kLongestVolumeLabel) label.resize(kLongestVolumeLabel);
  return label;
}

// The reader holds a reference to image and must not be used after that file is gone. A result
// below count means that the image ended or a read failed.
iso9660::ReadAt ReaderOf(File& image) {
  return [&image](void* buffer, size_t count, uint64_t offset) -> size_t {
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
      // File::ReadAt counts in int32_t, so large reads go in pieces of at most 1 GiB; 3 GiB take
      // at least three calls.
      const auto want = static_cast<int32_t>(std::min<size_t>(count - done, 1u << 30));
      const int32_t n = image.ReadAt(out + done, want, static_cast<int64_t>(offset + done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    return done;
  };
}

}  // namespace xolt::disc
