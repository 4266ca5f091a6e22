// Whole LZU unpacking of arbitrary streams, into an exact-size buffer and in
// place, plus a round trip through the authoring kit's packer and through a
// plain greedy one that uses every item and length the format allows: the
// decoder stays inside its buffers, agrees with the item-by-item yardstick
// (with room to spare, so that the fast path runs, and without), and packed
// data comes back unchanged, in place and apart.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "authoring/lzu_packer.h"
#include "bench/greedy_packer.h"
#include "fileio/lzu.h"
#include "lzu_reference.h"

namespace {

// A packer's file of data: the yardstick gives data back, and so does the
// decoder apart and in place, as the open unpacks it.
void CheckRoundTrip(const std::string& packed, const uint8_t* data, size_t size) {
  if (packed.size() < 16) std::abort();
  const auto* stream = reinterpret_cast<const uint8_t*>(packed.data()) + 16;
  const size_t packed_size = packed.size() - 16;
  if (xolt::authoring::InPlaceExcess(std::string_view(packed).substr(16)) > 65536) std::abort();
  std::vector<uint8_t> want(size);
  if (xolt::fuzz::ReferenceUnpack(stream, packed_size, want.data(), size) !=
          static_cast<int64_t>(size) ||
      std::memcmp(want.data(), data, size) != 0) {
    std::abort();
  }
  std::vector<uint8_t> apart(size);
  if (xolt::UnpackLzu(stream, packed_size, apart.data(), size) != static_cast<int64_t>(size) ||
      std::memcmp(apart.data(), data, size) != 0) {
    std::abort();
  }
  std::vector<uint8_t> round(size + 65536);
  std::memcpy(round.data() + round.size() - packed_size, stream, packed_size);
  const int64_t back =
      xolt::UnpackLzu(round.data() + round.size() - packed_size, packed_size, round.data(), size);
  if (back != static_cast<int64_t>(size) || std::memcmp(round.data(), data, size) != 0) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > (1 << 20)) return 0;
  const size_t out_size = (size_t{data[0]} | size_t{data[1]} << 8) * 4;
  const uint8_t* stream = data + 2;
  const size_t stream_size = size - 2;

  // Separate buffers of exactly the sizes given.
  std::vector<uint8_t> in(stream, stream + stream_size);
  std::vector<uint8_t> out(out_size);
  const int64_t got = xolt::UnpackLzu(in.data(), in.size(), out.data(), out.size());
  if (got > static_cast<int64_t>(out_size)) std::abort();
  std::vector<uint8_t> want(out_size);
  const int64_t ref = xolt::fuzz::ReferenceUnpack(stream, stream_size, want.data(), out_size);
  if (got != ref || (got > 0 && std::memcmp(out.data(), want.data(), static_cast<size_t>(got)))) {
    std::abort();
  }
  // The same stream with room behind both buffers: the fast path takes the
  // blocks that the exact sizes leave to the careful one.
  {
    std::vector<uint8_t> roomy_in(stream_size + 64);
    std::memcpy(roomy_in.data(), stream, stream_size);
    std::vector<uint8_t> roomy_out(out_size + 4096);
    std::vector<uint8_t> roomy_want(roomy_out.size());
    const int64_t a =
        xolt::UnpackLzu(roomy_in.data(), roomy_in.size(), roomy_out.data(), roomy_out.size());
    const int64_t b = xolt::fuzz::ReferenceUnpack(roomy_in.data(), roomy_in.size(),
                                                  roomy_want.data(), roomy_want.size());
    if (a != b ||
        (a > 0 && std::memcmp(roomy_out.data(), roomy_want.data(), static_cast<size_t>(a)) != 0)) {
      std::abort();
    }
  }

  // In place, as the open does it: the output either agrees or is refused.
  const size_t need = out_size + 65536;
  if (stream_size <= need) {
    std::vector<uint8_t> buffer(need);
    uint8_t* packed = buffer.data() + need - stream_size;
    std::memcpy(packed, stream, stream_size);
    const int64_t in_place = xolt::UnpackLzu(packed, stream_size, buffer.data(), out_size);
    const bool differs = in_place != got || (got > 0 && std::memcmp(buffer.data(), out.data(),
                                                                    static_cast<size_t>(got)) != 0);
    if (in_place >= 0 && differs) {
      std::abort();
    }
  }

  // Round trips: the input as content.
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  CheckRoundTrip(xolt::authoring::PackLzu(content), data, size);
  CheckRoundTrip(xolt::bench::PackLzuGreedy(content), data, size);
  return 0;
}
