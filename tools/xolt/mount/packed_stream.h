// Random access into one LZU-packed file for the mount. The stream is cut
// into pieces at seek points; a read decodes only the piece it falls in (a
// bounded stretch) and keeps it in the shared cache of decoded bytes. Seek
// points come from the restart points the file was packed with, from an
// earlier mount, or are made here on the first pass through the file.
#ifndef XOLT_TOOLS_XOLT_MOUNT_PACKED_STREAM_H_
#define XOLT_TOOLS_XOLT_MOUNT_PACKED_STREAM_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mount/decoded_cache.h"

namespace xolt::cli {

// A place where decoding may start: a block's first byte in the packed
// stream, with the output in front of it that matches may reach back into.
struct SeekPoint {
  uint32_t unpacked = 0;  // offset in the unpacked file
  uint32_t packed = 0;    // offset in the packed stream, counted behind the 16-byte head
  std::string history;    // the up to 4 KiB of output before `unpacked`; empty at a restart point
};

// Reads count stored bytes of the file (head included) from offset; returns
// how many were read (fewer only at the end of what is stored) or -1.
using StoredReader = std::function<int64_t(char* out, size_t count, int64_t offset)>;

// The mount makes a seek point every this many bytes of output. Our choice:
// a read then decodes at most this much, and the points cost 4 KiB of
// history each, under 2 % of the file.
inline constexpr uint32_t kSeekSpan = 256 << 10;
// Seek points handed in further apart than this are not used: a read must
// never cost more than a few MiB of decoding.
inline constexpr uint32_t kLongestSpan = 4 << 20;

class PackedStream {
 public:
  PackedStream(StoredReader read_stored, uint32_t packed_size, uint32_t unpacked_size,
               DecodedCache* cache);
  PackedStream(const PackedStream&) = delete;
  PackedStream& operator=(const PackedStream&) = delete;

  // Seek points from outside (the packer's restart points, or points kept by
  // an earlier mount); complete when they reach to the end of the stream,
  // else the stream walks on from the last one. They are trusted only as far
  // as they line up: a piece that fails to decode from them makes the stream
  // forget them all and decode from its start. false (and nothing taken)
  // when they are not well-formed: first {0, 0}, both offsets ascending
  // inside the sizes, spans of at most kLongestSpan, histories of at most 4 KiB.
  bool Adopt(std::vector<SeekPoint> points, bool complete);

  // Copies up to count bytes from offset: the count (0 at or past the end),
  // or -1 when the packed data is damaged there.
  int64_t Read(char* out, size_t count, int64_t offset);

  // The seek points this mount made, decoding from the start, worth keeping
  // for the next mount, and whether they reach the end; nullopt when it made
  // none beyond the start, or adopted them all.
  struct Made {
    std::vector<SeekPoint> points;
    bool complete = false;
  };
  std::optional<Made> MadePoints() const;
  // true exactly once after this mount's walk through the stream reached its
  // end: the caller keeps the points then.
  bool WalkedToTheEnd() { return walk_ended_.exchange(false); }
  // true exactly once: the caller reports damage once per file.
  bool FirstDamage() { return !damage_reported_.exchange(true); }

  uint32_t unpacked_size() const { return unpacked_; }

 private:
  struct Piece {
    DecodedCache::Bytes bytes;
    uint32_t start = 0;
  };
  enum class Outcome { kPiece, kRetry, kFailed };

  Outcome PieceAt(uint32_t at, Piece* piece);
  Outcome ExtendTo(uint32_t at, Piece* piece);
  DecodedCache::Bytes DecodeKnown(const SeekPoint& from, uint32_t end_unpacked, uint32_t end_packed,
                                  bool last) const;
  // Forgets points that failed; false when they were our own (the data is damaged).
  bool ForgetPoints(uint64_t failed_id);

  const StoredReader read_stored_;
  const uint32_t packed_;
  const uint32_t unpacked_;
  DecodedCache* const cache_;

  mutable std::mutex mutex_;  // guards everything below
  std::vector<SeekPoint> points_;
  bool complete_ = false;  // points_ cover the whole stream
  bool trusted_ = true;    // points_ were made by this mount, decoding from the start
  bool adopted_ = false;
  bool grown_ = false;       // walked on past adopted points
  uint64_t cache_id_;        // a new one whenever points_ are replaced
  std::mutex extend_mutex_;  // one thread at a time walks past the last point
  std::atomic<bool> damage_reported_{false};
  std::atomic<bool> walk_ended_{false};
};

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_MOUNT_PACKED_STREAM_H_
