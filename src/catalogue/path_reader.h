// Cuts a lookup's path into 64-byte name keys, eight bytes at a step, the way
// the lookups walk it: each component is the text before the next backslash,
// and the rest after each backslash is cut to 255 characters. For a file
// lookup the path also ends at its first zero byte, and a to z are made
// upper case (LookupDirectory upper-cases the whole path before).
#ifndef XOLT_CATALOGUE_PATH_READER_H_
#define XOLT_CATALOGUE_PATH_READER_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "catalogue/name_index.h"
#include "catalogue/name_words.h"

namespace xolt {

class PathReader {
 public:
  PathReader(std::string_view path, bool file_lookup)
      : base_(path.data()),
        base_end_(path.data() + path.size()),
        at_(base_),
        end_(base_end_),
        file_lookup_(file_lookup) {}

  // Reads the next component into *key and tells in *fits whether it is at
  // most 64 bytes long (a longer one matches nothing; its key is then only
  // its first 64 bytes). True when a backslash ended it, false for the last
  // component, the text after the last backslash.
  [[gnu::always_inline]] bool Next(NameKey* key, bool* fits) {
    for (uint64_t& w : key->words) w = kBlanks;
    const char* const start = at_;
    size_t word = 0;
    bool slash = false;
    for (;;) {
      const size_t valid = static_cast<size_t>(end_ - at_);
      if (valid == 0) break;
      const size_t take = valid < 8 ? valid : 8;
      const uint64_t w = Load(at_);
      uint64_t hits = Matches(w, '\\') | (file_lookup_ ? Matches(w, '\0') : 0);
      if (take < 8) hits &= LowBytes(take);
      // The lowest flag of Matches is exact; flags above it may be false.
      const size_t used = hits ? static_cast<size_t>(std::countr_zero(hits)) / 8 : take;
      if (word < kNameSize / 8) {
        const uint64_t mask = LowBytes(used);
        key->words[word] = ((file_lookup_ ? UpperAscii(w) : w) & mask) | (kBlanks & ~mask);
      }
      ++word;
      at_ += used;
      if (hits) {
        if (*at_ == '\\') {
          slash = true;
        } else {
          end_ = at_;  // the zero byte ends the path
        }
        break;
      }
    }
    size_t length = static_cast<size_t>(at_ - start);
    *fits = length <= kNameSize;
    while (length > 0 && start[length - 1] == ' ') --length;
    key->length = length < kNameSize ? length : kNameSize;
    if (slash) {
      ++at_;
      if (end_ - at_ > 255) end_ = at_ + 255;
    }
    return slash;
  }

 private:
  static constexpr uint64_t kBlanks = name_words::kBlanks;
  static constexpr uint64_t kOnes = name_words::kOnes;
  static constexpr uint64_t kHighs = name_words::kHighs;
  static uint64_t LowBytes(size_t n) { return name_words::LowBytes(n); }
  // The top bit of each byte that equals c (exact for the lowest such byte).
  static uint64_t Matches(uint64_t w, char c) {
    const uint64_t x = w ^ (kOnes * static_cast<uint8_t>(c));
    return (x - kOnes) & ~x & kHighs;
  }
  static uint64_t UpperAscii(uint64_t w) { return name_words::UpperAscii(w); }
  // Eight bytes from p on, reading only the path's own bytes: near its end
  // the word is taken from the last eight and shifted down.
  uint64_t Load(const char* p) const {
    uint64_t w = 0;
    const size_t readable = static_cast<size_t>(base_end_ - p);
    if (readable >= 8) {
      std::memcpy(&w, p, sizeof w);
    } else if (base_end_ - base_ >= 8) {
      std::memcpy(&w, base_end_ - 8, sizeof w);
      w >>= 8 * (8 - readable);
    } else {
      for (size_t i = 0; i < readable; ++i) w |= uint64_t{static_cast<uint8_t>(p[i])} << (8 * i);
    }
    return w;
  }

  const char* base_;  // the readable bytes: the whole path
  const char* base_end_;
  const char* at_;  // the rest still to read, cut as the walk goes
  const char* end_;
  bool file_lookup_;
};

}  // namespace xolt

#endif  // XOLT_CATALOGUE_PATH_READER_H_
