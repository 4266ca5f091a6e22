// pack --manifest and verify hash each file as they read it, a piece at a
// time (a packed file as it decodes): the digest of a file larger than a
// piece is the digest of its whole content, and no read asks the volume for
// more than a piece, however large the volume.
#include <cstring>

#include "authoring/sha256.h"
#include "authoring/volume_reader.h"
#include "cli_fixture.h"
#include "core/lzu_check.h"
#include "pack/volume_manifest.h"

namespace {

using namespace xolt::cli_test;
using xolt::authoring::ReadAt;
using xolt::authoring::Sha256Hex;
using xolt::authoring::VolumeTree;

// Reads of at most this many bytes are all a streamed check may make.
constexpr size_t kMostRead = 128 << 10;

struct Reads {
  std::string bytes;
  size_t largest = 0;
  uint64_t fail_from = UINT64_MAX;  // reads that reach this offset fail
  ReadAt Reader() {
    return [this](uint64_t offset, size_t count, char* out) {
      largest = std::max(largest, count);
      if (count > kMostRead || offset + count > fail_from || offset > bytes.size() ||
          count > bytes.size() - offset) {
        return false;
      }
      std::memcpy(out, bytes.data() + offset, count);
      return true;
    };
  }
};

TEST(StreamedDigestTest, FilesLargerThanAPieceHashAsAWhole) {
  const std::string prose = Prose(700 << 10, 7);           // packs to several pieces
  const std::string noise = Prose(300 << 10, 8) + "\x01";  // stored: several pieces
  VolumeWriter writer(1);
  writer.AddFile("BIG.TXT", PackLzu(prose)).AddFile("RAW.BIN", noise).AddFile("TINY", "t");
  Reads reads{writer.Build()};
  const VolumeTree tree = xolt::authoring::ReadVolume(reads.Reader(), reads.bytes.size());
  ASSERT_TRUE(tree.ok()) << tree.problems.front();
  const xolt::authoring::Digests digests =
      xolt::cli::DigestsOf(reads.Reader(), reads.bytes.size(), tree);
  EXPECT_EQ(digests, (xolt::authoring::Digests{{"BIG.TXT", Sha256Hex(prose)},
                                               {"RAW.BIN", Sha256Hex(noise)},
                                               {"TINY", Sha256Hex("t")}}));
  EXPECT_LE(reads.largest, kMostRead);

  // The checking decoder hands on the same bytes that it decodes whole.
  const xolt::authoring::VolumeEntry* big = xolt::authoring::FindEntry(tree, "BIG.TXT");
  ASSERT_NE(big, nullptr);
  std::string whole;
  EXPECT_TRUE(xolt::cli::CheckLzu(xolt::authoring::EntryData(reads.bytes, *big), &whole).empty());
  EXPECT_EQ(whole, prose);

  // A read that fails half-way through a file gives no digest, and verify's
  // decoder says the bytes can't be read, rather than a wrong digest.
  for (const char* name : {"BIG.TXT", "RAW.BIN"}) {
    SCOPED_TRACE(name);
    const xolt::authoring::VolumeEntry* e = xolt::authoring::FindEntry(tree, name);
    ASSERT_NE(e, nullptr);
    reads.fail_from = e->offset + e->size / 2;
    EXPECT_EQ(xolt::cli::ContentDigest(reads.Reader(), reads.bytes.size(), *e), std::nullopt);
  }
  reads.fail_from = big->offset + big->size / 2;
  const ReadAt volume = reads.Reader();
  const std::vector<std::string> problems =
      xolt::cli::CheckLzu(xolt::authoring::EntryReader(volume, *big), big->size);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_TRUE(Has(problems[0], "the stored bytes can't be read at packed byte ")) << problems[0];
}

}  // namespace
