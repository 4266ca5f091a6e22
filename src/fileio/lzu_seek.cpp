#include "fileio/lzu_seek.h"

namespace xolt {

LzuSpan UnpackLzuFrom(const uint8_t* in, size_t in_size, size_t in_limit, uint8_t* out,
                      size_t out_size, size_t history_size, size_t out_limit) {
  LzuSpan span;
  if (history_size > kLzuHistory || history_size > out_size ||
      out_limit > out_size - history_size) {
    return span;
  }
  size_t out_pos = history_size;
  span.status = UnpackLzuPart(in, in_size, &span.in_used, out, out_size, &out_pos, in_limit,
                              history_size + out_limit);
  span.produced = out_pos - history_size;
  return span;
}

bool UnpackLzuSpan(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                   size_t history_size, size_t span, bool last) {
  // The last stretch decodes on to its end marker, which may open a block
  // of its own, and shows output past the size it should have; any other
  // stops right at the next point, a block boundary.
  const LzuSpan d =
      UnpackLzuFrom(in, in_size, in_size, out, out_size, history_size, last ? span + 1 : span);
  if (d.produced != span) return false;
  return last ? d.status == LzuStatus::kEnd : d.status == LzuStatus::kLimit && d.in_used == in_size;
}

}  // namespace xolt
