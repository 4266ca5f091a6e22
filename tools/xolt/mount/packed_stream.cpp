/*
 * Serves reads at any offset of a packed file by cutting the request into pieces, each decoded
 * from the nearest seek point at or before it. Read asks PieceAt for each piece: between two known
 * points, or up to a known end, it comes from the shared cache or DecodeKnown; past the last known
 * point, ExtendTo walks on and adds points. A failure goes to ForgetPoints, which either resets to
 * the start for another try or lets the read fail. Points and flags change only under mutex_,
 * while reading and decoding run outside it, so cache_id_ tells a thread whether its points were
 * replaced meanwhile.
 */
#include "mount/packed_stream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "src/fileio/lzu_seek.h"

namespace xolt::cli {
namespace {

constexpr size_t kHistory = kLzuHistory;
constexpr size_t kBlockIn = kLzuBlockMaxInput;

// The counter is shared by all streams of the process, so neither two streams nor two point sets
// of one stream use the same cache key.
uint64_t NewCacheId() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

// The packed bytes of a piece, in a buffer of the pool.
struct PackedInput {
  PieceBuffer buffer;
  const uint8_t* data = nullptr;
  size_t size = 0;
};
// A short read still succeeds, with the smaller size in `size`; callers decide whether that is
// enough. Seek points count from behind the head, hence the added head size.
bool ReadPacked(const StoredReader& read, uint32_t packed_offset, size_t count, PackedInput* in) {
  in->buffer = PieceBuffer::Take(count);
  if (!in->buffer) return false;
  const int64_t got = read(reinterpret_cast<char*>(in->buffer.get()), count,
                           static_cast<int64_t>(kLzuHeadSize) + packed_offset);
  if (got < 0) return false;
  in->data = in->buffer.get();
  in->size = static_cast<size_t>(got);
  return true;
}

// A new piece with history in front, for the library's decoder to decode
// into; null when memory is short.
std::shared_ptr<DecodedPiece> PieceAfter(const std::string& history, size_t out_limit) {
  auto piece = std::make_shared<DecodedPiece>();
  // History and output lie in one buffer, so a match reaching back before the piece finds its
  // bytes directly in front of the output.
  piece->buffer = PieceBuffer::Take(history.size() + out_limit + kLzuSeekOutRoom);
  if (!piece->buffer) return nullptr;
  std::memcpy(piece->buffer.get(), history.data(), history.size());
  piece->begin = history.size();
  return piece;
}

}  // namespace

PackedStream::PackedStream(StoredReader read_stored, uint32_t packed_size, uint32_t unpacked_size,
                           DecodedCache* cache)
    : read_stored_(std::move(read_stored)),
      packed_(packed_size),
      unpacked_(unpacked_size),
      cache_(cache),
      points_{SeekPoint{}},
      cache_id_(NewCacheId()) {}

bool PackedStream::Adopt(std::vector<SeekPoint> points, bool complete) {
  if (points.empty() || points[0].unpacked != 0 || points[0].packed != 0) return false;
  for (size_t i = 0; i < points.size(); ++i) {
    const SeekPoint& p = points[i];
    // There can't be more history than output before the point: one at offset 100 has at most 100
    // bytes.
    if (p.history.size() > kHistory || p.history.size() > p.unpacked) return false;
    if (p.unpacked > unpacked_ || p.packed >= packed_) return false;
    const bool last = i + 1 == points.size();
    if (!last || complete) {
      // When the next offset is lower, the unsigned difference wraps to a huge span and is refused
      // here; equal offsets give 0 and are caught by the ascending check below. The open span
      // behind the last point of an incomplete set isn't measured, because ExtendTo will divide
      // it.
      const uint32_t next = last ? unpacked_ : points[i + 1].unpacked;
      if (next - p.unpacked > kLongestSpan) return false;
    }
    if (i + 1 < points.size() &&
        (points[i + 1].unpacked <= p.unpacked || points[i + 1].packed <= p.packed)) {
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  points_ = std::move(points);
  complete_ = complete;
  trusted_ = false;
  adopted_ = true;
  grown_ = false;
  // Pieces cached under the old id may start at the same offsets but end elsewhere, so they must
  // not be found with the new points.
  cache_id_ = NewCacheId();
  return true;
}

std::optional<PackedStream::Made> PackedStream::MadePoints() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // A small file walked in one piece has a single point but is complete, so it is returned; a
  // fresh stream with only its start is not.
  if ((adopted_ && !grown_) || (points_.size() < 2 && !complete_)) return std::nullopt;
  return Made{points_, complete_};
}

int64_t PackedStream::Read(char* out, size_t count, int64_t offset) {
  if (offset < 0) return -1;
  if (offset >= unpacked_) return 0;
  // With 1000 unpacked bytes, a read of 4096 at 900 is cut to 100.
  count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), unpacked_ - offset));
  size_t done = 0;
  while (done < count) {
    const auto at = static_cast<uint32_t>(offset + static_cast<int64_t>(done));
    Piece piece;
    Outcome outcome = Outcome::kRetry;
    // A retry follows points another thread just replaced or extended; the
    // number of rounds is bounded because each one forgets or adds points.
    for (int round = 0; round < 64 && outcome == Outcome::kRetry; ++round) {
      outcome = PieceAt(at, &piece);
    }
    // A failure in a later piece fails the whole read, even when earlier pieces were already
    // copied to `out`.
    if (outcome != Outcome::kPiece) return -1;
    const size_t inside = at - piece.start;
    if (inside >= piece.bytes->size()) return -1;
    const size_t take = std::min(count - done, piece.bytes->size() - inside);
    std::memcpy(out + done, piece.bytes->data() + inside, take);
    done += take;
  }
  return static_cast<int64_t>(done);
}

PackedStream::Outcome PackedStream::PieceAt(uint32_t at, Piece* piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Finds the first point behind `at` and steps back one. With points at 0, 262144 and 524288,
  // offset 300000 gives next = 2 and i = 1. The point at 0 is always there, so i can't go below
  // zero.
  const auto next = std::upper_bound(points_.begin(), points_.end(), at,
                                     [](uint32_t u, const SeekPoint& p) { return u < p.unpacked; });
  const size_t i = static_cast<size_t>(next - points_.begin()) - 1;
  const uint64_t id = cache_id_;
  if (i + 1 == points_.size() && !complete_) {
    lock.unlock();
    const Outcome outcome = ExtendTo(at, piece);
    if (outcome != Outcome::kFailed) return outcome;
  } else {
    // Copied, since points_ may be replaced or reallocated as soon as the lock is released.
    const SeekPoint from = points_[i];
    const bool last = i + 1 == points_.size();
    const uint32_t end_unpacked = last ? unpacked_ : points_[i + 1].unpacked;
    const uint32_t end_packed = last ? packed_ : points_[i + 1].packed;
    lock.unlock();
    piece->start = from.unpacked;
    piece->bytes = cache_->Get({id, from.unpacked},
                               [&] { return DecodeKnown(from, end_unpacked, end_packed, last); });
    if (piece->bytes) return Outcome::kPiece;
  }
  return ForgetPoints(id) ? Outcome::kRetry : Outcome::kFailed;
}

DecodedCache::Bytes PackedStream::DecodeKnown(const SeekPoint& from, uint32_t end_unpacked,
                                              uint32_t end_packed, bool last) const {
  const size_t span = end_unpacked - from.unpacked;
  PackedInput in;
  if (!ReadPacked(read_stored_, from.packed, end_packed - from.packed, &in)) return nullptr;
  // Both ends of the piece are known here, so fewer bytes than asked for mean failure, unlike in
  // ExtendTo, which can work with a shorter input.
  if (in.size != end_packed - from.packed) return nullptr;
  std::shared_ptr<DecodedPiece> piece = PieceAfter(from.history, last ? span + 1 : span);
  if (!piece || !UnpackLzuSpan(in.data, in.size, piece->buffer.get(), piece->buffer.capacity(),
                               from.history.size(), span, last)) {
    return nullptr;
  }
  piece->length = span;
  return piece;
}

PackedStream::Outcome PackedStream::ExtendTo(uint32_t at, Piece* piece) {
  // Held for the whole walk, while mutex_ is taken only briefly inside it, so reads between known
  // points go on meanwhile. Take the two in this order only.
  std::lock_guard<std::mutex> walking(extend_mutex_);
  for (;;) {
    SeekPoint from;
    uint64_t id = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Another walker may have passed `at`, or replaced the points.
      if (complete_ || at < points_.back().unpacked) return Outcome::kRetry;
      from = points_.back();
      id = cache_id_;
    }
    const uint32_t left = unpacked_ - from.unpacked;
    // Short of the end, stop at the first block boundary after kSeekSpan
    // bytes; near it, decode on to the end marker (and notice output that
    // runs past the size the head gives).
    const size_t out_limit = left > kSeekSpan ? kSeekSpan : size_t{left} + 1;
    const size_t packed_left = packed_ - from.packed;
    // Eight literals take nine bytes, so this covers out_limit and a block.
    const size_t want = std::min(packed_left, out_limit + out_limit / 8 + 2 * kBlockIn);
    PackedInput in;
    if (!ReadPacked(read_stored_, from.packed, want, &in)) return Outcome::kFailed;
    // Input cut short of the stream's end: leave a whole block's room.
    const size_t in_limit = in.size == packed_left ? in.size
                            : in.size > kBlockIn   ? in.size - kBlockIn
                                                   : 0;
    std::shared_ptr<DecodedPiece> piece_made = PieceAfter(from.history, out_limit);
    if (!piece_made) return Outcome::kFailed;
    const LzuSpan d = UnpackLzuFrom(in.data, in.size, in_limit, piece_made->buffer.get(),
                                    piece_made->buffer.capacity(), from.history.size(), out_limit);
    if (d.status == LzuStatus::kDamaged) return Outcome::kFailed;
    piece_made->length = d.produced;
    const size_t produced = d.produced;
    const bool ended = d.status == LzuStatus::kEnd;
    // Refuses output longer than the head promises, an end marker that comes too early, and a step
    // without progress, which would repeat from the same point forever.
    if (produced > left || (ended && produced != left) || (!ended && produced == 0)) {
      return Outcome::kFailed;
    }
    DecodedCache::Bytes bytes = piece_made;
    SeekPoint point;
    if (!ended) {
      point.unpacked = from.unpacked + static_cast<uint32_t>(produced);
      point.packed = from.packed + static_cast<uint32_t>(d.in_used);
      // The history runs on from the one this piece was decoded behind.
      const size_t end = piece_made->begin + produced;
      // `end` counts the old history too, so a piece shorter than kHistory still hands on a full
      // history when enough output lies before it.
      const size_t keep = std::min(kHistory, end);
      point.history.assign(reinterpret_cast<const char*>(piece_made->buffer.get()) + end - keep,
                           keep);
      // No end marker was seen yet, so packed bytes must remain behind the new point.
      if (point.packed >= packed_) return Outcome::kFailed;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The points were replaced while this piece was decoded, so it must not be added to the new
      // set. With the id unchanged and extend_mutex_ held, `from` is still the last point and the
      // push keeps the order.
      if (cache_id_ != id) return Outcome::kRetry;
      grown_ = true;
      if (ended) {
        complete_ = true;
        walk_ended_ = true;
      } else {
        points_.push_back(std::move(point));
      }
    }
    cache_->Put({id, from.unpacked}, bytes);
    // Otherwise the walk goes on from the point just added: from a fresh start, offset 600000
    // takes about three rounds, and the pieces passed on the way stay available through the cache.
    // At the end, `at` is always inside, as Read keeps it below unpacked_.
    if (ended || at < from.unpacked + produced) {
      piece->bytes = std::move(bytes);
      piece->start = from.unpacked;
      return Outcome::kPiece;
    }
  }
}

bool PackedStream::ForgetPoints(uint64_t failed_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (cache_id_ != failed_id) return true;  // replaced meanwhile: try the new ones
  // These points already came from decoding from the start, so starting over would only repeat the
  // failure.
  if (trusted_) return false;
  points_ = {SeekPoint{}};
  complete_ = false;
  // The lone start point counts as our own, so a second failure ends the retries unless other
  // points are adopted in between.
  trusted_ = true;
  adopted_ = grown_ = false;
  cache_id_ = NewCacheId();
  return true;
}

}  // namespace xolt::cli
