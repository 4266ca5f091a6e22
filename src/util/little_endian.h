// Volumes, maps and packed heads are little-endian on every host. Reading and
// writing field by field keeps us clear of alignment and padding.
#ifndef XOLT_UTIL_LITTLE_ENDIAN_H_
#define XOLT_UTIL_LITTLE_ENDIAN_H_

#include <cstddef>
#include <cstdint>

namespace xolt {

inline uint32_t LoadLE32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}
inline int32_t LoadLE32Signed(const uint8_t* bytes) {
  return static_cast<int32_t>(LoadLE32(bytes));
}
inline uint16_t LoadLE16(const uint8_t* bytes) {
  return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}
inline void StoreLE32(uint8_t* bytes, uint32_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
  bytes[2] = static_cast<uint8_t>(value >> 16);
  bytes[3] = static_cast<uint8_t>(value >> 24);
}
inline void StoreLE16(uint8_t* bytes, uint16_t value) {
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace xolt

#endif  // XOLT_UTIL_LITTLE_ENDIAN_H_
