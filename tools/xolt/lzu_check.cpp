/*
 * Walks a packed stream once, front to back: a control byte announces up to eight items, each a
 * literal byte or a two-byte token for a raw run, a match or the end. The input position and the
 * output built so far are shared by the decoding loop and two lambdas, one testing the in-place
 * rule and one wording messages. A PackedSize that disagrees with the stored bytes is noted and
 * decoding goes on; a broken item stops it.
 */
#include "lzu_check.h"

#include <cstdint>

#include "session.h"

namespace xolt::cli {
namespace {

// The in-place unpacking places the packed bytes at the end of a buffer of
// UnpackedSize + 65,536 bytes; the output must never overtake the input.
constexpr int64_t kInPlaceSlack = 65536;

}  // namespace

std::vector<std::string> CheckLzu(std::string_view data, std::string* unpacked) {
  std::vector<std::string> problems;
  const std::optional<LzuHead> head = ParseLzuHead(data);
  if (!head) return {"not an LZU file"};
  if (head->unpacked_size < 0) return {"UnpackedSize is negative"};
  if (head->packed_size < 0) return {"PackedSize is negative"};
  const std::string_view all = data.substr(16);
  if (static_cast<uint64_t>(head->packed_size) > all.size()) {
    problems.push_back("PackedSize " + std::to_string(head->packed_size) + " runs past the " +
                       std::to_string(all.size()) + " stored bytes behind the head");
  } else if (static_cast<uint64_t>(head->packed_size) < all.size()) {
    problems.push_back(std::to_string(all.size() - static_cast<uint64_t>(head->packed_size)) +
                       " stored bytes follow the packed stream");
  }
  const std::string_view in =
      all.substr(0, std::min<uint64_t>(all.size(), static_cast<uint64_t>(head->packed_size)));
  const auto want = static_cast<uint64_t>(head->unpacked_size);
  const auto packed = static_cast<int64_t>(head->packed_size);
  std::string out;
  // UnpackedSize is only a claim here, so at most 64 MiB is reserved on its word; a longer output
  // grows as it is decoded.
  out.reserve(static_cast<size_t>(std::min<uint64_t>(want, 64u << 20)));
  size_t at = 0;
  bool ended = false;
  bool in_place_ok = true;
  auto check_in_place = [&]() {
    // Unconsumed packed bytes may exceed the bytes still to produce by at
    // most the slack, or the writing reaches bytes not read yet.
    const int64_t left_in = packed - static_cast<int64_t>(at);
    // In the in-place buffer the next read is at want + 65,536 - left_in and the next write at
    // want - left_out, which gives the test below.
    const int64_t left_out = static_cast<int64_t>(want) - static_cast<int64_t>(out.size());
    if (left_in - left_out > kInPlaceSlack) in_place_ok = false;
  };
  auto fail = [&](const std::string& text) {
    problems.push_back(text + " at packed byte " + std::to_string(at) + ", output byte " +
                       std::to_string(out.size()));
  };
  check_in_place();
  bool bad = false;
  while (!ended && !bad) {
    if (at >= in.size()) {
      fail("the stream ends without an end marker");
      break;
    }
    const auto control = static_cast<uint8_t>(in[at++]);
    for (int bit = 7; bit >= 0 && !ended && !bad; --bit) {
      // Tested before each item, so a stream that gets to its end marker has never produced more
      // than UnpackedSize; the comparison after the loop then finds only short output.
      if (out.size() > want) {
        fail("the output runs past UnpackedSize");
        bad = true;
        break;
      }
      if (control >> bit & 1) {
        if (at >= in.size()) {
          fail("a literal runs past the stream");
          bad = true;
          break;
        }
        out += in[at++];
      } else {
        if (at + 2 > in.size()) {
          fail("a token runs past the stream");
          bad = true;
          break;
        }
        const uint32_t w = static_cast<uint8_t>(in[at]) | static_cast<uint8_t>(in[at + 1]) << 8;
        at += 2;
        // The bytes 23 00 give w = 0x0023, n = 3 and d = 2: a match of 4 bytes from 3 bytes back.
        const uint32_t n = w & 15;
        const uint32_t d = w >> 4;
        // Must come before the tests of n, or zero would be read as a long match at distance 1.
        if (w == 0) {
          ended = true;
          break;
        }
        if (n == 1) {
          const size_t length = d + 16;
          if (at + length > in.size()) {
            fail("a raw run runs past the stream");
            bad = true;
            break;
          }
          out.append(in.substr(at, length));
          at += length;
        } else {
          size_t length = n + 1;
          if (n == 0) {
            if (at >= in.size()) {
              fail("a long match runs past the stream");
              bad = true;
              break;
            }
            length = static_cast<uint8_t>(in[at++]) + 16u;
          }
          const size_t distance = d + 1;
          if (distance > out.size()) {
            fail("a match reaches " + std::to_string(distance) + " bytes back, before the start");
            bad = true;
            break;
          }
          // Byte by byte, because a match may overlap its own output: after "A", distance 1 and
          // length 4 append "AAAA".
          for (size_t k = 0; k < length; ++k) out += out[out.size() - distance];
        }
      }
      check_in_place();
    }
  }
  if (!bad && ended) {
    if (out.size() != want) {
      problems.push_back("decodes to " + std::to_string(out.size()) + " bytes, UnpackedSize says " +
                         std::to_string(want));
    } else if (at != in.size() && static_cast<uint64_t>(head->packed_size) <= all.size()) {
      problems.push_back("the end marker comes after " + std::to_string(at) +
                         " packed bytes, PackedSize says " + std::to_string(head->packed_size));
    }
    if (!in_place_ok) {
      problems.push_back("can't be unpacked in place: the output would overtake the input");
    }
  }
  // Handed over after a failed decode too, holding what came out before the problem; the early
  // returns above leave *unpacked untouched.
  if (unpacked) *unpacked = std::move(out);
  return problems;
}

}  // namespace xolt::cli
