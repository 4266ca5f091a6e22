// verify: a listed file that is no volume is a problem, and a SHA-256
// manifest written by pack --manifest catches the damage that the format
// itself can't show.
#include "authoring/sha256.h"
#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;
using xolt::authoring::Sha256Hex;

using VerifyManifestTest = GameFolder;

TEST_F(VerifyManifestTest, AListedFileThatIsNoVolumeIsAProblem) {
  VolumeWriter good(1);
  good.AddFile("A.TXT", "alpha");
  Volume("GOOD.XOL", good);
  VolumeWriter dead(2);
  dead.AddFile("B.TXT", "beta").Damage(Damage::kWrongSignatureByte);
  Volume("DEAD.XOL", dead);
  WriteAll(At("NOTES.XOL"), "plain text, listed by mistake\n");
  Config({"GOOD.XOL", "DEAD.XOL", "NOTES.XOL"});
  Result r = Xolt({"verify"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, At("GOOD.XOL") + ": ok (1 file, 0 packed)")) << r.out;
  for (const char* name : {"DEAD.XOL", "NOTES.XOL"}) {
    EXPECT_TRUE(Has(r.out, At(name) + ": listed in XOLT.CFG, but no volume: a start leaves it out"))
        << r.out;
  }
  EXPECT_TRUE(Has(r.out, "3 volumes checked, 2 with problems")) << r.out;
  // Only good volumes listed: all well.
  Config({"GOOD.XOL"});
  EXPECT_EQ(Xolt({"verify"}).status, 0);

  r = Xolt({"verify", "--help"});
  EXPECT_TRUE(Has(r.out, "holds no checksums")) << r.out;
  EXPECT_TRUE(Has(r.out, "pack --manifest")) << r.out;
}

TEST_F(VerifyManifestTest, PackWritesAManifestAndVerifyChecksIt) {
  const std::string noise = "\x01\x7f\x33\xa0\x55\x10\xee stored as it is \x02\x03";
  const std::string text = Repeat("packed line ", 400);
  WriteAll(At("src/noise.bin"), noise);
  WriteAll(At("src/data/text.txt"), text);
  WriteAll(At("src/intl/caf\xc3\xa9.txt"), "accented\n");
  Result r = Xolt({"pack", "src", "-o", "GAME.XOL", "--manifest", "--timestamp", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The digests of the content as a game reads it, the paths as stored.
  const std::string manifest = ReadAll(At("GAME.XOL.SHA256"));
  EXPECT_EQ(manifest, Sha256Hex(text) + "  DATA\\TEXT.TXT\n" + Sha256Hex("accented\n") +
                          "  INTL\\CAF\xC9.TXT\n" + Sha256Hex(noise) + "  NOISE.BIN\n");
  Config({"GAME.XOL"});
  r = Xolt({"verify"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "ok (3 files, 1 packed, SHA-256 manifest matches)")) << r.out;

  // A flipped bit in a stored file: only the manifest sees it.
  const std::string volume = ReadAll(At("GAME.XOL"));
  std::string flipped = volume;
  flipped[flipped.find(" stored as it is ") + 3] ^= 0x04;
  WriteAll(At("GAME.XOL"), flipped);
  r = Xolt({"verify"});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(Has(r.out, "manifest: NOISE.BIN: its content differs from the manifest's SHA-256"))
      << r.out;
  fs::rename(At("GAME.XOL.SHA256"), At("KEPT.SHA256"));
  EXPECT_EQ(Xolt({"verify"}).status, 0);  // the format itself can't tell
  fs::rename(At("KEPT.SHA256"), At("GAME.XOL.SHA256"));
  WriteAll(At("GAME.XOL"), volume);

  const struct {
    const char* name;
    std::string manifest;
    const char* want;
  } cases[] = {
      {"a line missing", manifest.substr(0, manifest.find('\n') + 1),
       "manifest: NOISE.BIN: in the volume, but not in the manifest"},
      {"a line too many", manifest + std::string(64, '0') + "  GONE.TXT\n",
       "manifest: GONE.TXT: listed in the manifest, but not in the volume"},
      {"a line damaged", manifest + "not a line\n", "line 4 is not '<64 hex digits>  <path>'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(At("GAME.XOL.SHA256"), c.manifest);
    r = Xolt({"verify", "GAME.XOL"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, c.want)) << r.out;
  }
}

}  // namespace
