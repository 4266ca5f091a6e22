// The layout of a volume file, shared by the library that reads volumes and
// the authoring kit that writes them. Header-only: the kit links nothing of
// the library.
#ifndef XOLT_CATALOGUE_VOLUME_LAYOUT_H_
#define XOLT_CATALOGUE_VOLUME_LAYOUT_H_

#include <cstddef>
#include <cstdint>

namespace xolt {

inline constexpr size_t kSignatureOffset = 256;
inline constexpr size_t kSignatureSize = 16;
inline constexpr size_t kHeaderOffset = 272;
inline constexpr size_t kHeaderSize = 28;
inline constexpr size_t kCatalogEntrySize = 80;
inline constexpr size_t kCatalogNameSize = 64;
inline constexpr char kVolumeSignature[kSignatureSize + 1] = "ZUNKAR_V2.00\x0A\x0D\x0A\x0D";
inline constexpr uint32_t kCatalogTypeDirectory = 0x80000000u;
inline constexpr uint32_t kCatalogTypeLast = 0x40000000u;

struct VolumeHeader {
  int32_t Spare0 = 0;
  int32_t FileCount = 0;
  int32_t Timestamp = 0;
  int32_t Spare12 = 0;
  uint32_t CatalogOffset = 0;
  uint32_t EntrySize = 0;
  int32_t Spare24 = 0;
};

}  // namespace xolt

#endif  // XOLT_CATALOGUE_VOLUME_LAYOUT_H_
