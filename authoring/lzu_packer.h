// The LZU packer of the authoring kit. It writes what the library's decoders
// read: a 16-byte head ("#LZU", PackedSize, UnpackedSize, four zero bytes)
// followed by the packed stream, end marker included. It stands alone and
// links nothing of the library.
#ifndef XOLT_AUTHORING_LZU_PACKER_H_
#define XOLT_AUTHORING_LZU_PACKER_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace xolt::authoring {

inline constexpr size_t kLzuHeadSize = 16;
// The slack that whole unpacking in place grants: the packed bytes not yet
// read may exceed the bytes not yet written by at most this much.
inline constexpr int64_t kLzuInPlaceSlack = 65536;

// Packs data: head plus stream. Every stream it writes can be unpacked whole
// in place (InPlaceExcess stays at or below kLzuInPlaceSlack) unless the data
// is so large and incompressible that no stream can (some 128 MiB of noise
// or more: raw runs, the cheapest way to store noise, take two bytes more per
// 4,111). Data of 2 GiB or more can't be described by the head; the result
// is then empty.
std::string PackLzu(std::string_view data);

// Walks a packed stream (without its head) item by item and returns the
// largest value, at the start and after any item, of the packed bytes not yet
// read minus the unpacked bytes not yet written. Returns INT64_MAX when the
// stream is damaged (cut short, no end marker, a match before the start).
int64_t InPlaceExcess(std::string_view stream);

}  // namespace xolt::authoring

#endif  // XOLT_AUTHORING_LZU_PACKER_H_
