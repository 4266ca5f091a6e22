#include "fileio/lzu.h"

#include <bit>
#include <cstring>

#if defined(__GNUC__)
#define XOLT_INLINE inline __attribute__((always_inline))
#define XOLT_LIKELY(x) __builtin_expect(!!(x), 1)
#else
#define XOLT_INLINE inline
#define XOLT_LIKELY(x) (x)
#endif

namespace xolt {
namespace {

// A block without raw runs reads at most 1 + 8 * 3 bytes and writes at most
// 8 * 271; the fast path also loads and stores up to 16 bytes beyond an item.
// With this much room on every side a block needs no test but the distance.
constexpr ptrdiff_t kInMargin = 48;
constexpr ptrdiff_t kOutMargin = 8 * 271 + 32;

enum class Step { kBlockDone, kEnd, kDamaged, kSlow };

struct Cursor {
  const uint8_t* ip;
  const uint8_t* ip_end;
  uint8_t* op;
  uint8_t* op_begin;
  uint8_t* op_end;
  // Unpacking in place: the packed bytes lie ahead of the output in the same
  // buffer, so the output must never pass the next unread packed byte.
  bool in_place;
};

XOLT_INLINE uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

XOLT_INLINE bool RoomForFastBlock(const Cursor& c) {
  if (c.ip_end - c.ip < kInMargin || c.op_end - c.op < kOutMargin) return false;
  return !c.in_place || Addr(c.ip) - Addr(c.op) >= static_cast<uintptr_t>(kOutMargin);
}

XOLT_INLINE void Copy8(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 8); }
XOLT_INLINE void Copy16(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 16); }

// Copies a match with room for up to 15 bytes of overshoot behind it.
XOLT_INLINE void FastMatch(uint8_t* op, size_t distance, size_t length) {
  const uint8_t* from = op - distance;
  if (distance >= 16) {
    // Each 16-byte chunk reads only bytes written before it.
    for (size_t i = 0; i < length; i += 16) Copy16(op + i, from + i);
  } else if (distance >= 8) {
    for (size_t i = 0; i < length; i += 8) Copy8(op + i, from + i);
  } else if (distance == 1) {
    std::memset(op, from[0], length <= 16 ? 16 : length);
  } else {
    // Lay down the first eight bytes one by one; from then on the pattern
    // repeats at a multiple of the distance that is at least eight.
    for (size_t i = 0; i < 8; ++i) op[i] = from[i];
    size_t period = distance;
    while (period < 8) period += distance;
    for (size_t i = 8; i < length; i += 8) Copy8(op + i, op + i - period);
  }
}

XOLT_INLINE void ExactMatch(uint8_t* op, size_t distance, size_t length) {
  const uint8_t* from = op - distance;
  if (distance >= length) {
    std::memcpy(op, from, length);
  } else {
    for (size_t i = 0; i < length; ++i) op[i] = from[i];
  }
}

// Decodes the items of one block whose control bits are left in the top
// `remaining` bits of bits, testing every item against the buffers: used
// near their ends, and after the fast path's room ran out within a block.
Step CheckedItems(Cursor& c, uint32_t& bits, int& remaining) {
  const uint8_t* ip = c.ip;
  uint8_t* op = c.op;
  Step step = Step::kBlockDone;
  while (remaining > 0) {
    const int literals = std::countl_one(bits);
    if (literals > 0) {
      if (c.ip_end - ip < literals || c.op_end - op < literals) {
        step = Step::kDamaged;
        break;
      }
      std::memmove(op, ip, static_cast<size_t>(literals));
      ip += literals;
      op += literals;
      bits <<= literals;
      remaining -= literals;
      if (remaining == 0) break;
    }
    if (c.ip_end - ip < 2) {
      step = Step::kDamaged;
      break;
    }
    const uint32_t w = ip[0] | uint32_t{ip[1]} << 8;
    if (w == 0) {
      step = Step::kEnd;  // the offset stays on the marker
      break;
    }
    const uint32_t n = w & 15;
    bits <<= 1;
    --remaining;
    if (n == 1) {
      const ptrdiff_t count = static_cast<ptrdiff_t>(w >> 4) + 16;
      if (c.ip_end - ip - 2 < count || c.op_end - op < count) {
        step = Step::kDamaged;
        break;
      }
      // In place the source lies ahead of the destination; memmove copes.
      std::memmove(op, ip + 2, static_cast<size_t>(count));
      ip += 2 + count;
      op += count;
      continue;
    }
    size_t length = n + 1;
    size_t used = 2;
    if (n == 0) {
      if (c.ip_end - ip < 3) {
        step = Step::kDamaged;
        break;
      }
      length = size_t{ip[2]} + 16;
      used = 3;
    }
    const size_t distance = (w >> 4) + 1;
    if (distance > static_cast<size_t>(op - c.op_begin) ||
        static_cast<size_t>(c.op_end - op) < length ||
        (c.in_place && Addr(op) + length > Addr(ip + used))) {
      step = Step::kDamaged;
      break;
    }
    ExactMatch(op, distance, length);
    ip += used;
    op += length;
  }
  c.ip = ip;
  c.op = op;
  return step;
}

// The fast path of CheckedItems: RoomForFastBlock holds at each block's
// start, so only distances and raw runs need a test. Kept apart so the hot
// loop stays tight: the literal copy is unconditional (a run of none copies
// nothing useful and is overwritten), and short matches, the commonest token,
// are tested first.
XOLT_INLINE uint32_t TopBits(int count) { return count > 0 ? ~0u << (32 - count) : 0; }

// Decodes blocks on the fast path, the first one's control bits given, for
// as long as each new block starts with RoomForFastBlock holding and below
// the limits (null: none). Returns kBlockDone at a block boundary where the
// caller must decide, or what ended the run inside a block.
XOLT_INLINE Step FastRun(Cursor& c, uint32_t& bits_io, int& remaining_io, const uint8_t* ip_stop,
                         const uint8_t* op_stop) {
  // Everything in locals, so that nothing lives in memory in the hot loop.
  // The inner loop runs once per token; the literals in front of each token,
  // and those behind the last one, go by one unconditional eight-byte copy.
  const uint8_t* ip = c.ip;
  uint8_t* op = c.op;
  uint8_t* const op_begin = c.op_begin;
  const uint8_t* const ip_end = c.ip_end;
  uint8_t* const op_end = c.op_end;
  const bool in_place = c.in_place;
  int remaining = remaining_io;
  uint32_t tokens = ~bits_io & TopBits(remaining);
  Step step = Step::kBlockDone;
  for (;;) {
    while (tokens != 0) {
      const int literals = std::countl_zero(tokens);
      Copy8(op, ip);
      ip += literals;
      op += literals;
      tokens <<= literals + 1;
      remaining -= literals + 1;
      const uint32_t w = ip[0] | uint32_t{ip[1]} << 8;
      const uint32_t n = w & 15;
      const size_t distance = (w >> 4) + 1;
      if (XOLT_LIKELY(n >= 2)) {
        if (distance > static_cast<size_t>(op - op_begin)) {
          step = Step::kDamaged;
          break;
        }
        const uint8_t* from = op - distance;
        if (XOLT_LIKELY(distance >= 8)) {
          // Each half reads only bytes written before it.
          Copy8(op, from);
          Copy8(op + 8, from + 8);
        } else {
          FastMatch(op, distance, 16);
        }
        ip += 2;
        op += n + 1;
      } else if (n == 0 && w != 0) {
        if (distance > static_cast<size_t>(op - op_begin)) {
          step = Step::kDamaged;
          break;
        }
        const size_t length = size_t{ip[2]} + 16;
        FastMatch(op, distance, length);
        ip += 3;
        op += length;
      } else if (w == 0) {
        step = Step::kEnd;  // the offset stays on the marker
        break;
      } else {
        const ptrdiff_t count = static_cast<ptrdiff_t>(w >> 4) + 16;
        if (ip_end - ip - 2 < count || op_end - op < count) {
          step = Step::kDamaged;
          break;
        }
        // In place the source lies ahead of the destination; memmove copes.
        std::memmove(op, ip + 2, static_cast<size_t>(count));
        ip += 2 + count;
        op += count;
        c.ip = ip;
        c.op = op;
        if (remaining > 0 && !RoomForFastBlock(c)) {
          step = Step::kSlow;
          break;
        }
      }
    }
    if (step != Step::kBlockDone) break;
    if (remaining > 0) {
      Copy8(op, ip);  // the literals behind the last token
      ip += remaining;
      op += remaining;
      remaining = 0;
    }
    // The next block, if it may take this path too.
    if ((op_stop && op >= op_stop) || (ip_stop && ip >= ip_stop)) break;
    if (ip_end - ip < kInMargin || op_end - op < kOutMargin ||
        (in_place && Addr(ip) - Addr(op) < static_cast<uintptr_t>(kOutMargin))) {
      break;
    }
    tokens = ~(uint32_t{*ip++} << 24) & TopBits(8);
    remaining = 8;
  }
  c.ip = ip;
  c.op = op;
  // The items left (after damage, the end marker or a hand-over): their bits.
  bits_io = ~tokens & TopBits(remaining);
  remaining_io = remaining;
  return step;
}

template <bool kPart>
LzuStatus DecodeBlocks(Cursor& c, const uint8_t* ip_stop, const uint8_t* op_stop) {
  for (;;) {
    if constexpr (kPart) {
      if ((op_stop && c.op >= op_stop) || (ip_stop && c.ip >= ip_stop)) return LzuStatus::kLimit;
    }
    if (c.ip >= c.ip_end) return LzuStatus::kDamaged;
    uint32_t bits = uint32_t{*c.ip++} << 24;
    int remaining = 8;
    Step step;
    if (XOLT_LIKELY(RoomForFastBlock(c))) {
      step = FastRun(c, bits, remaining, ip_stop, op_stop);
      if (step == Step::kSlow) step = CheckedItems(c, bits, remaining);
    } else {
      step = CheckedItems(c, bits, remaining);
    }
    if (step == Step::kEnd) return LzuStatus::kEnd;
    if (step == Step::kDamaged) return LzuStatus::kDamaged;
  }
}

}  // namespace

int64_t UnpackLzu(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size) {
  if ((!in && in_size) || (!out && out_size)) return -1;
  Cursor c{in, in + in_size, out, out, out + out_size, Addr(in) >= Addr(out)};
  if (DecodeBlocks<false>(c, nullptr, nullptr) != LzuStatus::kEnd) return -1;
  return c.op - out;
}

LzuStatus UnpackLzuPart(const uint8_t* in, size_t in_size, size_t* in_pos, uint8_t* out,
                        size_t out_size, size_t* out_pos, size_t in_limit, size_t out_limit) {
  if ((!in && in_size) || (!out && out_size) || *in_pos > in_size || *out_pos > out_size) {
    return LzuStatus::kDamaged;
  }
  Cursor c{in + *in_pos, in + in_size, out + *out_pos, out, out + out_size, false};
  // A limit beyond its buffer is never reached; running out of input or room
  // there is damage, not a limit, so a caller that loops can't spin.
  const uint8_t* ip_stop = in_limit < in_size ? in + in_limit : nullptr;
  uint8_t* op_stop = out_limit < out_size ? out + out_limit : nullptr;
  const LzuStatus status = DecodeBlocks<true>(c, ip_stop, op_stop);
  *in_pos = static_cast<size_t>(c.ip - in);
  *out_pos = static_cast<size_t>(c.op - out);
  return status;
}

}  // namespace xolt
