#include "fileio/lzu_check.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace xolt {
namespace {

// A match reaches at most this far back: the output kept behind the bytes
// handed on.
constexpr size_t kHistory = 4096;
// Stream and output move through buffers of this size, plus a block's room.
constexpr size_t kPiece = 64 << 10;
constexpr size_t kInCapacity = kPiece + kLzuBlockMaxInput;
constexpr size_t kOutCapacity = kHistory + kPiece + kLzuBlockMaxOutput;

}  // namespace

LzuStreamVerdict DecodeLzuStream(const LzuStreamSource& read, uint64_t stream_size,
                                 uint64_t output_limit, const LzuStreamSink& sink) {
  LzuStreamVerdict verdict;
  std::unique_ptr<uint8_t[]> in(new (std::nothrow) uint8_t[kInCapacity]);
  std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[kOutCapacity]);
  if (!in || !out) {
    verdict.read_failed = true;
    return verdict;
  }
  uint64_t in_base = 0;  // stream offset of in[0]
  size_t loaded = 0;     // bytes of in that hold the stream
  size_t in_pos = 0;
  uint64_t out_base = 0;  // output offset of out[0]
  size_t out_pos = 0;
  size_t handed = 0;  // bytes of out handed to the sink
  for (;;) {
    // Keep a whole block of stream ahead, or all that is left of it.
    const bool all_loaded = in_base + loaded == stream_size;
    if (!all_loaded && loaded - in_pos < kLzuBlockMaxInput) {
      std::memmove(in.get(), in.get() + in_pos, loaded - in_pos);
      in_base += in_pos;
      loaded -= in_pos;
      in_pos = 0;
      const size_t more = static_cast<size_t>(
          std::min<uint64_t>(kInCapacity - loaded, stream_size - in_base - loaded));
      if (!read(in_base + loaded, more, in.get() + loaded)) {
        verdict.status = LzuStatus::kLimit;
        verdict.read_failed = true;
        break;
      }
      loaded += more;
      continue;
    }
    const size_t in_limit = all_loaded ? loaded : loaded - (kLzuBlockMaxInput - 1);
    // The output may grow to the limit and no further: there the buffer ends
    // and the decoder counts more output as damage.
    const uint64_t room = output_limit - out_base;
    const size_t out_size = static_cast<size_t>(std::min<uint64_t>(kOutCapacity, room));
    const size_t out_limit = std::min(out_size, kOutCapacity - (kLzuBlockMaxOutput - 1));
    const LzuStatus status = UnpackLzuPart(in.get(), loaded, &in_pos, out.get(), out_size, &out_pos,
                                           in_limit, out_limit);
    if (sink && out_pos > handed) sink(out.get() + handed, out_pos - handed);
    handed = out_pos;
    verdict.stream_at = in_base + in_pos;
    verdict.output_at = out_base + out_pos;
    if (status != LzuStatus::kLimit) {
      verdict.status = status;
      break;
    }
    // A limit is set inside the buffers only, so kLimit means one was met.
    if (all_loaded && in_pos >= loaded) {
      verdict.status = LzuStatus::kLimit;
      break;
    }
    if (out_pos >= out_limit && out_pos > kHistory) {
      const size_t drop = out_pos - kHistory;
      std::memmove(out.get(), out.get() + drop, kHistory);
      out_base += drop;
      out_pos = handed = kHistory;
    }
  }
  return verdict;
}

}  // namespace xolt
