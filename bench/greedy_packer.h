// A plain greedy LZU packer, written as a tool other than our authoring kit
// would pack: the first match that one hash probe finds is taken as it comes,
// with no lazy step and no policy on which items the decoder likes. Its
// streams use every item and length the format allows (literals in blocks,
// short matches of 3 to 16 bytes, long ones of 16 to 271, raw runs of 16 to
// 4,111 bytes, distances 1 to 4,096), so the decoder is measured and fuzzed
// on streams it was not tuned for. Benchmarks and fuzz targets only; no
// product links it.
#ifndef XOLT_BENCH_GREEDY_PACKER_H_
#define XOLT_BENCH_GREEDY_PACKER_H_

#include <string>
#include <string_view>

namespace xolt::bench {

// Packs data as the authoring kit's PackLzu lays a file out: the 16-byte
// head ("#LZU", PackedSize, UnpackedSize, four zero bytes) and the stream,
// end marker included. Every stream it writes can be unpacked whole in place
// for data below some 128 MiB; data of 2 GiB or more gives an empty result.
std::string PackLzuGreedy(std::string_view data);

}  // namespace xolt::bench

#endif  // XOLT_BENCH_GREEDY_PACKER_H_
