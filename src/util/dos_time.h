// The 32-bit MS-DOS date and time: date in the high 16 bits, time in the low
// 16 bits, two-second resolution, local time.
#ifndef XOLT_UTIL_DOS_TIME_H_
#define XOLT_UTIL_DOS_TIME_H_

#include <cstdint>

#include "platform/platform.h"

namespace xolt {

// 0 when the year lies outside 1980..2099, which the format can't hold.
inline uint32_t PackDosTime(const LocalDateTime& t) {
  if (t.year < 1980 || t.year > 2099) return 0;
  const uint32_t date = static_cast<uint32_t>((t.year - 1980) << 9 | t.month << 5 | t.day);
  const uint32_t time = static_cast<uint32_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
  return date << 16 | time;
}

inline LocalDateTime UnpackDosTime(uint32_t packed) {
  LocalDateTime t;
  t.year = 1980 + static_cast<int>(packed >> 25);
  t.month = static_cast<int>(packed >> 21 & 0x0F);
  t.day = static_cast<int>(packed >> 16 & 0x1F);
  t.hour = static_cast<int>(packed >> 11 & 0x1F);
  t.minute = static_cast<int>(packed >> 5 & 0x3F);
  t.second = static_cast<int>(packed & 0x1F) * 2;
  return t;
}

}  // namespace xolt

#endif  // XOLT_UTIL_DOS_TIME_H_
