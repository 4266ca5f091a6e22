// Resumable LZU decoding with limits drawn from the input, of arbitrary
// streams and of the rest of the input packed by the authoring kit's packer
// and by a plain greedy one: it stays inside its buffers, always makes
// progress, and its pieces add up to what the whole decoder and the
// item-by-item yardstick decode, or stop at the same damage.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "authoring/lzu_packer.h"
#include "bench/greedy_packer.h"
#include "fileio/lzu.h"
#include "lzu_reference.h"

namespace {

void CheckPieces(const std::vector<uint8_t>& in, size_t out_size, uint32_t step_in,
                 uint32_t step_out) {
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
  // The yardstick in a buffer of the same size: the same bytes, and the same
  // place of the damage, since the pieces stop before the bad item.
  std::vector<uint8_t> want(out_size);
  size_t produced = 0;
  const int64_t ref =
      xolt::fuzz::ReferenceUnpack(in.data(), in.size(), want.data(), out_size, &produced);
  if ((ref >= 0) != (status == xolt::LzuStatus::kEnd) || out_pos != produced ||
      (out_pos > 0 && std::memcmp(out.data(), want.data(), out_pos) != 0)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4 || size > (1 << 20)) return 0;
  const size_t out_size = (size_t{data[0]} | size_t{data[1]} << 8) * 4;
  const uint32_t step_in = 1 + data[2] * 97u;
  const uint32_t step_out = 1 + data[3] * 131u;
  const std::vector<uint8_t> in(data + 4, data + size);
  CheckPieces(in, out_size, step_in, step_out);
  // The rest of the input as content, packed by each packer, into a window
  // with the room behind its end that a stream's window has.
  const std::string_view content(reinterpret_cast<const char*>(data) + 4, size - 4);
  for (const std::string& packed :
       {xolt::authoring::PackLzu(content), xolt::bench::PackLzuGreedy(content)}) {
    if (packed.size() < 16) std::abort();
    CheckPieces(std::vector<uint8_t>(packed.begin() + 16, packed.end()),
                content.size() + xolt::kLzuBlockMaxOutput, step_in, step_out);
  }
  return 0;
}
