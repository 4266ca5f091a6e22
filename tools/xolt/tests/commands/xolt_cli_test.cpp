// End-to-end tests of the xolt command: each runs the built program on a game
// folder made with the authoring kit and checks its output and exit status.
#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;

using UsageTest = GameFolder;
using ListTest = GameFolder;
using CatTest = GameFolder;
using StatTest = GameFolder;
using FindTest = GameFolder;
using VolumesTest = GameFolder;
using ExtractTest = GameFolder;
using VerifyTest = GameFolder;
using PackTest = GameFolder;
#if !defined(_WIN32)
class MountTest : public GameFolder {
 protected:
  void MountAndRead(bool small_cache);
};
#endif

TEST_F(UsageTest, HelpVersionAndUsageErrors) {
  EXPECT_EQ(Xolt({"--version"}).status, 0);
  EXPECT_TRUE(Has(Xolt({"--version"}).out, "xolt "));
  for (const char* command : {
         "ls", "tree", "cat", "stat", "find", "volumes", "extract", "verify", "pack",
#if !defined(_WIN32)
             "mount"
#endif
       }) {
    SCOPED_TRACE(command);
    const Result r = Xolt({command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(Has(r.out, "Usage")) << r.out;
  }
  const struct {
    std::vector<std::string> args;
  } cases[] = {{{}},
               {{"frobnicate"}},
               {{"cat"}},
               {{"ls", "--disk", "--both"}},
               {{"pack", "."}},
               {{"pack", ".", "-o", "X.XOL", "--compress", "maybe"}},
               {{"pack", ".", "-o", "X.XOL", "--changed-only"}}};
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(Xolt(c.args).status, 2);
  }
}

TEST_F(ListTest, ListsTheMergedDirectoryDirectoriesFirst) {
  MakeStandardGame();
  Result r = Xolt({"ls"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "DATA/\nREADME.TXT\n");
  r = Xolt({"ls", "data"});
  EXPECT_EQ(r.out, "DEEP/\nLEVEL.MAP\nTIE.TXT\nTITLE.TXT\n");
  r = Xolt({"ls", "data/tie.txt"});
  EXPECT_EQ(r.out, "TIE.TXT\n");
  r = Xolt({"ls", "NOPE"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "xolt: NOPE: No such file or directory\n")) << r.err;
}

TEST_F(ListTest, LongFormatShowsSizesPackingAndVolume) {
  MakeStandardGame();
  const Result r = Xolt({"ls", "-l", "DATA"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string title_line;
  std::string tie_line;
  for (size_t at = 0; at < r.out.size();) {
    const size_t end = r.out.find('\n', at);
    const std::string line = r.out.substr(at, end - at);
    if (Has(line, "TITLE.TXT")) title_line = line;
    if (Has(line, "TIE.TXT")) tie_line = line;
    at = end + 1;
  }
  const std::string unpacked =
      std::to_string(std::string("title 1.1\n" + Repeat("line ", 200)).size());
  EXPECT_TRUE(Has(title_line, unpacked)) << title_line;
  EXPECT_TRUE(Has(title_line, "packed")) << title_line;
  EXPECT_TRUE(Has(title_line, "PATCH.XOL")) << title_line;
  EXPECT_TRUE(Has(title_line, "T=20")) << title_line;
  EXPECT_TRUE(Has(tie_line, "stored")) << tie_line;
  EXPECT_TRUE(Has(tie_line, "EQUAL.XOL")) << tie_line;

  // A Timestamp that reads as a DOS date and time (as xolt pack stamps
  // them) is shown as one.
  const int32_t dated =
      static_cast<int32_t>((44u << 9 | 5u << 5 | 17u) << 16 | (12u << 11 | 34u << 5));
  VolumeWriter stamped(dated);
  stamped.AddFile("DATED.TXT", "d");
  Volume("DATED.XOL", stamped);
  Config({"BASE.XOL", "PATCH.XOL", "EQUAL.XOL", "DATED.XOL"});
  EXPECT_TRUE(Has(Xolt({"ls", "-l"}).out, "2024-05-17 12:34")) << Xolt({"ls", "-l"}).out;
}

TEST_F(ListTest, ListingFlagsChooseTheSources) {
  MakeStandardGame();
  WriteAll(At("README.TXT"), "disk readme, longer than the volume's\n");
  const struct {
    const char* flag;
    bool save_listed;
    bool xol_listed;
    const char* readme_source;
  } cases[] = {
      {"--disk", true, true, "disk"},
      {"--both", true, true, "BASE.XOL"},
      {"--disk-wins", true, true, "disk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    const Result r = Xolt({"ls", "-l", c.flag});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Has(r.out, "SAVE.DAT"), c.save_listed) << r.out;
    EXPECT_EQ(Has(r.out, "BASE.XOL"), c.xol_listed) << r.out;
    const size_t at = r.out.find("README.TXT");
    ASSERT_NE(at, std::string::npos);
    const size_t begin = r.out.rfind('\n', at) + 1;
    EXPECT_TRUE(Has(r.out.substr(begin, at - begin), c.readme_source)) << r.out;
  }
  // Without a disk flag the disk's own files stay out.
  EXPECT_FALSE(Has(Xolt({"ls"}).out, "SAVE.DAT"));
}

TEST_F(ListTest, JsonAndTree) {
  MakeStandardGame();
  Result r = Xolt({"ls", "--json", "DATA"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\"path\":\"DATA\\\\\",\"entries\":[", 0), 0u) << r.out;
  EXPECT_TRUE(Has(r.out, "{\"name\":\"DEEP\",\"path\":\"DATA\\\\DEEP\\\\\",\"type\":\"dir\""))
      << r.out;
  EXPECT_TRUE(Has(r.out, "\"name\":\"TITLE.TXT\"")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"packed\":true")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"time\":20")) << r.out;

  r = Xolt({"tree"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "/\n"
            "|-- DATA/\n"
            "|   |-- DEEP/\n"
            "|   |   `-- INNER.BIN\n"
            "|   |-- LEVEL.MAP\n"
            "|   |-- TIE.TXT\n"
            "|   `-- TITLE.TXT\n"
            "`-- README.TXT\n");
  r = Xolt({"tree", "--json"});
  EXPECT_TRUE(Has(r.out, "\"children\":[{\"name\":\"INNER.BIN\"")) << r.out;
}

TEST_F(CatTest, PackedRawAndMissing) {
  MakeStandardGame();
  Result r = Xolt({"cat", "data/title.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "title 1.1\n" + Repeat("line ", 200));
  r = Xolt({"cat", "--raw", "DATA\\TITLE.TXT"});
  EXPECT_EQ(r.out, PackLzu("title 1.1\n" + Repeat("line ", 200)));
  r = Xolt({"cat", "DATA/LEVEL.MAP"});
  EXPECT_EQ(r.out, Repeat("map row ", 3000));
  r = Xolt({"cat", "SAVE.DAT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "xolt: SAVE.DAT: No such file or directory\n");
  r = Xolt({"cat", "--disk", "SAVE.DAT"});
  EXPECT_EQ(r.out, "disk only\n");
}

TEST_F(StatTest, NamesTheWinnerAndTheRule) {
  MakeStandardGame();
  WriteAll(At("DATA/TIE.TXT"), "tie on disk\n");
  const struct {
    const char* path;
    std::vector<std::string> want;
  } cases[] = {
      {"DATA\\TITLE.TXT",
       {"volume #1", "PATCH.XOL", "LZU packed", "greater Timestamp: 20 over 10",
        "shadowed: smaller Timestamp"}},
      {"DATA\\TIE.TXT",
       {"volume #2", "EQUAL.XOL", "later in the list", "shadowed: equal Timestamp, listed earlier",
        "not used: the volumes' copy comes first"}},
      {"SAVE.DAT", {"from        disk", "only the disk holds it"}},
      {"README.TXT", {"the only volume that holds it", "held whole in memory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result r = Xolt({"stat", c.path});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& w : c.want) EXPECT_TRUE(Has(r.out, w)) << r.out;
  }
  const Result r = Xolt({"stat", "--mode", "2", "DATA\\TIE.TXT"});
  EXPECT_TRUE(Has(r.out, "open-mode bits: mode 2 doesn't look in the volumes")) << r.out;
}

TEST_F(StatTest, NearMissesForPathsNotFound) {
  MakeStandardGame();
  VolumeWriter odd(5);
  odd.AddFileRaw("", "lower.txt", "stored in lower case\n");
  Volume("ODD.XOL", odd);
  VolumeWriter disc(5);
  disc.AddFile("ONDISC.TXT", "on the product's disc\n");
  Volume("DISC.XOL", disc);
  Config({"BASE.XOL", "PATCH.XOL", "EQUAL.XOL", "ODD.XOL", "DISC.XOL,1"});
  const struct {
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
    {{"stat", "DATA/TITLE.TXT"}, "'/' written for '\\': DATA\\TITLE.TXT is found"},
    {{"stat", "LOWER.TXT"}, "ODD.XOL holds it as 'lower.txt'"},
#if !defined(_WIN32)  // Wine's drive E: holds a disc
    {{"stat", "ONDISC.TXT"}, "only DISC.XOL holds it, on disc 1, which is in no drive"},
#endif
    {{"stat", "--mode", "1", "save.dat"}, "mode 1 doesn't look at the disk"},
    {{"stat", "--mode", "2", "README.TXT"}, "mode 2 doesn't look in the volumes"},
    {{"stat", "DATA\\DEEP"}, "a directory of that name exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const Result r = Xolt(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, "not found   No such file or directory\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "near misses:")) << r.out;
    EXPECT_TRUE(Has(r.out, c.want)) << r.out;
  }
  const Result r = Xolt({"stat", "--json", "NOTHING.TXT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.out, "\"found\":false")) << r.out;
  EXPECT_TRUE(Has(r.out, "\"near_misses\":[]")) << r.out;
}

TEST_F(FindTest, SearchesTheWholeTree) {
  VolumeWriter v(1);
  v.AddFile("X.TXT", "a")
      .AddFile("A\\X.TXT", "b")
      .AddFile("A\\B\\X.TXT", "c")
      .AddFile("A\\Y.TXT", "d");
  Volume("V.XOL", v);
  Config({"V.XOL"});
  Result r = Xolt({"find", "x.txt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "A/B/X.TXT\nA/X.TXT\nX.TXT\n");
  r = Xolt({"find", "--in", "A/B", "X.TXT"});
  EXPECT_EQ(r.out, "A/B/X.TXT\n");
  r = Xolt({"find", "--json", "X.TXT"});
  EXPECT_EQ(r.out,
            "{\"name\":\"X.TXT\",\"count\":3,\"paths\":[\"A\\\\B\\\\X.TXT\",\"A\\\\X.TXT\","
            "\"X.TXT\"]}\n");
  r = Xolt({"find", "NONE.TXT"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
}

TEST_F(VolumesTest, CountsWinsAndShadows) {
  MakeStandardGame();
  StartGame();
  const Result r = Xolt({"volumes", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "\"timestamp\":10,\"media\":128,\"files\":5,\"wins\":3,\"shadowed\":2"))
      << r.out;
  EXPECT_TRUE(Has(r.out, "\"timestamp\":20,\"media\":128,\"files\":1,\"wins\":1,\"shadowed\":0"))
      << r.out;
  const Result text = Xolt({"volumes"});
  EXPECT_TRUE(Has(text.out, "BASE.XOL")) << text.out;
  EXPECT_TRUE(Has(text.out, "map XOLT.DMP: valid")) << text.out;
}

TEST_F(VolumesTest, SaysWhyTheMapIsRebuilt) {
  MakeStandardGame();
  const struct {
    const char* name;
    std::function<void(GameFolder&)> change;
    const char* want;
  } cases[] = {
      {"nothing changed", [](GameFolder&) {}, "valid: all checks pass"},
      {"map touched",
       [](GameFolder& g) {
         const auto t = fs::last_write_time(g.At("XOLT.DMP"));
         fs::last_write_time(g.At("XOLT.DMP"), t + std::chrono::hours(2));
       },
       "stale: the map file was touched after it was written"},
      {"config redated",
       [](GameFolder& g) {
         const auto t = fs::last_write_time(g.At("XOLT.CFG"));
         fs::last_write_time(g.At("XOLT.CFG"), t - std::chrono::hours(3));
       },
       "stale: XOLT.CFG has another date"},
      {"config rewritten",
       [](GameFolder& g) {
         const auto t = fs::last_write_time(g.At("XOLT.CFG"));
         WriteAll(g.At("XOLT.CFG"), ConfigText({"BASE.XOL", "EQUAL.XOL", "PATCH.XOL"}));
         fs::last_write_time(g.At("XOLT.CFG"), t);
       },
       "stale: XOLT.CFG has other contents"},
      {"volume retimed",
       [](GameFolder& g) {
         VolumeWriter patch(21);
         patch.AddFile("DATA\\TITLE.TXT", "new");
         g.Volume("PATCH.XOL", patch);
       },
       "has Timestamp 21, the map recorded 20"},
      {"map removed", [](GameFolder& g) { fs::remove(g.At("XOLT.DMP")); },
       "absent: there is no XOLT.DMP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartGame();  // a start that writes a fresh map
    c.change(*this);
    const Result r = Xolt({"volumes"});
    EXPECT_TRUE(Has(r.out, c.want)) << r.out;
  }
}

TEST_F(VolumesTest, AVolumeAddedByAWildcardChangesTheCount) {
  VolumeWriter a(1);
  a.AddFile("A.TXT", "a");
  Volume("A.XOL", a);
  Config({"*.XOL"});
  StartGame();
  VolumeWriter b(2);
  b.AddFile("B.TXT", "b");
  Volume("B.XOL", b);
  const Result r = Xolt({"volumes"});
  EXPECT_TRUE(Has(r.out, "the map records 1 volumes, the configuration now yields 2")) << r.out;
}

TEST_F(ExtractTest, CopiesFilesAndSubtrees) {
  MakeStandardGame();
  const std::string out = At("out");
  Result r = Xolt({"extract", "-o", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadAll(out + "/DATA/TITLE.TXT"), "title 1.1\n" + Repeat("line ", 200));
  EXPECT_EQ(ReadAll(out + "/DATA/DEEP/INNER.BIN"), std::string(100, 'x'));
  EXPECT_EQ(ReadAll(out + "/README.TXT"), "read me\n");
  EXPECT_TRUE(Has(r.err, "extracted 5 files")) << r.err;

  const std::string part = At("part");
  r = Xolt({"extract", "data/deep", "README.TXT", "--raw", "-o", part});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(part + "/DATA/DEEP/INNER.BIN"));
  EXPECT_TRUE(fs::exists(part + "/README.TXT"));
  EXPECT_FALSE(fs::exists(part + "/DATA/TITLE.TXT"));
}

TEST_F(ExtractTest, RefusesUnsafeNames) {
  const struct {
    std::string name;
    const char* reason;
  } cases[] = {
      {"..", "the name is '..'"},
      {".", "the name is '.'"},
      {"UP/../../ESCAPED.TXT", "holds '/'"},
      {"/ROOTED.TXT", "holds '/'"},
      {"C:EVIL.TXT", "names a drive"},
      {std::string("NUL\0BYTE.TXT", 12), "holds a zero byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    VolumeWriter v(1);
    v.AddFile("SAFE.TXT", "safe").AddFileRaw("", c.name, "evil");
    Volume("EVIL.XOL", v);
    Config({"EVIL.XOL"});
    // Same path and Timestamp each round: the saved map would be reused.
    fs::remove(At("XOLT.DMP"));
    const std::string out = At("nest/out");
    fs::remove_all(At("nest"));
    const Result r = Xolt({"extract", "-o", out});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, "refused")) << r.err;
    EXPECT_TRUE(Has(r.err, c.reason)) << r.err;
    EXPECT_TRUE(Has(r.err, "refused 1 unsafe name")) << r.err;
    EXPECT_EQ(ReadAll(out + "/SAFE.TXT"), "safe");
    // Nothing besides the safe file anywhere below the folder's parent.
    int files = 0;
    for (const auto& e : fs::recursive_directory_iterator(At("nest"))) files += e.is_regular_file();
    EXPECT_EQ(files, 1);
    EXPECT_FALSE(fs::exists(At("ESCAPED.TXT")));
  }
}

#if !defined(_WIN32)
// Links on Windows take a right that users seldom have.
TEST_F(ExtractTest, NeverFollowsALinkOutOfTheTarget) {
  MakeStandardGame();
  const std::string out = At("out");
  fs::create_directories(out);
  fs::create_directories(At("elsewhere"));
  fs::create_directory_symlink(At("elsewhere"), out + "/DATA");
  fs::create_symlink(At("elsewhere/README.TXT"), out + "/README.TXT");
  // Without --force the link is kept as it is; with it, it is replaced.
  Result r = Xolt({"extract", "-o", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "kept README.TXT")) << r.err;
  EXPECT_TRUE(fs::is_symlink(out + "/README.TXT"));
  r = Xolt({"extract", "--force", "-o", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "won't enter DATA")) << r.err;
  EXPECT_TRUE(fs::is_empty(At("elsewhere")));
  // The link named like a file is replaced, not written through.
  EXPECT_FALSE(fs::is_symlink(out + "/README.TXT"));
  EXPECT_EQ(ReadAll(out + "/README.TXT"), "read me\n");
}
#endif

VolumeWriter SoundVolume() {
  VolumeWriter v(3);
  v.AddFile("A.TXT", "alpha").AddFile("DIR\\B.TXT", PackLzu(Repeat("beta ", 100)));
  v.AddFile("DIR\\SUB\\C.TXT", "gamma");
  return v;
}

TEST_F(VerifyTest, SoundVolumesPass) {
  Volume("GOOD.XOL", SoundVolume());
  VolumeWriter noisy = SoundVolume();
  noisy.Damage(Damage::kNoiseInSpareFields);
  Volume("NOISY.XOL", noisy);
  Config({"GOOD.XOL", "NOISY.XOL"});
  const Result r = Xolt({"verify"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "GOOD.XOL: ok (3 files, 1 packed)")) << r.out;
  EXPECT_TRUE(Has(r.out, "2 volumes checked, 0 with problems")) << r.out;
}

TEST_F(VerifyTest, WarnsOfNamesNoGameSeesAsMeant) {
  VolumeWriter v(1);
  v.AddFile("A.TXT", "first").AddFile("A.TXT", "second").AddFileRaw("", "lower.txt", "x");
  v.AddFileRaw("", "..", "y").AddFileRaw("", std::string("Z\0Z", 3), "z");
  Volume("NAMES.XOL", v);
  const Result r = Xolt({"verify", "NAMES.XOL"});
  EXPECT_EQ(r.status, 0) << r.out;  // sound in structure
  for (const char* want :
       {"NAMES.XOL: warning: A.TXT: stored twice in one directory; the first one read wins",
        "NAMES.XOL: warning: lower.txt: the name has lower-case letters; no lookup finds it",
        "NAMES.XOL: warning: ..: a name no extraction writes",
        "NAMES.XOL: warning: Z\\x00Z: the name holds a zero byte; no lookup finds it"}) {
    EXPECT_TRUE(Has(r.out, want)) << want << "\n" << r.out;
  }
}

TEST_F(VerifyTest, ReportsEveryDamagedVariant) {
  const struct {
    Damage damage;
    const char* name;
  } cases[] = {
      {Damage::kWrongSignatureByte, "wrong signature byte"},
      {Damage::kSignatureOrder0D0A, "signature order"},
      {Damage::kZeroInSignature, "zero in signature"},
      {Damage::kHeaderCutShort, "header cut short"},
      {Damage::kSignatureCutShort, "signature cut short"},
      {Damage::kCatalogCutShort, "catalogue cut short"},
      {Damage::kGroupWithoutLastBit, "group without last bit"},
      {Damage::kChildPointsAtAncestor, "child at ancestor"},
      {Damage::kChildPointsAtItself, "child at itself"},
      {Damage::kChildOutsideCatalog, "child outside"},
      {Damage::kChildJustPastCatalog, "child just past"},
      {Damage::kEntrySizeNot80, "entry size"},
      {Damage::kFileDataPastEnd, "data past end"},
      {Damage::kFileSizePastEnd, "size past end"},
      {Damage::kCatalogOffsetPastEnd, "catalogue offset past end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VolumeWriter v = SoundVolume();
    v.Damage(c.damage);
    Volume("BAD.XOL", v);
    const Result r = Xolt({"verify", "BAD.XOL"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "BAD.XOL: ")) << r.out;
    EXPECT_FALSE(Has(r.out, "BAD.XOL: ok")) << r.out;
    EXPECT_TRUE(Has(r.out, "1 volume checked, 1 with problems")) << r.out;
  }
}

TEST_F(VerifyTest, ChecksEveryPackedStream) {
  const std::string content = Repeat("packed content ", 400);
  const std::string good = PackLzu(content);
  auto with_word = [&](size_t at, uint32_t value) {
    std::string bytes = good;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    return bytes;
  };
  const struct {
    const char* name;
    std::string stored;
    const char* want;
  } cases[] = {
      {"UnpackedSize too large", with_word(8, static_cast<uint32_t>(content.size() + 1)),
       "UnpackedSize says"},
      {"PackedSize past the data", with_word(4, static_cast<uint32_t>(good.size())), "runs past"},
      {"stream cut short", good.substr(0, good.size() / 2), "runs past"},
      {"match before the start",
       std::string("#LZU\x05\0\0\0\x10\0\0\0\0\0\0\0\x00\x02\x00\x00\x00", 21),
       "damaged packed data at packed byte 1, output byte 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VolumeWriter v(1);
    v.AddFile("OK.TXT", good).AddFile("DATA\\BAD.BIN", c.stored);
    Volume("LZU.XOL", v);
    const Result r = Xolt({"verify", "LZU.XOL"});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_TRUE(Has(r.out, "LZU.XOL: DATA\\BAD.BIN: ")) << r.out;
    EXPECT_TRUE(Has(r.out, c.want)) << r.out;
    EXPECT_FALSE(Has(r.out, "OK.TXT")) << r.out;
  }
}

TEST_F(PackTest, RoundTripsThroughTheLibrary) {
  WriteAll(At("src/readme.txt"), "hello\n");
  WriteAll(At("src/data/big.txt"), Repeat("compressible line ", 5000));
  WriteAll(At("src/data/noise.bin"), std::string("\x01\x7f\x33\xa0\x55\x10\xee", 7));
  WriteAll(At("src/data/fake.lzu"), std::string("#LZU not really packed at all"));
  const struct {
    const char* compress;
    const char* summary;
  } cases[] = {
      {"auto", "(2 LZU, 2 stored)"},
      {"all", "(4 LZU, 0 stored)"},
      {"none", "(1 LZU, 3 stored)"},  // a file that begins with #LZU is always packed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compress);
    fs::create_directories(At("game"));
    Result r = RunXolt(
        dir_, {"pack", "src", "-o", "game/NEW.XOL", "--compress", c.compress, "--timestamp", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(r.err, c.summary)) << r.err;
    WriteAll(At("game/XOLT.CFG"), ConfigText({"NEW.XOL"}));
    r = RunXolt(At("game"), {"tree"});
    EXPECT_EQ(r.out,
              "/\n|-- DATA/\n|   |-- BIG.TXT\n|   |-- FAKE.LZU\n|   `-- NOISE.BIN\n"
              "`-- README.TXT\n");
    EXPECT_EQ(RunXolt(At("game"), {"cat", "data/big.txt"}).out, Repeat("compressible line ", 5000));
    EXPECT_EQ(RunXolt(At("game"), {"cat", "data/fake.lzu"}).out, "#LZU not really packed at all");
    EXPECT_EQ(RunXolt(At("game"), {"cat", "DATA/NOISE.BIN"}).out,
              std::string("\x01\x7f\x33\xa0\x55\x10\xee", 7));
    EXPECT_TRUE(Has(RunXolt(At("game"), {"stat", "README.TXT"}).out, "Timestamp 7"));
    EXPECT_EQ(RunXolt(At("game"), {"verify"}).status, 0);
    fs::remove_all(At("game"));
  }
}

TEST_F(PackTest, RefusesNamesAVolumeCannotHold) {
  const struct {
    std::vector<std::string> files;
    const char* want;
  } cases[] = {
#if !defined(_WIN32)  // names without case, and '\\' a separator, there
    {{"a.txt", "A.TXT"}, "both become A.TXT"},
    {{"back\\slash.txt"}, "holds a backslash or a control character"},
#endif
    {{std::string(65, 'N')}, "is longer than 64 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    fs::remove_all(At("src"));
    for (const std::string& f : c.files) WriteAll(At("src/" + f), f);
    const Result r = Xolt({"pack", "src", "-o", "X.XOL"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, c.want)) << r.err;
    EXPECT_FALSE(fs::exists(At("X.XOL")));
  }
}

TEST_F(PackTest, PatchOverridesAndChangedOnlyTakesTheDifferences) {
  MakeStandardGame();
  WriteAll(At("mod/README.TXT"), "read me\n");  // the same bytes as served
  WriteAll(At("mod/DATA/TITLE.TXT"), "modded title\n");
  WriteAll(At("mod/DATA/NEW.TXT"), "brand new\n");
  Result r = Xolt({"pack", "mod", "-o", "ZPATCH.XOL", "--patch", "--changed-only"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "packed 2 files")) << r.err;
  EXPECT_TRUE(Has(r.err, "Timestamp 21")) << r.err;
  EXPECT_TRUE(Has(r.err, "1 unchanged left out")) << r.err;
  Config({"BASE.XOL", "PATCH.XOL", "EQUAL.XOL", "ZPATCH.XOL"});
  EXPECT_EQ(Xolt({"cat", "DATA/TITLE.TXT"}).out, "modded title\n");
  EXPECT_EQ(Xolt({"cat", "DATA/NEW.TXT"}).out, "brand new\n");
  r = Xolt({"stat", "DATA\\TITLE.TXT"});
  EXPECT_TRUE(Has(r.out, "greater Timestamp: 21 over 20")) << r.out;
  r = Xolt({"stat", "README.TXT"});
  EXPECT_TRUE(Has(r.out, "BASE.XOL")) << r.out;
  // Nothing differs any more: nothing to pack.
  r = Xolt({"pack", "mod", "-o", "AGAIN.XOL", "--patch", "--changed-only"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "every file is served unchanged already")) << r.err;
}

#if !defined(_WIN32)  // FUSE is Linux's
TEST_F(MountTest, RefusesAMountPointInsideTheGameFolder) {
#ifndef XOLT_HAVE_FUSE
  GTEST_SKIP() << "mount test skipped: xolt was built without libfuse3";
#endif
  MakeStandardGame();
  fs::create_directories(At("mnt"));
  const Result r = Xolt({"mount", "mnt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "lies inside the game folder")) << r.err;
}

TEST_F(MountTest, ListsAndReadsThroughTheMount) {
  // The mount decodes packed files piece by piece into a cache of decoded
  // bytes; with the smallest cache pieces are dropped and decoded again as
  // the reads jump around, so both ways are read at random places.
  for (const bool small_cache : {false, true}) {
    SCOPED_TRACE(small_cache ? "small cache" : "default cache");
    MountAndRead(small_cache);
    if (HasFatalFailure() || IsSkipped()) return;
  }
}

void MountTest::MountAndRead(bool small_cache) {
  std::string why;
  if (!FuseUsable(&why)) GTEST_SKIP() << "mount test skipped: " << why;
  MakeStandardGame();
  // A packed file big enough to be streamed by the library is read at
  // random places.
  std::string big;
  for (int i = 0; i < 700000; ++i) big += static_cast<char>('a' + (i * 7 + i / 1000) % 26);
  VolumeWriter large(5);
  large.AddFile("BIG\\LARGE.DAT", PackLzu(big));
  Volume("LARGE.XOL", large);
  Config({"BASE.XOL", "PATCH.XOL", "EQUAL.XOL", "LARGE.XOL"});
  StartGame();  // the map a game leaves shows in the --both listing
  // Outside the game folder, where the tool wants it.
  char mnt_name[] = "/tmp/xolt-mnt-XXXXXX";
  ASSERT_NE(mkdtemp(mnt_name), nullptr);
  const std::string mnt = mnt_name;
  const pid_t pid = StartMount(dir_, mnt,
                               small_cache ? std::vector<std::string>{"-o", "cache_size=1M"}
                                           : std::vector<std::string>{"--both"},
                               "/dev/null");
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    up = fs::exists(mnt + "/README.TXT");
  }
  if (up) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(mnt)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::vector<std::string> want = {"BIG", "DATA", "README.TXT"};
    if (!small_cache)
      want = {"BASE.XOL",  "BIG",        "DATA",     "EQUAL.XOL", "LARGE.XOL",
              "PATCH.XOL", "README.TXT", "SAVE.DAT", "XOLT.CFG",  "XOLT.DMP"};
    EXPECT_EQ(names, want);
    EXPECT_EQ(ReadAll(mnt + "/DATA/TITLE.TXT"), "title 1.1\n" + Repeat("line ", 200));
    EXPECT_EQ(fs::file_size(mnt + "/BIG/LARGE.DAT"), big.size());
    std::ifstream in(mnt + "/BIG/LARGE.DAT", std::ios::binary);
    for (size_t at : {size_t{600000}, size_t{10}, size_t{350000}, size_t{699990}, size_t{0},
                      size_t{262140}, size_t{524290}, size_t{1}}) {
      SCOPED_TRACE(at);
      char piece[10] = {};
      in.seekg(static_cast<std::streamoff>(at));
      in.read(piece, 10);
      EXPECT_EQ(std::string(piece, static_cast<size_t>(in.gcount())), big.substr(at, 10));
    }
    in.close();
    const int fd = open((mnt + "/README.TXT").c_str(), O_WRONLY);
    EXPECT_LT(fd, 0);
    if (fd >= 0) close(fd);
  }
  // One round unmounts with fusermount3, the other as Ctrl-C does.
  int unmounted = 0;
  if (!up) {
    kill(pid, SIGTERM);
  } else if (small_cache) {
    kill(pid, SIGINT);
  } else {
    unmounted = system(("fusermount3 -u '" + mnt + "'").c_str());
  }
  int status = -1;
  const bool exited = WaitForExit(pid, std::chrono::seconds(10), &status);
  if (!exited) {
    kill(pid, SIGKILL);
    WaitForExit(pid, std::chrono::seconds(2), &status);
  }
  const bool still_mounted = IsMounted(mnt);
  if (still_mounted) RunFusermount("-uz", mnt);
  rmdir(mnt.c_str());
  ASSERT_TRUE(up) << "the mount did not come up";
  EXPECT_TRUE(exited) << "the mount did not exit within 10 s and was killed";
  EXPECT_EQ(unmounted, 0);
  EXPECT_FALSE(still_mounted);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

#endif  // !_WIN32

}  // namespace
