// The stream reader driven by random reads and moves. Even first byte: the
// rest is content, packed by the authoring kit (or, when bit 1 is set, by the
// benchmark's plain greedy packer, whose streams use every item and length
// the format allows), and every byte read must match it. Odd first byte: the rest is a packed
// stream of its own, perhaps damaged, under a head that claims a size drawn from the input: reads
// and moves must stay inside their buffers and deliver exactly the bytes that a plain decoder gets
// before the damage (or the end marker), and fail past them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "authoring/lzu_packer.h"
#include "bench/greedy_packer.h"
#include "interface/library.h"
#include "lzu_reference.h"
#include "tests/support/memory_platform.h"

namespace {

std::string Head(uint32_t packed_size, uint32_t unpacked_size) {
  std::string head = "#LZU";
  for (uint32_t v : {packed_size, unpacked_size, 0u}) {
    for (int i = 0; i < 4; ++i) head += static_cast<char>(v >> (8 * i));
  }
  return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 5 || size > (1 << 20)) return 0;
  const bool round_trip = (data[0] & 1) == 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  uint32_t claimed = 0;
  std::memcpy(&claimed, data + 1, 4);
  claimed %= 1u << 21;
  std::string content;
  std::string file;
  if (round_trip) {
    // Repeat the content so that the window slides a few times.
    while (content.size() < 150000 && !rest.empty()) content += rest;
    file = data[0] & 2 ? xolt::bench::PackLzuGreedy(content) : xolt::authoring::PackLzu(content);
  } else {
    file = Head(static_cast<uint32_t>(rest.size()), claimed) + rest;
    // A stream decodes into a 65,536-byte window with room behind it, so
    // no sound stream is cut by the window; the reference gets as much room.
    content.resize(claimed + 70000);
    size_t produced = 0;
    xolt::fuzz::ReferenceUnpack(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(),
                                reinterpret_cast<uint8_t*>(content.data()), content.size(),
                                &produced);
    content.resize(std::min<size_t>(produced, claimed));
  }

  xolt::test::MemoryPlatform platform;
  platform.free_memory = 0;
  platform.Put("P.LZU", file);
  xolt::Library library(platform);
  xolt::FileIO& files = library.Files();
  files.SetWholeFileLimit(1);  // always a stream
  const int32_t h = files.OpenFileHandle("P.LZU", xolt::OPEN_DISK);
  if (h < 0) return 0;
  const int32_t file_size = files.FileHandleSize(h);
  if (round_trip && file_size != static_cast<int32_t>(content.size())) std::abort();
  // What the stream can deliver: all of it unless it breaks before Size.
  const int64_t decoded = static_cast<int64_t>(content.size());

  std::mt19937 rng(static_cast<uint32_t>(size) * 2654435761u ^ data[size - 1]);
  std::string buffer;
  int64_t pos = 0;
  for (int step = 0; step < 64; ++step) {
    const uint32_t pick = rng() % 8;
    if (pick == 0) {
      if (files.SeekFileHandle(h, 0) != 0) std::abort();
      pos = 0;
    } else if (pick == 1) {
      const int32_t delta = static_cast<int32_t>(rng() % 70000);
      const int32_t got = files.SeekFileHandleRel(h, delta);
      if (pos + delta > file_size) {
        if (got != -11) std::abort();
      } else if (delta > 0 && pos + delta > decoded) {
        // A move past the decoded bytes fails and stops at their end.
        if (got != -2) std::abort();
        pos = decoded;
      } else {
        if (got != pos + delta) std::abort();
        pos = got;
      }
    } else {
      const int32_t count = static_cast<int32_t>(rng() % (pick == 2 ? 100000 : 5000));
      buffer.assign(static_cast<size_t>(count), '\0');
      const int32_t got = files.ReadFileHandle(h, buffer.data(), count);
      const int64_t want = std::min<int64_t>(count, file_size - pos);
      if (want > 0 && pos >= decoded) {
        if (got != -2) std::abort();  // nothing decoded ahead: the read fails
      } else {
        if (got != std::min<int64_t>(want, decoded - pos)) std::abort();
        if (content.compare(static_cast<size_t>(pos), static_cast<size_t>(got), buffer, 0,
                            static_cast<size_t>(got)) != 0) {
          std::abort();
        }
        pos += got;
      }
    }
    if (files.TellFileHandle(h) != pos) std::abort();
  }
  files.CloseFileHandle(h);
  return 0;
}
