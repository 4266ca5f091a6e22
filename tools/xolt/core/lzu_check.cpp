#include "core/lzu_check.h"

#include <algorithm>
#include <cstdint>

#include "core/session.h"

namespace xolt::cli {
namespace {

// The in-place unpacking places the packed bytes at the end of a buffer of
// UnpackedSize + 65,536 bytes; the output must never overtake the input.
constexpr int64_t kInPlaceSlack = 65536;

// A match reaches at most this far back: the output kept behind the bytes
// handed on.
constexpr size_t kHistory = 4096;
// Output and input are handled in pieces of this size.
constexpr size_t kPiece = 64 << 10;

// The packed stream, read forward a piece at a time.
class Input {
 public:
  Input(const StoredBytes& read, uint64_t size) : read_(read), size_(size) {}
  uint64_t at() const { return at_; }
  bool failed() const { return failed_; }
  // Whether count more bytes lie inside the stream (and could be read).
  bool Has(size_t count) { return at_ + count <= size_ && Fill(count); }
  uint8_t Byte() { return static_cast<uint8_t>(buffer_[at_++ - start_]); }
  std::string_view Take(size_t count) {
    const std::string_view out(buffer_.data() + (at_ - start_), count);
    at_ += count;
    return out;
  }

 private:
  bool Fill(size_t count) {
    if (at_ + count <= start_ + buffer_.size()) return true;
    buffer_.erase(0, static_cast<size_t>(at_ - start_));
    start_ = at_;
    const uint64_t end = std::min<uint64_t>(size_, start_ + std::max(kPiece, count));
    const size_t have = buffer_.size();
    buffer_.resize(static_cast<size_t>(end - start_));
    // The stream begins behind the 16-byte head.
    if (!read_(16 + start_ + have, buffer_.size() - have, buffer_.data() + have)) {
      buffer_.resize(have);
      failed_ = true;
      return false;
    }
    return true;
  }

  const StoredBytes& read_;
  const uint64_t size_;
  std::string buffer_;  // the stream's bytes from start_
  uint64_t start_ = 0;
  uint64_t at_ = 0;
  bool failed_ = false;
};

// The output: its last kHistory bytes kept for matches, the rest handed on.
class Output {
 public:
  explicit Output(const DecodedSink& sink) : sink_(sink) { window_.reserve(2 * kPiece); }
  uint64_t size() const { return dropped_ + window_.size(); }
  void Add(char c) { window_ += c; }
  void Add(std::string_view bytes) { window_.append(bytes); }
  // distance is at most size() and kHistory.
  char Back(size_t distance) const { return window_[window_.size() - distance]; }
  void Flush(bool all) {
    if (!all && window_.size() < kPiece + kHistory) return;
    if (sink_ && window_.size() > handed_) {
      sink_(std::string_view(window_).substr(handed_));
    }
    const size_t drop = window_.size() > kHistory ? window_.size() - kHistory : 0;
    window_.erase(0, drop);
    dropped_ += drop;
    handed_ = window_.size();
  }

 private:
  const DecodedSink& sink_;
  std::string window_;
  uint64_t dropped_ = 0;  // output bytes before window_
  size_t handed_ = 0;     // bytes of window_ handed on
};

}  // namespace

std::vector<std::string> CheckLzu(const StoredBytes& read, uint64_t stored_size,
                                  const DecodedSink& sink) {
  std::vector<std::string> problems;
  char head_bytes[16];
  if (stored_size < 16 || !read(0, 16, head_bytes)) return {"not an LZU file"};
  const std::optional<LzuHead> head = ParseLzuHead(std::string_view(head_bytes, 16));
  if (!head) return {"not an LZU file"};
  if (head->unpacked_size < 0) return {"UnpackedSize is negative"};
  if (head->packed_size < 0) return {"PackedSize is negative"};
  const uint64_t all = stored_size - 16;
  if (static_cast<uint64_t>(head->packed_size) > all) {
    problems.push_back("PackedSize " + std::to_string(head->packed_size) + " runs past the " +
                       std::to_string(all) + " stored bytes behind the head");
  } else if (static_cast<uint64_t>(head->packed_size) < all) {
    problems.push_back(std::to_string(all - static_cast<uint64_t>(head->packed_size)) +
                       " stored bytes follow the packed stream");
  }
  const uint64_t in_size = std::min<uint64_t>(all, static_cast<uint64_t>(head->packed_size));
  Input in(read, in_size);
  Output out(sink);
  const auto want = static_cast<uint64_t>(head->unpacked_size);
  const auto packed = static_cast<int64_t>(head->packed_size);
  bool ended = false;
  bool in_place_ok = true;
  auto check_in_place = [&]() {
    // Unconsumed packed bytes may exceed the bytes still to produce by at
    // most the slack, or the writing reaches bytes not read yet.
    const int64_t left_in = packed - static_cast<int64_t>(in.at());
    const int64_t left_out = static_cast<int64_t>(want) - static_cast<int64_t>(out.size());
    if (left_in - left_out > kInPlaceSlack) in_place_ok = false;
  };
  auto fail = [&](const std::string& text) {
    problems.push_back((in.failed() ? std::string("the stored bytes can't be read") : text) +
                       " at packed byte " + std::to_string(in.at()) + ", output byte " +
                       std::to_string(out.size()));
  };
  check_in_place();
  bool bad = false;
  while (!ended && !bad) {
    out.Flush(false);
    if (!in.Has(1)) {
      fail("the stream ends without an end marker");
      break;
    }
    const uint8_t control = in.Byte();
    for (int bit = 7; bit >= 0 && !ended && !bad; --bit) {
      if (out.size() > want) {
        fail("the output runs past UnpackedSize");
        bad = true;
        break;
      }
      if (control >> bit & 1) {
        if (!in.Has(1)) {
          fail("a literal runs past the stream");
          bad = true;
          break;
        }
        out.Add(static_cast<char>(in.Byte()));
      } else {
        if (!in.Has(2)) {
          fail("a token runs past the stream");
          bad = true;
          break;
        }
        const uint32_t low = in.Byte();
        const uint32_t w = low | uint32_t{in.Byte()} << 8;
        const uint32_t n = w & 15;
        const uint32_t d = w >> 4;
        if (w == 0) {
          ended = true;
          break;
        }
        if (n == 1) {
          const size_t length = d + 16;
          if (!in.Has(length)) {
            fail("a raw run runs past the stream");
            bad = true;
            break;
          }
          out.Add(in.Take(length));
        } else {
          size_t length = n + 1;
          if (n == 0) {
            if (!in.Has(1)) {
              fail("a long match runs past the stream");
              bad = true;
              break;
            }
            length = in.Byte() + 16u;
          }
          const size_t distance = d + 1;
          if (distance > out.size()) {
            fail("a match reaches " + std::to_string(distance) + " bytes back, before the start");
            bad = true;
            break;
          }
          for (size_t k = 0; k < length; ++k) out.Add(out.Back(distance));
        }
      }
      check_in_place();
    }
  }
  if (!bad && ended) {
    if (out.size() != want) {
      problems.push_back("decodes to " + std::to_string(out.size()) + " bytes, UnpackedSize says " +
                         std::to_string(want));
    } else if (in.at() != in_size && static_cast<uint64_t>(head->packed_size) <= all) {
      problems.push_back("the end marker comes after " + std::to_string(in.at()) +
                         " packed bytes, PackedSize says " + std::to_string(head->packed_size));
    }
    if (!in_place_ok) {
      problems.push_back("can't be unpacked in place: the output would overtake the input");
    }
  }
  out.Flush(true);
  return problems;
}

std::optional<bool> IsPackedStream(const StoredBytes& read, uint64_t size) {
  char tag[4];
  if (size < 16) return false;
  if (!read(0, sizeof tag, tag)) return std::nullopt;
  return std::string_view(tag, sizeof tag) == "#LZU";
}

std::vector<std::string> CheckLzu(std::string_view data, std::string* unpacked) {
  const StoredBytes read = authoring::MemoryReader(data);
  if (unpacked) unpacked->clear();
  const DecodedSink keep = [unpacked](std::string_view piece) { unpacked->append(piece); };
  return CheckLzu(read, data.size(), unpacked ? keep : DecodedSink());
}

}  // namespace xolt::cli
