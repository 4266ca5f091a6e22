/*
 * Checks a stored LZU file against its own 16-byte head by decoding it, and gives back the
 * problems in words; an empty list means none were found. Bytes come in through a reader callback
 * and decoded pieces go out through an optional sink, so neither side has to be held in memory
 * whole. The in-memory overload wraps its data and string in those two callbacks and calls the
 * streaming one.
 */
#include "core/lzu_check.h"

#include <algorithm>
#include <cstdint>

#include "core/session.h"
#include "fileio/lzu_check.h"

namespace xolt::cli {

std::vector<std::string> CheckLzu(const StoredBytes& read, uint64_t stored_size,
                                  const DecodedSink& sink) {
  std::vector<std::string> problems;
  char head_bytes[16];
  if (stored_size < 16 || !read(0, 16, head_bytes)) return {"not an LZU file"};
  const std::optional<LzuHead> head = ParseLzuHead(std::string_view(head_bytes, 16));
  if (!head) return {"not an LZU file"};
  if (head->unpacked_size < 0) return {"UnpackedSize is negative"};
  if (head->packed_size < 0) return {"PackedSize is negative"};
  const uint64_t all = stored_size - 16;
  if (static_cast<uint64_t>(head->packed_size) > all) {
    problems.push_back("PackedSize " + std::to_string(head->packed_size) + " runs past the " +
                       std::to_string(all) + " stored bytes behind the head");
  } else if (static_cast<uint64_t>(head->packed_size) < all) {
    problems.push_back(std::to_string(all - static_cast<uint64_t>(head->packed_size)) +
                       " stored bytes follow the packed stream");
  }
  // A PackedSize that disagrees with the file doesn't end the check: the decoder gets the smaller
  // size, so its stream stays within what is stored. With 100 stored bytes and PackedSize 90, both
  // all and stream_size are 84.
  const uint64_t stream_size = std::min<uint64_t>(all, static_cast<uint64_t>(head->packed_size));
  const auto want = static_cast<uint64_t>(head->unpacked_size);
  // The library's own decoder, a piece at a time.
  const LzuStreamVerdict verdict = DecodeLzuStream(
      [&read](uint64_t offset, size_t count, uint8_t* out) {
        return read(16 + offset, count, reinterpret_cast<char*>(out));
      },
      stream_size, want,
      [&sink](const uint8_t* bytes, size_t count) {
        // Pieces go out before the verdict is known, so the sink may already hold part of a stream
        // that proves damaged.
        if (sink) sink(std::string_view(reinterpret_cast<const char*>(bytes), count));
      });
  const std::string where = " at packed byte " + std::to_string(verdict.stream_at) +
                            ", output byte " + std::to_string(verdict.output_at);
  // One decoding problem at most is named, the first that applies.
  if (verdict.read_failed) {
    problems.push_back("the stored bytes can't be read" + where);
  } else if (verdict.status != LzuStatus::kEnd) {
    problems.push_back("damaged packed data" + where +
                       " (a bad item, output past UnpackedSize, or no end marker)");
  } else if (verdict.output_at != want) {
    problems.push_back("decodes to " + std::to_string(verdict.output_at) +
                       " bytes, UnpackedSize says " + std::to_string(want));
  } else if (verdict.stream_at + 2 != stream_size &&
             static_cast<uint64_t>(head->packed_size) <= all) {
    // Position 40 gives 42 here, a problem if PackedSize is 50. A PackedSize past the stored bytes
    // was reported above and is not repeated.
    problems.push_back("the end marker comes after " + std::to_string(verdict.stream_at + 2) +
                       " packed bytes, PackedSize says " + std::to_string(head->packed_size));
  }
  return problems;
}

// Looks at the tag alone, so true says nothing of the sizes or the stream. A failed read gives
// nullopt; fewer than 16 bytes give false without a read.
std::optional<bool> IsPackedStream(const StoredBytes& read, uint64_t size) {
  char tag[4];
  if (size < 16) return false;
  if (!read(0, sizeof tag, tag)) return std::nullopt;
  return std::string_view(tag, sizeof tag) == "#LZU";
}

std::vector<std::string> CheckLzu(std::string_view data, std::string* unpacked) {
  const StoredBytes read = authoring::MemoryReader(data);
  if (unpacked) unpacked->clear();
  // Appends with no null test, so it is handed on only when there is a string to fill.
  const DecodedSink keep = [unpacked](std::string_view piece) { unpacked->append(piece); };
  return CheckLzu(read, data.size(), unpacked ? keep : DecodedSink());
}

}  // namespace xolt::cli
