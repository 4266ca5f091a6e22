// Names and paths handled eight bytes at a time, as little-endian words: the
// byte masks and the upper-casing that the lookups and the indexes share.
#ifndef XOLT_CATALOGUE_NAME_WORDS_H_
#define XOLT_CATALOGUE_NAME_WORDS_H_

#include <bit>
#include <cstddef>
#include <cstdint>

namespace xolt::name_words {

static_assert(std::endian::native == std::endian::little,
              "names are handled as little-endian words");

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighs = 0x8080808080808080ull;
inline constexpr uint64_t kBlanks = 0x2020202020202020ull;

// The low n bytes (all eight from n = 8 on).
inline uint64_t LowBytes(size_t n) { return n >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * n)) - 1; }

// Not zero exactly when a byte of w is below n, for n up to 128 (the flags
// above the lowest such byte may be false, the verdict never is).
inline constexpr uint64_t BytesBelow(uint64_t w, uint8_t n) {
  return (w - kOnes * n) & ~w & kHighs;
}

// a to z made upper case; every other byte, those from 0x80 up included,
// stays as it is.
inline uint64_t UpperAscii(uint64_t w) {
  const uint64_t low7 = w & ~kHighs;
  const uint64_t above_z = low7 + kOnes * (0x7F - 'z');  // top bit set where > 'z'
  const uint64_t from_a = low7 + kOnes * (0x80 - 'a');   // top bit set where >= 'a'
  return w ^ ((from_a & ~above_z & ~w & kHighs) >> 2);   // 0x20 between the cases
}

}  // namespace xolt::name_words

#endif  // XOLT_CATALOGUE_NAME_WORDS_H_
