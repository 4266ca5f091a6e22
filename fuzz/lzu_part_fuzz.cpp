// Resumable LZU decoding of arbitrary streams with limits drawn from the
// input: it stays inside its buffers, always makes progress, and where the
// whole decoder succeeds the pieces add up to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fileio/lzu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1 << 20)) return 0;
  const size_t out_size = (size_t{data[0]} | size_t{data[1]} << 8) * 4;
  const uint32_t step_in = 1 + data[2] * 97u;
  const uint32_t step_out = 1 + data[3] * 131u;
  const std::vector<uint8_t> in(data + 4, data + size);

  std::vector<uint8_t> whole(out_size);
  const int64_t got = xolt::UnpackLzu(in.data(), in.size(), whole.data(), whole.size());

  std::vector<uint8_t> out(out_size);
  size_t in_pos = 0, out_pos = 0;
  xolt::LzuStatus status = xolt::LzuStatus::kLimit;
  for (int rounds = 0; status == xolt::LzuStatus::kLimit; ++rounds) {
    const size_t before_in = in_pos, before_out = out_pos;
    status = xolt::UnpackLzuPart(in.data(), in.size(), &in_pos, out.data(), out.size(), &out_pos,
                                 in_pos + step_in, out_pos + step_out);
    if (in_pos > in.size() || out_pos > out.size()) std::abort();
    if (status == xolt::LzuStatus::kLimit && in_pos == before_in && out_pos == before_out) {
      std::abort();  // a limit ahead of both offsets must let a block through
    }
    if (rounds > (1 << 22)) std::abort();
  }
  if (got >= 0) {
    if (status != xolt::LzuStatus::kEnd || static_cast<int64_t>(out_pos) != got ||
        (out_pos > 0 && std::memcmp(out.data(), whole.data(), out_pos) != 0)) {
      std::abort();
    }
  }
  return 0;
}
