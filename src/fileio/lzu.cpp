#include "fileio/lzu.h"

#include <bit>
#include <cstring>

#if defined(__GNUC__)
#define XOLT_INLINE inline __attribute__((always_inline))
#define XOLT_LIKELY(x) __builtin_expect(!!(x), 1)
#define XOLT_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define XOLT_NOINLINE __attribute__((noinline))
#else
#define XOLT_NOINLINE
#define XOLT_INLINE inline
#define XOLT_LIKELY(x) (x)
#define XOLT_UNLIKELY(x) (x)
#endif

namespace xolt {
namespace {

// The fast path copies in fixed-size pieces: it may write up to kOverrun
// bytes beyond an item's end (inside the destination, which therefore holds
// no promise beyond the decoded bytes) and read a few bytes beyond the
// item's input.
constexpr ptrdiff_t kOverrun = 48;
// A block without raw runs reads at most 1 + 8 * 3 bytes and writes at most
// 8 * 271; with this much room on every side a block needs no test but the
// distance.
constexpr ptrdiff_t kInMargin = 48;
constexpr ptrdiff_t kOutMargin = 8 * 271 + kOverrun;
// Once the output holds this much, every distance is valid.
constexpr size_t kHistory = kLzuWindow;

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

// In place, one block brings the output at most 8 * 269 bytes nearer to the
// unread input (an item writes at most 271 bytes for the 2 it reads; a raw
// run reads more than it writes), so kOutMargin keeps every write of the
// fast path, overrun included, behind the input it has yet to read.
XOLT_INLINE bool RoomForFastBlock(const uint8_t* ip, const uint8_t* ip_end, const uint8_t* op,
                                  const uint8_t* op_end, bool in_place) {
  if (ip_end - ip < kInMargin || op_end - op < kOutMargin) return false;
  return !in_place || Addr(ip) - Addr(op) >= static_cast<uintptr_t>(kOutMargin);
}

XOLT_INLINE void Copy8(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 8); }
XOLT_INLINE void Copy16(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, 16); }
XOLT_INLINE void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// For a distance below 16, the smallest multiple of it that is 16 or more.
constexpr uint8_t kWidePeriod[16] = {0, 16, 16, 18, 16, 20, 18, 21, 16, 18, 20, 22, 24, 26, 28, 30};

// For a distance below 8, how its bytes become eight: masked to the distance
// and multiplied by a factor with a 1 at every multiple of it, whose copies
// never overlap and so never carry; and the largest multiple of it up to
// eight, the step at which the eight bytes may be stored again.
struct NearPatterns {
  uint64_t mask[8];
  uint64_t times[8];
  uint8_t step[8];
  constexpr NearPatterns() : mask{}, times{}, step{} {
    for (int distance = 1; distance < 8; ++distance) {
      mask[distance] = (uint64_t{1} << (8 * distance)) - 1;
      for (int at = 0; at < 64; at += 8 * distance) times[distance] |= uint64_t{1} << at;
      step[distance] = static_cast<uint8_t>(8 - 8 % distance);
    }
  }
};
constexpr NearPatterns kNear;

// The first 16 bytes of a match from fewer than 8 bytes back (and up to 6
// more behind them), built from the distance's bytes in a register, so that
// no load waits for a store of the same match: three stores, steps apart.
XOLT_INLINE void NearStart(uint8_t* op, size_t distance) {
  uint64_t bytes;
  std::memcpy(&bytes, op - distance, 8);  // beyond the distance: masked away
  const uint64_t pattern = (bytes & kNear.mask[distance]) * kNear.times[distance];
  const size_t step = kNear.step[distance];
  Store64(op, pattern);
  Store64(op + step, pattern);
  Store64(op + 2 * step, pattern);
}

// A match from fewer than 16 bytes back, with room for kOverrun bytes behind
// it. Its output repeats with the distance's period, so beyond its first 16
// bytes it is the same bytes as those a multiple of 16 or more back, which
// 16-byte copies take without reading a byte they have not yet written.
// Kept out of line: it is rare, and the hot loop stays small.
XOLT_NOINLINE void NearMatch(uint8_t* op, size_t distance, size_t length) {
  const uint8_t* from = op - distance;
  if constexpr (std::endian::native != std::endian::little) {
    for (size_t i = 0; i < length; ++i) op[i] = from[i];
    return;
  }
  if (distance >= 8) {
    Copy8(op, from);
    Copy8(op + 8, from + 8);
  } else {
    NearStart(op, distance);
  }
  const size_t period = kWidePeriod[distance];
  for (size_t i = 16; i < length; i += 16) Copy16(op + i, op + i - period);
}

// A match of at most 16 bytes, with room for kOverrun bytes behind it.
XOLT_INLINE void ShortMatch(uint8_t* op, size_t distance) {
  const uint8_t* from = op - distance;
  if (XOLT_LIKELY(distance >= 8)) {
    Copy8(op, from);
    Copy8(op + 8, from + 8);
  } else if constexpr (std::endian::native == std::endian::little) {
    NearStart(op, distance);
  } else {
    NearMatch(op, distance, 16);
  }
}

// A match of 16 bytes or more with room for kOverrun bytes behind it, from a
// distance that the caller has checked.
XOLT_INLINE void LongMatch(uint8_t* op, size_t distance, size_t length) {
  const uint8_t* from = op - distance;
  if (XOLT_LIKELY(distance >= 16)) {
    // Each 16-byte piece reads only bytes written before it. Most matches
    // are 64 bytes or shorter, and copying that much whatever the length is
    // cheaper than a branch that often goes the wrong way.
    Copy16(op, from);
    Copy16(op + 16, from + 16);
    Copy16(op + 32, from + 32);
    Copy16(op + 48, from + 48);
    for (size_t i = 64; i < length; i += 16) Copy16(op + i, from + i);
  } else {
    NearMatch(op, distance, length);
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

XOLT_INLINE uint32_t TopBits(int count) { return count > 0 ? ~0u << (32 - count) : 0; }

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

// The items of a control byte as the fast path walks them: 5-bit fields from
// the low end, one per token, holding the count of literals in front of it
// plus 16, and a last field with the count of literals behind the last token.
// A table keeps the walk off the control bits: a field costs one shift. The
// top byte holds the block's length behind its control byte if every token
// is a short match, which tells where the next control byte most likely is.
struct ItemTable {
  uint64_t fields[256];
  constexpr ItemTable() : fields{} {
    for (int control = 0; control < 256; ++control) {
      uint64_t packed = 0;
      int shift = 0;
      uint64_t literals = 0;
      uint64_t length = 0;
      for (int bit = 7; bit >= 0; --bit) {
        if (control >> bit & 1) {
          ++literals;
          ++length;
        } else {
          packed |= (literals | 16) << shift;
          shift += 5;
          literals = 0;
          length += 2;
        }
      }
      fields[control] = packed | literals << shift | length << 56;
    }
  }
};
constexpr ItemTable kItems;

// The block's items left after `fields`, as CheckedItems takes them.
void FieldsToBits(uint64_t fields, uint32_t& bits, int& remaining) {
  bits = 0;
  remaining = 0;
  for (;;) {
    const auto literals = static_cast<int>(fields & 15);
    bits |= TopBits(literals) >> remaining;
    remaining += literals;
    if (!(fields & 16)) return;
    ++remaining;  // the token, a 0 bit
    fields >>= 5;
  }
}

// Decodes blocks on the fast path from a control byte at c.ip, for as long as
// each new block starts below ip_go and op_go (which stand for the limits,
// the room and, while kCheckDistance, a whole history) and, in place, far
// enough from the input. Returns kBlockDone at a block boundary where the
// caller must decide, kSlow inside a block whose room a raw run used up (its
// items left in bits_io and remaining_io), or what ended the stream.
// Everything lives in locals so that nothing goes through memory in the
// loop, which runs once per token and once per block.
template <bool kCheckDistance, bool kInPlace>
XOLT_INLINE Step FastRun(Cursor& c, uint32_t& bits_io, int& remaining_io, uintptr_t ip_go,
                         uintptr_t op_go) {
  const uint8_t* ip = c.ip;
  uint8_t* op = c.op;
  uint8_t* const op_begin = c.op_begin;
  const uint8_t* const ip_end = c.ip_end;
  uint8_t* const op_end = c.op_end;
  constexpr bool in_place = kInPlace;
  uint64_t fields = kItems.fields[*ip++];
  // The next block's items, loaded early from where its control byte is: a
  // long match or a raw run moves that place and loads them again, so at the
  // block's end they are there without a test.
  const uint8_t* next = ip + (fields >> 56);
  uint64_t next_fields = kItems.fields[*next];
  Step step;
  for (;;) {
    // The literals up to the next token (or the block's end) in one copy;
    // what it copies beyond them lands in the room behind the output, where
    // the next item overwrites it.
    const uint32_t field = static_cast<uint32_t>(fields) & 31;
    fields >>= 5;
    const size_t literals = field & 15;
    Copy8(op, ip);
    ip += literals;
    op += literals;
    if (!(field & 16)) {
      if (Addr(op) >= op_go || Addr(ip) >= ip_go ||
          (in_place && Addr(ip) - Addr(op) < static_cast<uintptr_t>(kOutMargin))) {
        step = Step::kBlockDone;
        break;
      }
      fields = next_fields;
      ++ip;
      next = ip + (fields >> 56);
      next_fields = kItems.fields[*next];
      continue;
    }
    const uint32_t w = ip[0] | uint32_t{ip[1]} << 8;
    const uint32_t n = w & 15;
    const size_t distance = (w >> 4) + 1;
    if (XOLT_LIKELY(n >= 2)) {
      if (kCheckDistance && distance > static_cast<size_t>(op - op_begin)) {
        step = Step::kDamaged;
        break;
      }
      ShortMatch(op, distance);
      ip += 2;
      op += n + 1;
      continue;
    }
    if (n == 0) {
      if (XOLT_UNLIKELY(w == 0)) {
        step = Step::kEnd;  // the offset stays on the marker
        break;
      }
      if (kCheckDistance && distance > static_cast<size_t>(op - op_begin)) {
        step = Step::kDamaged;
        break;
      }
      const size_t length = size_t{ip[2]} + 16;
      LongMatch(op, distance, length);
      ip += 3;
      op += length;
      next_fields = kItems.fields[*++next];
      continue;
    }
    const ptrdiff_t count = static_cast<ptrdiff_t>(w >> 4) + 16;
    const ptrdiff_t in_left = ip_end - ip - 2;
    const ptrdiff_t out_left = op_end - op;
    if (in_left < count || out_left < count) {
      step = Step::kDamaged;
      break;
    }
    if (in_left >= count + 32 && out_left >= count + 32) {
      // Inline even for the longest runs: a run of incompressible data is
      // copied faster so than by a call, whose set-up each run would pay
      // again. In place the source lies more than 32 bytes ahead of the
      // destination (see RoomForFastBlock), which a forward copy in pieces
      // copes with as memmove does.
      for (ptrdiff_t i = 0; i < count; i += 32) {
        Copy16(op + i, ip + 2 + i);
        Copy16(op + i + 16, ip + 2 + i + 16);
      }
    } else {
      std::memmove(op, ip + 2, static_cast<size_t>(count));
    }
    ip += 2 + count;
    op += count;
    if (!RoomForFastBlock(ip, ip_end, op, op_end, in_place)) {
      step = Step::kSlow;  // the rest of this block item by item
      break;
    }
    next += count;
    next_fields = kItems.fields[*next];
  }
  c.ip = ip;
  c.op = op;
  if (step == Step::kSlow) {
    FieldsToBits(fields, bits_io, remaining_io);
  }
  return step;
}

template <bool kPart>
LzuStatus DecodeBlocks(Cursor& c, uintptr_t ip_stop, uintptr_t op_stop) {
  // Where the fast path must hand a new block back: at a limit, without the
  // room of RoomForFastBlock (in place, the distance to the input aside),
  // and while it tests distances, once the output holds a whole history.
  const uintptr_t ip_room = Addr(c.ip_end) > kInMargin ? Addr(c.ip_end) - kInMargin + 1 : 0;
  const uintptr_t op_room = Addr(c.op_end) > kOutMargin ? Addr(c.op_end) - kOutMargin + 1 : 0;
  const uintptr_t ip_go = ip_stop < ip_room ? ip_stop : ip_room;
  const uintptr_t op_go = op_stop < op_room ? op_stop : op_room;
  const uintptr_t history = Addr(c.op_begin) + kHistory;
  const uintptr_t op_go_check = history < op_go ? history : op_go;
  for (;;) {
    if constexpr (kPart) {
      if (Addr(c.op) >= op_stop || Addr(c.ip) >= ip_stop) return LzuStatus::kLimit;
    }
    if (c.ip >= c.ip_end) return LzuStatus::kDamaged;
    uint32_t bits = 0;
    int remaining = 0;
    Step step;
    if (XOLT_LIKELY(RoomForFastBlock(c.ip, c.ip_end, c.op, c.op_end, c.in_place))) {
      const bool whole_history = static_cast<size_t>(c.op - c.op_begin) >= kHistory;
      if (c.in_place) {
        step = whole_history ? FastRun<false, true>(c, bits, remaining, ip_go, op_go)
                             : FastRun<true, true>(c, bits, remaining, ip_go, op_go_check);
      } else {
        step = whole_history ? FastRun<false, false>(c, bits, remaining, ip_go, op_go)
                             : FastRun<true, false>(c, bits, remaining, ip_go, op_go_check);
      }
      if (step == Step::kSlow) step = CheckedItems(c, bits, remaining);
    } else {
      bits = uint32_t{*c.ip++} << 24;
      remaining = 8;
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
  if (DecodeBlocks<false>(c, UINTPTR_MAX, UINTPTR_MAX) != LzuStatus::kEnd) return -1;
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
  const uintptr_t ip_stop = in_limit < in_size ? Addr(in + in_limit) : UINTPTR_MAX;
  const uintptr_t op_stop = out_limit < out_size ? Addr(out + out_limit) : UINTPTR_MAX;
  const LzuStatus status = DecodeBlocks<true>(c, ip_stop, op_stop);
  *in_pos = static_cast<size_t>(c.ip - in);
  *out_pos = static_cast<size_t>(c.op - out);
  return status;
}

}  // namespace xolt
