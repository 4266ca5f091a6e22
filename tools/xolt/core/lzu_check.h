// LZU checking for verify and pack --manifest: a packed file's head against
// its stored bytes, and its stream decoded by the library's own decoder
// (fileio/lzu_check.h) in bounded memory, with where it breaks in words.
#ifndef XOLT_TOOLS_XOLT_CORE_LZU_CHECK_H_
#define XOLT_TOOLS_XOLT_CORE_LZU_CHECK_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/volume_reader.h"

namespace xolt::cli {

// Reads count of the file's stored bytes (head included) from offset into
// out; false when they can't all be read.
using StoredBytes = authoring::ReadAt;
// Takes the decoded bytes in order, a piece at a time.
using DecodedSink = std::function<void(std::string_view)>;

// Checks the stream of a packed file of stored_size stored bytes, reading it
// and handing its output to sink piece by piece: what it holds at a time is
// bounded by a small buffer, not by the file. Returns the problems found
// (empty when sound); sink may have taken output before a problem.
std::vector<std::string> CheckLzu(const StoredBytes& read, uint64_t stored_size,
                                  const DecodedSink& sink = {});

// Whether the library takes a file of size stored bytes for a packed stream
// (16 bytes or more that begin with "#LZU"); nullopt when they can't be read.
std::optional<bool> IsPackedStream(const StoredBytes& read, uint64_t size);

// The same for stored bytes held whole; *unpacked receives the decoded bytes
// when not null.
std::vector<std::string> CheckLzu(std::string_view data, std::string* unpacked = nullptr);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_CORE_LZU_CHECK_H_
