// LZU decoding: a control byte announces eight items, from its top bit down;
// a 1 is a literal byte, a 0 a 16-bit token W (N = W & 15, D = W >> 4):
// W = 0 ends the stream, N = 1 copies D + 16 raw bytes, N = 2..15 copies
// N + 1 bytes from D + 1 back, N = 0 copies the next byte + 16 from D + 1 back.
//
// Both decoders check everything against the buffers they are given: a
// distance before the start of the output, output beyond out_size, input
// beyond in_size and, when unpacking in place, output that would overwrite
// packed bytes not yet read all end the decoding as damaged, with nothing
// read or written outside the buffers. Inside the output buffer, bytes
// behind the decoded ones may be overwritten: the decoders copy in pieces of
// 8 and 16 bytes where the room allows.
#ifndef XOLT_FILEIO_LZU_H_
#define XOLT_FILEIO_LZU_H_

#include <cstddef>
#include <cstdint>

namespace xolt {

inline constexpr size_t kLzuHeadSize = 16;
inline constexpr char kLzuTag[4] = {'#', 'L', 'Z', 'U'};
// The extra room that whole unpacking in place grants the packed bytes.
inline constexpr int64_t kLzuInPlaceRoom = 65536;

enum class LzuStatus {
  kEnd,      // the end marker was met; the input offset is left on it
  kLimit,    // a limit was reached before a control byte
  kDamaged,  // the stream breaks a rule; the offsets stop before the bad item
};

// Decodes from the first control byte to the end marker into out. The packed
// bytes may lie inside out's own buffer ahead of out (in place): decoding then
// stops as damaged rather than overtake them. Returns the number of bytes
// written, or -1 when the stream is damaged.
int64_t UnpackLzu(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size);

// What the stream's items can say, for every writer of streams: matches
// reach back at most kLzuWindow bytes; a short match copies 3 to 16 bytes, a
// long one 16 to 271; a raw run carries 16 to 4,111 bytes.
inline constexpr size_t kLzuWindow = 4096;
inline constexpr size_t kLzuShortestMatch = 3;
inline constexpr size_t kLzuLongestShortMatch = 16;
inline constexpr size_t kLzuLongestMatch = 255 + 16;
inline constexpr size_t kLzuShortestRun = 16;
// The most one block (a control byte and its eight items) writes and reads:
// eight raw runs of the longest length, 4,095 + 16, each behind its token.
inline constexpr size_t kLzuLongestRun = 4095 + 16;
inline constexpr size_t kLzuTokenSize = 2;
inline constexpr size_t kLzuBlockMaxOutput = 8 * kLzuLongestRun;                       // 32,888
inline constexpr size_t kLzuBlockMaxInput = 1 + 8 * (kLzuTokenSize + kLzuLongestRun);  // 32,905

// Decodes whole blocks from *in_pos and *out_pos, testing before each control
// byte whether *out_pos has reached out_limit or *in_pos in_limit. A block
// may end beyond a limit, so the buffers need room behind the limits: up to
// kLzuBlockMaxOutput and kLzuBlockMaxInput bytes less one, or the block is
// cut short and counts as damaged. The distance check counts from the start
// of out.
LzuStatus UnpackLzuPart(const uint8_t* in, size_t in_size, size_t* in_pos, uint8_t* out,
                        size_t out_size, size_t* out_pos, size_t in_limit, size_t out_limit);

}  // namespace xolt

#endif  // XOLT_FILEIO_LZU_H_
