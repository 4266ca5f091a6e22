// Decoding a packed stream from a point inside it, for readers that jump
// rather than read from the start. A point is the first byte of a block in
// the stream, with the output in front of it that matches may reach back
// into: its history, at most 4,096 bytes, or none at a restart point, where
// the packer began a block that reaches back to nothing. Built on
// UnpackLzuPart, as the stream reader is: the same decoder, started there.
#ifndef XOLT_FILEIO_LZU_SEEK_H_
#define XOLT_FILEIO_LZU_SEEK_H_

#include <cstddef>
#include <cstdint>

#include "fileio/lzu.h"

namespace xolt {

// The most output in front of a point that a match can reach.
inline constexpr size_t kLzuHistory = 4096;
// Room an output buffer needs behind history and limit: a block may end
// that far beyond the limit, and the decoder copies in pieces of up to 16.
inline constexpr size_t kLzuSeekOutRoom = kLzuBlockMaxOutput + 64;

struct LzuSpan {
  LzuStatus status = LzuStatus::kDamaged;
  size_t in_used = 0;   // packed bytes decoded, from in[0]
  size_t produced = 0;  // output bytes, behind the history
};

// Decodes from the point at in[0] into out, whose first history_size bytes
// hold the point's history, until the output reaches out_limit bytes or the
// input in_limit (each tested before a block), or the end marker. out_size
// must leave kLzuSeekOutRoom behind history_size + out_limit, and in_size
// kLzuBlockMaxInput behind in_limit unless in holds the rest of the stream,
// or a block cut short counts as damage. A distance reaching before the
// history is damage, as is a history over kLzuHistory bytes.
LzuSpan UnpackLzuFrom(const uint8_t* in, size_t in_size, size_t in_limit, uint8_t* out,
                      size_t out_size, size_t history_size, size_t out_limit);

// Decodes exactly the stretch between two points: span bytes from all
// in_size packed bytes, stopping at a block boundary, or at the end marker
// when last. false when the stream does not line up so (the points are
// wrong, or the stream is damaged); out as for UnpackLzuFrom with span as
// its limit.
bool UnpackLzuSpan(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                   size_t history_size, size_t span, bool last);

}  // namespace xolt

#endif  // XOLT_FILEIO_LZU_SEEK_H_
