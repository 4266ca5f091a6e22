// Packed files that in place would overtake their own packed bytes: sound
// streams all the same, so each opens and reads back its content, however it
// is served.
#include <gtest/gtest.h>

#include <string>

#include "fileio/file_fixture.h"

namespace xolt::test {
namespace {

// Zero bytes as one literal and short matches from 1 back (`blocks` blocks,
// 16 bytes out for every 2 in), then `literals` (a multiple of 8) as blocks of
// eight literals (9 bytes in for 8 out), then the end marker.
struct Built {
  std::string content;
  std::string packed;
};
Built ZerosThenLiterals(size_t blocks, const std::string& literals) {
  Built b;
  std::string stream;
  for (size_t i = 0; i < blocks; ++i) {
    stream += i == 0 ? std::string("\x80\x00", 2) : std::string(1, '\0');
    for (int item = i == 0 ? 1 : 0; item < 8; ++item) stream += std::string("\x0F\x00", 2);
    b.content.append(i == 0 ? 113 : 128, '\0');
  }
  for (size_t at = 0; at < literals.size(); at += 8) stream += '\xFF' + literals.substr(at, 8);
  stream += std::string(3, '\0');
  b.content += literals;
  b.packed =
      Head(static_cast<int32_t>(stream.size()), static_cast<int32_t>(b.content.size())) + stream;
  return b;
}

TEST_F(FileTest, StreamsThatCantUnpackInPlaceOpenAndReadBack) {
  const std::string noise = Noise(600000, 9);
  // Literals only: 675,003 packed bytes for 600,000. Then a compressible part
  // in front, so that the whole packed part fits behind the output and only
  // its tail would overtake the unread input.
  const Built literals = ZerosThenLiterals(0, noise);
  const Built tail = ZerosThenLiterals(2400, noise);
  ASSERT_GT(literals.packed.size(), literals.content.size() + 65536 + 16);
  ASSERT_LT(tail.packed.size(), tail.content.size() + 65536);
  InstallVolume(library_, platform_, {{"LITERALS", literals.packed}, {"TAIL", tail.packed}});
  const struct {
    const char* name;
    const Built& file;
  } files[] = {{"LITERALS", literals}, {"TAIL", tail}};
  const struct {
    const char* how;
    uint32_t free_memory;
    uint32_t method;
  } ways[] = {
      {"whole", 0x10000000, kMethodWhole},
      {"stream", 0, kMethodLzuStream},
  };
  for (const auto& way : ways) {
    platform_.free_memory = way.free_memory;
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(way.how) + " " + f.name);
      const int32_t h = files_.OpenFileHandle(f.name, OPEN_VOLUME);
      ASSERT_GE(h, 0) << LastError();
      EXPECT_EQ(Info(h).Method, way.method);
      EXPECT_EQ(files_.FileHandleSize(h), static_cast<int32_t>(f.file.content.size()));
      EXPECT_TRUE(ReadAll(h, 100000) == f.file.content);
      files_.CloseFileHandle(h);
    }
  }
  // Whole again, with a buffer that a closed file gave back (the open then
  // reads the packed file into it first).
  files_.SetWholeFileLimit(1 << 21);
  platform_.Put("SPARE", std::string(1000000, 's'));
  files_.CloseFileHandle(files_.OpenFileHandle("SPARE", OPEN_DISK));
  for (const auto& f : files) {
    SCOPED_TRACE(std::string("spare ") + f.name);
    const int32_t h = files_.OpenFileHandle(f.name, OPEN_VOLUME);
    ASSERT_GE(h, 0) << LastError();
    EXPECT_EQ(Info(h).Method, kMethodWhole);
    EXPECT_TRUE(ReadAll(h, 100000) == f.file.content);
    files_.CloseFileHandle(h);
  }
}

}  // namespace
}  // namespace xolt::test
