// The ISO 9660 reader: descriptors from sector 16 on, then every folder's
// records, breadth first so that each folder's children lie side by side.
#include "platform/iso9660_image.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "platform/posix_names.h"

namespace xolt::iso9660 {
namespace {

constexpr uint64_t kSectorSize = 2048;  // descriptors are always this far apart
constexpr uint64_t kFirstDescriptor = 16;
// A disc has a primary descriptor, perhaps a few supplementary ones and a
// terminator; more than this many is no disc.
constexpr int kMostDescriptors = 32;
constexpr size_t kDescriptorSize = 2048;
constexpr size_t kRootRecordAt = 156;
constexpr size_t kRecordHead = 33;  // a directory record up to its name

constexpr uint8_t kFlagHidden = 0x01;
constexpr uint8_t kFlagDirectory = 0x02;
constexpr uint8_t kFlagMoreExtents = 0x80;

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool Fail(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

// Seconds since 1970 of a civil date in UTC (the proleptic Gregorian rule).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The seven-byte recording time of a directory record: years since 1900,
// month, day, hour, minute, second, and the zone in quarters of an hour.
int64_t RecordingTime(const uint8_t* t) {
  const int month = t[1], day = t[2], hour = t[3], minute = t[4], second = t[5];
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) {
    return 0;
  }
  const int64_t days = DaysFromCivil(1900 + t[0], month, day);
  const int64_t local = days * 86400 + hour * 3600 + minute * 60 + second;
  const int zone_quarters = static_cast<int8_t>(t[6]);
  return local - static_cast<int64_t>(zone_quarters) * 15 * 60;
}

// A Joliet name (UCS-2, big-endian) as UTF-8; nullopt for an odd length or
// a lone surrogate.
std::optional<std::string> JolietToUtf8(const uint8_t* name, size_t length) {
  if (length % 2 != 0) return std::nullopt;
  std::string utf8;
  for (size_t i = 0; i < length; i += 2) {
    uint32_t unit = static_cast<uint32_t>(name[i]) << 8 | name[i + 1];
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      if (unit > 0xDBFF || i + 3 >= length) return std::nullopt;
      const uint32_t low = static_cast<uint32_t>(name[i + 2]) << 8 | name[i + 3];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      i += 2;
    }
    if (unit < 0x80) {
      utf8 += static_cast<char>(unit);
    } else if (unit < 0x800) {
      utf8 += static_cast<char>(0xC0 | unit >> 6);
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    } else if (unit < 0x10000) {
      utf8 += static_cast<char>(0xE0 | unit >> 12);
      utf8 += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | unit >> 18);
      utf8 += static_cast<char>(0x80 | (unit >> 12 & 0x3F));
      utf8 += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return utf8;
}

// The name a record gives, as Windows shows it, or nullopt for a record that
// no Windows path could name. Our choice: a name with a character that
// Windows-1252 can't show, or one that Windows forbids, is left out rather
// than shown with '?' in it, since the '?' would name no file and, as a
// wildcard, match others.
std::optional<std::string> RecordName(const uint8_t* raw, size_t length, bool joliet) {
  std::string name;
  if (joliet) {
    std::optional<std::string> utf8 = JolietToUtf8(raw, length);
    if (!utf8) return std::nullopt;
    const std::string shown = posix::Utf8ToCp1252(*utf8);
    if (shown.find('?') != std::string::npos) return std::nullopt;
    name = shown;
  } else {
    name.assign(reinterpret_cast<const char*>(raw), length);
  }
  // "NAME.EXT;1": the version goes, and the dot of a name without an
  // extension ("NAME.;1") with it.
  if (const size_t version = name.rfind(';'); version != std::string::npos) name.resize(version);
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name.empty() || name.find_first_not_of('.') == std::string::npos) return std::nullopt;
  for (const char c : name) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return name;
}

struct Descriptors {
  uint32_t block_size = 0;
  uint64_t volume_bytes = 0;
  std::array<uint8_t, 34> root{};
  bool joliet = false;
  std::string label;
};

bool ReadSector(const ReadAt& read_at, uint64_t sector, uint8_t* out) {
  return read_at(out, kDescriptorSize, sector * kSectorSize) == kDescriptorSize;
}

bool IsDescriptor(const uint8_t* d) {
  return std::string_view(reinterpret_cast<const char*>(d + 1), 5) == "CD001" && d[6] == 1;
}

std::string LabelOf(const uint8_t* primary) {
  std::string label(reinterpret_cast<const char*>(primary + 40), 32);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
  return label;
}

bool ReadDescriptors(const ReadAt& read_at, Descriptors* out, std::string* why) {
  std::array<uint8_t, kDescriptorSize> d{};
  bool primary = false;
  std::array<uint8_t, 34> joliet_root{};
  for (int i = 0; i < kMostDescriptors; ++i) {
    if (!ReadSector(read_at, kFirstDescriptor + static_cast<uint64_t>(i), d.data())) {
      return Fail(why, "the volume descriptors are cut short");
    }
    if (!IsDescriptor(d.data())) return Fail(why, "no ISO 9660 volume descriptor");
    const uint8_t type = d[0];
    if (type == 255) break;
    if (type == 1 && !primary) {
      primary = true;
      out->block_size = Le16(d.data() + 128);
      out->volume_bytes = static_cast<uint64_t>(Le32(d.data() + 80)) * out->block_size;
      std::copy_n(d.begin() + kRootRecordAt, 34, out->root.begin());
      out->label = LabelOf(d.data());
    } else if (type == 2 && d[88] == '%' && d[89] == '/' &&
               (d[90] == '@' || d[90] == 'C' || d[90] == 'E')) {
      // Joliet: the same tree again with names in UCS-2.
      out->joliet = true;
      std::copy_n(d.begin() + kRootRecordAt, 34, joliet_root.begin());
    }
  }
  if (!primary) return Fail(why, "no primary volume descriptor");
  if (out->block_size != 512 && out->block_size != 1024 && out->block_size != 2048) {
    return Fail(why, "a logical block size other than 512, 1024 or 2048");
  }
  if (out->joliet) out->root = joliet_root;
  return true;
}

}  // namespace

std::optional<std::string> ReadLabel(const ReadAt& read_at) {
  std::array<uint8_t, kDescriptorSize> d{};
  if (!ReadSector(read_at, kFirstDescriptor, d.data()) || d[0] != 1 || !IsDescriptor(d.data())) {
    return std::nullopt;
  }
  return LabelOf(d.data());
}

std::optional<uint32_t> Image::Find(const Entry& folder, std::string_view name) const {
  std::optional<uint32_t> found;
  for (uint32_t i = folder.first_child; i < folder.first_child + folder.children; ++i) {
    const std::string& candidate = entries_[i].name;
    if (candidate == name) return i;
    if (!found && posix::CompareNoCaseBytes(candidate, name) == 0) found = i;
  }
  return found;
}

std::optional<Image> Image::Read(const ReadAt& read_at, uint64_t image_size, std::string* why) {
  Descriptors descriptors;
  if (!ReadDescriptors(read_at, &descriptors, why)) return std::nullopt;
  const uint64_t block = descriptors.block_size;

  // Where a record's bytes lie, or nullopt when they leave the image.
  const auto extent_of = [&](const uint8_t* record) -> std::optional<Extent> {
    const uint64_t start = (static_cast<uint64_t>(Le32(record + 2)) + record[1]) * block;
    const uint64_t size = Le32(record + 10);
    if (start > image_size || size > image_size - start) return std::nullopt;
    return Extent{start, size};
  };

  Image image;
  image.label_ = descriptors.label;
  image.joliet_ = descriptors.joliet;
  const uint8_t* root_record = descriptors.root.data();
  if (root_record[0] < 34 || (root_record[25] & kFlagDirectory) == 0) {
    if (why) *why = "the root directory record is damaged";
    return std::nullopt;
  }
  const std::optional<Extent> root_extent = extent_of(root_record);
  if (!root_extent) {
    if (why) *why = "the root directory lies past the end of the image";
    return std::nullopt;
  }
  Entry root;
  root.directory = true;
  root.extents.push_back(*root_extent);
  root.size = root_extent->size;
  root.write_time = RecordingTime(root_record + 18);
  image.entries_.push_back(std::move(root));

  // Folders already read, by where their records lie: a record that leads
  // back to one (a loop, or two names for one folder) is shown empty, so no
  // walk of the tree can go round for ever.
  std::unordered_set<uint64_t> read_folders;
  std::vector<size_t> depth_of = {0};
  uint64_t directory_bytes = 0;
  std::vector<uint8_t> records;
  for (size_t folder = 0; folder < image.entries_.size(); ++folder) {
    if (!image.entries_[folder].directory) continue;
    const Extent extent = image.entries_[folder].extents.front();
    image.entries_[folder].first_child = static_cast<uint32_t>(image.entries_.size());
    if (depth_of[folder] >= kDeepestFolder || !read_folders.insert(extent.offset).second) continue;
    directory_bytes += extent.size;
    if (directory_bytes > kMostDirectoryBytes) {
      if (why) *why = "the folders' records exceed 64 MiB";
      return std::nullopt;
    }
    records.resize(static_cast<size_t>(extent.size));
    if (read_at(records.data(), records.size(), extent.offset) != records.size()) {
      if (folder == 0) {
        if (why) *why = "the root directory can't be read";
        return std::nullopt;
      }
      continue;  // a folder that can't be read is listed empty
    }

    std::vector<Entry> children;
    std::optional<Entry> pending;  // a file whose last extent is still to come
    size_t at = 0;
    while (at < records.size()) {
      const size_t length = records[at];
      const size_t block_end = std::min<size_t>((at / block + 1) * block, records.size());
      // A zero length pads the rest of a block; a record never crosses one,
      // so one that would is damage, and the block's rest is skipped.
      if (length == 0 || length < kRecordHead + 1 || length > block_end - at ||
          records[at + 32] > length - kRecordHead) {
        at = block_end;
        continue;
      }
      const uint8_t* record = records.data() + at;
      at += length;
      const size_t name_length = record[32];
      const uint8_t flags = record[25];
      if (name_length == 1 && (record[33] == 0 || record[33] == 1)) continue;  // "." and ".."
      const std::optional<Extent> data = extent_of(record);
      std::optional<std::string> name =
          RecordName(record + kRecordHead, name_length, image.joliet_);
      // Interleaved files (unit size or gap set) are spread in a pattern
      // that we don't follow, so they are left out like damage.
      const bool interleaved = record[26] != 0 || record[27] != 0;
      if (pending && (!name || *name != pending->name)) pending.reset();  // its end never came
      if (!data || !name || interleaved) continue;
      Entry entry;
      if (pending) {
        entry = std::move(*pending);
        pending.reset();
      } else {
        entry.name = std::move(*name);
        entry.directory = (flags & kFlagDirectory) != 0;
        entry.hidden = (flags & kFlagHidden) != 0;
        entry.write_time = RecordingTime(record + 18);
      }
      entry.extents.push_back(*data);
      entry.size += data->size;
      if (!entry.directory && (flags & kFlagMoreExtents) != 0) {
        pending = std::move(entry);
        continue;
      }
      children.push_back(std::move(entry));
      if (image.entries_.size() + children.size() > kMostEntries) {
        if (why) *why = "more than 262,144 entries";
        return std::nullopt;
      }
    }
    image.entries_[folder].children = static_cast<uint32_t>(children.size());
    for (Entry& child : children) {
      image.entries_.push_back(std::move(child));
      depth_of.push_back(depth_of[folder] + 1);
    }
  }
  return image;
}

}  // namespace xolt::iso9660
