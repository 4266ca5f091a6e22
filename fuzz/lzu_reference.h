// The LZU format item by item with every test, as a yardstick for the fast
// decoders: whole unpacking into a buffer apart from its input.
#ifndef XOLT_FUZZ_LZU_REFERENCE_H_
#define XOLT_FUZZ_LZU_REFERENCE_H_

#include <cstddef>
#include <cstdint>

namespace xolt::fuzz {

// The number of bytes written, or -1 for damage; *produced (when given) is
// the number of bytes decoded either way: the items before a bad one.
inline int64_t ReferenceUnpack(const uint8_t* in, size_t in_size, uint8_t* out, size_t out_size,
                               size_t* produced = nullptr) {
  size_t ip = 0, op = 0, run_start = 0;
  const auto damaged = [&] {
    if (produced) *produced = op;
    return int64_t{-1};
  };
  for (;;) {
    if (ip >= in_size) return damaged();
    const uint8_t control = in[ip++];
    for (int bit = 7; bit >= 0; --bit) {
      if (control >> bit & 1) {
        // A run of literals is decoded or refused as a whole, as the fast
        // decoders do, so damage inside one leaves the output before it.
        if (bit == 7 || !(control >> (bit + 1) & 1)) run_start = op;
        if (ip >= in_size || op >= out_size) {
          op = run_start;
          return damaged();
        }
        out[op++] = in[ip++];
        continue;
      }
      if (in_size - ip < 2) return damaged();
      const uint32_t w = in[ip] | uint32_t{in[ip + 1]} << 8;
      if (w == 0) {
        if (produced) *produced = op;
        return static_cast<int64_t>(op);
      }
      const uint32_t n = w & 15;
      if (n == 1) {
        const size_t count = (w >> 4) + 16;
        if (in_size - ip - 2 < count || out_size - op < count) return damaged();
        for (size_t i = 0; i < count; ++i) out[op + i] = in[ip + 2 + i];
        ip += 2 + count;
        op += count;
        continue;
      }
      if (n == 0 && in_size - ip < 3) return damaged();
      const size_t length = n == 0 ? in[ip + 2] + 16u : n + 1u;
      const size_t distance = (w >> 4) + 1;
      if (distance > op || out_size - op < length) return damaged();
      for (size_t i = 0; i < length; ++i, ++op) out[op] = out[op - distance];
      ip += n == 0 ? 3 : 2;
    }
  }
}

}  // namespace xolt::fuzz

#endif  // XOLT_FUZZ_LZU_REFERENCE_H_
