// Finds the files of a pack that hold the same bytes as an earlier one, so
// that the volume stores them once and their entries share the data.
#ifndef XOLT_TOOLS_XOLT_PACK_PACK_DEDUPE_H_
#define XOLT_TOOLS_XOLT_PACK_PACK_DEDUPE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pack/pack_sources.h"

namespace xolt::cli {

// A fast 64-bit hash of bytes, continued from h (begin with kHashSeed): a
// match is only a hint, never taken for equal bytes without a look.
inline constexpr uint64_t kHashSeed = 0x9E3779B97F4A7C15ull;
uint64_t HashBytes(std::string_view bytes, uint64_t h = kHashSeed);

// For each source, the index of the first earlier source with exactly the
// same bytes, or -1. Only files that share their size with another are read
// (by jobs threads, hashed); equal hashes are confirmed byte for byte, so a
// hash collision never merges two files. Hard links of one file are the same
// without reading. false after a message when a file can't be read.
bool FindDuplicates(const std::vector<Source>& sources, int jobs, std::vector<int>* same_as);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_PACK_PACK_DEDUPE_H_
