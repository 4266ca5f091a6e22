// Recognising a volume and reading its catalogue groups.
#include "catalogue/volume_format.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "catalogue/dir_table.h"
#include "platform/platform.h"
#include "util/little_endian.h"
#include "util/read_fully.h"

namespace xolt {
namespace {

// Reads exactly count bytes at a position; false when fewer are there.
// *failed is set when the file's size promised them.
bool ReadAt(File& file, int64_t position, uint8_t* buffer, int32_t count, bool* failed) {
  if (file.Seek(position) && ReadExactly(file, buffer, count)) return true;
  // The size is asked only when the bytes don't come, so a sound read makes
  // no call for it.
  const int64_t size = file.Size();
  if (size < 0 || size - position >= count) *failed = true;
  return false;
}

// Entries per block read: a group is read with one seek and reads of at most
// this many entries, so a long group costs few calls and a damaged one can't
// make us allocate more than a block at a time. The first read of a group
// takes fewer: most groups are short (a root often holds one folder), and a
// full block for them would copy tens of KiB that the group never uses.
constexpr uint32_t kEntriesPerRead = 512;
constexpr uint32_t kEntriesFirstRead = 64;
static_assert(kEntriesFirstRead <= kEntriesPerRead, "every read fits the block");
static_assert(kCatalogNameSize == kNameSize, "a catalogue name becomes a table name as it is");

}  // namespace

std::optional<VolumeHeader> CheckVolumeHeader(Platform& platform, const std::string& path,
                                              std::optional<FileIdentity>* identity,
                                              bool* read_failed) {
  bool failed_here = false;
  bool& failed = read_failed ? *read_failed : failed_here;
  int32_t os_error = 0;
  std::unique_ptr<File> file = platform.OpenRead(path, &os_error);
  if (!file) return std::nullopt;
  if (identity) *identity = file->Identity();
  // The header follows the signature, so both come in one read.
  // Our choice: a header cut short makes the file no volume, since none of
  // its fields could be trusted to find a catalogue.
  static_assert(kHeaderOffset == kSignatureOffset + kSignatureSize);
  uint8_t start[kSignatureSize + kHeaderSize];
  if (!ReadAt(*file, kSignatureOffset, start, sizeof start, &failed)) return std::nullopt;
  // Compared whole: the signature holds no zero byte, so this is the same as
  // comparing up to a first zero byte.
  if (std::memcmp(start, kVolumeSignature, kSignatureSize) != 0) return std::nullopt;
  const uint8_t* const raw = start + kSignatureSize;
  VolumeHeader header;
  header.Spare0 = LoadLE32Signed(raw);
  header.FileCount = LoadLE32Signed(raw + 4);
  header.Timestamp = LoadLE32Signed(raw + 8);
  header.Spare12 = LoadLE32Signed(raw + 12);
  header.CatalogOffset = LoadLE32(raw + 16);
  header.EntrySize = LoadLE32(raw + 20);
  header.Spare24 = LoadLE32Signed(raw + 24);
  return header;
}

GroupRead ReadGroup(File& volume, int64_t volume_size, const VolumeHeader& header, uint32_t index,
                    uint32_t max_entries, std::vector<uint8_t>* block_buffer,
                    std::vector<CatalogEntry>* out) {
  // In 64 bits: a damaged header can't wrap the position round to a valid one.
  const int64_t start = int64_t{header.CatalogOffset} + int64_t{index} * int64_t{header.EntrySize};
  const int64_t size = volume_size;
  if (size < 0) return GroupRead::kReadFailed;
  if (start >= size) return GroupRead::kCutShort;
  if (!volume.Seek(start)) return GroupRead::kReadFailed;
  const int64_t whole_entries = (size - start) / static_cast<int64_t>(kCatalogEntrySize);

  block_buffer->resize(kEntriesPerRead * kCatalogEntrySize);
  uint8_t* const block = block_buffer->data();
  uint32_t read = 0;
  while (read < max_entries) {
    if (read >= whole_entries) return GroupRead::kCutShort;
    const uint32_t block_entries = read == 0 ? kEntriesFirstRead : kEntriesPerRead;
    const uint32_t want = static_cast<uint32_t>(
        std::min<int64_t>({block_entries, whole_entries - read, int64_t{max_entries} - read}));
    const int32_t bytes = static_cast<int32_t>(want * kCatalogEntrySize);
    const int64_t got = ReadOnward(volume, block, bytes);
    // The size promised these bytes, so what didn't come is the disk's fault.
    const bool failed = got < bytes;
    const uint32_t entries = static_cast<uint32_t>(got) / kCatalogEntrySize;
    for (uint32_t i = 0; i < entries; ++i) {
      const uint8_t* raw = block + i * kCatalogEntrySize;
      CatalogEntry entry;
      std::memcpy(entry.Name, raw, kCatalogNameSize);
      entry.Offset = LoadLE32(raw + 64);
      entry.Size = LoadLE32(raw + 68);
      entry.Type = LoadLE32(raw + 72);
      const bool last = (entry.Type & kCatalogTypeLast) != 0;
      out->push_back(entry);
      ++read;
      if (last) return GroupRead::kComplete;
    }
    if (failed) return GroupRead::kReadFailed;
  }
  return GroupRead::kTooLong;
}

}  // namespace xolt
