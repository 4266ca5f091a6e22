// The stream reader driven by random reads and moves. Even first byte: the
// rest is content, packed by the authoring kit, and every byte read must
// match it. Odd first byte: the rest is a packed stream of its own, perhaps
// damaged, under a head that claims a size drawn from the input; reads must
// stay inside their buffers and deliver exactly the counts promised.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "authoring/lzu_packer.h"
#include "interface/library.h"
#include "tests/fileio/memory_platform.h"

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
    file = xolt::authoring::PackLzu(content);
  } else {
    file = Head(static_cast<uint32_t>(rest.size()), claimed) + rest;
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
      if (pos + delta > file_size ? got != -11 : got != pos + delta) std::abort();
      if (got >= 0) pos = got;
    } else {
      const int32_t count = static_cast<int32_t>(rng() % (pick == 2 ? 100000 : 5000));
      buffer.assign(static_cast<size_t>(count), '\0');
      const int32_t got = files.ReadFileHandle(h, buffer.data(), count);
      if (got != std::min<int64_t>(count, file_size - pos)) std::abort();
      if (round_trip && content.compare(static_cast<size_t>(pos), static_cast<size_t>(got), buffer,
                                        0, static_cast<size_t>(got)) != 0) {
        std::abort();
      }
      pos += got;
    }
    if (files.TellFileHandle(h) != pos) std::abort();
  }
  files.CloseFileHandle(h);
  return 0;
}
