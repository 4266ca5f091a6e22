// Decoding a packed stream of any length in bounded memory, for a tool that
// checks it or digests its content: the stream is read and handed on a piece
// at a time through the decoder of lzu.h, and the answer says where it broke.
#ifndef XOLT_FILEIO_LZU_CHECK_H_
#define XOLT_FILEIO_LZU_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "fileio/lzu.h"

namespace xolt {

// Reads count bytes of the stream (the bytes behind the 16-byte head) from
// offset into out; false when they can't all be read.
using LzuStreamSource = std::function<bool(uint64_t offset, size_t count, uint8_t* out)>;
// Takes the decoded bytes in order, a piece at a time.
using LzuStreamSink = std::function<void(const uint8_t* bytes, size_t count)>;

struct LzuStreamVerdict {
  // kEnd: the end marker was met within the stream and the output within
  // the limit. kDamaged: an item breaks a rule, runs past the stream's end
  // (so also a stream without an end marker), or would pass the output
  // limit. kLimit: the source failed (read_failed).
  LzuStatus status = LzuStatus::kDamaged;
  bool read_failed = false;  // the source failed: the stream's end is unknown
  uint64_t stream_at = 0;    // stream bytes before the item that broke, or all used
  uint64_t output_at = 0;    // bytes decoded by then
};

// Decodes stream_size bytes of stream, at most output_limit bytes of output.
LzuStreamVerdict DecodeLzuStream(const LzuStreamSource& read, uint64_t stream_size,
                                 uint64_t output_limit, const LzuStreamSink& sink);

}  // namespace xolt

#endif  // XOLT_FILEIO_LZU_CHECK_H_
