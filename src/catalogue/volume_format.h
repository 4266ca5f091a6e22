// The volume file: a signature at 256, a 28-byte header at 272 and a
// catalogue of 80-byte entries in groups, each group ending with the entry
// that has the last-entry bit. All integers little-endian.
#ifndef XOLT_CATALOGUE_VOLUME_FORMAT_H_
#define XOLT_CATALOGUE_VOLUME_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/volume_layout.h"
#include "platform/platform.h"

namespace xolt {

struct CatalogEntry {
  // The name's bytes as the volume holds them, blank-padded: the name is
  // what comes before the trailing blanks, its zero bytes and all else
  // kept. A plain record, so that a directory's reads are kept and sorted
  // without a text of their own each.
  char Name[kCatalogNameSize];
  uint32_t Offset = 0;
  uint32_t Size = 0;
  uint32_t Type = 0;
};

// The header of a file that carries the volume signature; nullopt for a file
// that can't be opened, is too short for the signature and the whole header,
// or carries another signature. *identity, when given, becomes the identity
// of the file that was looked at (nullopt where the platform tells none).
// *read_failed (when given) tells that a read failed, or ended before the
// bytes that the file's size promised: the file may well be a volume that the
// disk failed to deliver.
std::optional<VolumeHeader> CheckVolumeHeader(Platform& platform, const std::string& path,
                                              std::optional<FileIdentity>* identity = nullptr,
                                              bool* read_failed = nullptr);

enum class GroupRead {
  kComplete,  // ended with the last-entry bit
  kCutShort,  // the file ends before the last-entry bit
  kTooLong,   // max_entries were read without the last-entry bit
  // A read failed, or the file delivered fewer bytes than its size promised:
  // the group may be sound, but this read could not tell.
  kReadFailed,
};

// Reads the group that starts at a catalogue index from an open volume of
// volume_size bytes (its Size() when opened), appending its entries to *out
// in file order. Seeks once and reads in blocks of a bounded size into
// *block, the caller's buffer, which it keeps from one group to the next:
// the build then allocates it once, and the host's stack holds no block.
// Stops at the last-entry bit, at the end of the file, at a failed read, or
// after max_entries; the entries read before stay.
GroupRead ReadGroup(File& volume, int64_t volume_size, const VolumeHeader& header, uint32_t index,
                    uint32_t max_entries, std::vector<uint8_t>* block,
                    std::vector<CatalogEntry>* out);

}  // namespace xolt

#endif  // XOLT_CATALOGUE_VOLUME_FORMAT_H_
