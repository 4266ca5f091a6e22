// What the map's volume record keeps of a volume in its Reserved word.
// Nothing but the standard headers, so that the xolt command, which checks a
// map as a start would, computes the same word.
#ifndef XOLT_CATALOGUE_VOLUME_FINGERPRINT_H_
#define XOLT_CATALOGUE_VOLUME_FINGERPRINT_H_

#include <cstdint>

namespace xolt {

// A fingerprint of a volume's length and last-write time (100-ns ticks since
// 1970-01-01 UTC), never 0: 0 is what a map written without one holds. A
// volume packed again under its old Timestamp gets another. Both words are
// mixed through a 64-bit finaliser, so that any change of either changes
// about half the bits kept.
inline uint32_t VolumeFingerprint(int64_t size, int64_t write_time) {
  uint64_t mixed =
      static_cast<uint64_t>(size) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(write_time);
  mixed ^= mixed >> 31;
  mixed *= 0xBF58476D1CE4E5B9u;
  mixed ^= mixed >> 29;
  const auto fingerprint = static_cast<uint32_t>(mixed ^ mixed >> 32);
  return fingerprint != 0 ? fingerprint : 1;
}

}  // namespace xolt

#endif  // XOLT_CATALOGUE_VOLUME_FINGERPRINT_H_
