// The LZU packer of the authoring kit. It writes what the library's decoders
// read: a 16-byte head ("#LZU", PackedSize, UnpackedSize, four zero bytes)
// followed by the packed stream, end marker included. It stands alone and
// links nothing of the library.
#ifndef XOLT_AUTHORING_LZU_PACKER_H_
#define XOLT_AUTHORING_LZU_PACKER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/seek_index.h"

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

// The restart points xolt pack makes: any read of a packed file then costs at
// most this much decoding. Our choice: 128 KiB, where a first read anywhere
// in a file of a fresh mount costs about as much as a block of a compressed
// image; the matches the points cut off cost well under 1 % of the pack.
inline constexpr uint32_t kRestartInterval = 128u << 10;
// Pieces shorter than this can't end on a block boundary with their own bytes.
inline constexpr uint32_t kMinRestartInterval = 64;

struct PackOptions {
  // 0: none. Otherwise a restart point every this many bytes of input (at
  // least kMinRestartInterval): a new block starts there and no match reaches
  // back before it.
  uint32_t restart_interval = 0;
};
// As above; *points (when not null) receives the restart points, the first
// always {0, 0}.
std::string PackLzu(std::string_view data, const PackOptions& options,
                    std::vector<RestartPoint>* points);

// The pieces PackLzu is made of, for packers that stream a large file: the
// stream of the bytes from one restart point to the next (or to the end, for
// the last piece, which then carries the end marker), decodable with an empty
// history. Packed streams of a file's pieces, in order, behind
// LzuHead(their total size, the file's size), are that file packed. A piece
// other than the last must hold at least kMinRestartInterval bytes (else the
// result is empty).
std::string PackLzuPiece(std::string_view piece, bool last);
std::string LzuHead(uint32_t packed_size, uint32_t unpacked_size);
// Whether stream, decoded from an empty history, gives exactly piece, with
// every length and distance checked: ending in the end marker when last, in a
// whole block otherwise.
bool LzuPieceDecodesTo(std::string_view stream, std::string_view piece, bool last);

// Walks a packed stream (without its head) item by item and returns the
// largest value, at the start and after any item, of the packed bytes not yet
// read minus the unpacked bytes not yet written. Returns INT64_MAX when the
// stream is damaged (cut short, no end marker, a match before the start).
int64_t InPlaceExcess(std::string_view stream);

}  // namespace xolt::authoring

#endif  // XOLT_AUTHORING_LZU_PACKER_H_
