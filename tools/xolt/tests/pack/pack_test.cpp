// xolt pack on trees: identical files stored once, every collision in one
// run, the same volume for any number of threads, the seek index beside it,
// and the options that decide what is packed and what is replaced.
#include <random>

#include "authoring/lzu_packer.h"
#include "authoring/seek_index.h"
#include "authoring/volume_reader.h"
#include "cli_fixture.h"

namespace xolt::cli_test {
namespace {

using authoring::kRestartInterval;

// Compressible bytes that no short stretch repeats exactly.
std::string Text(size_t size, uint32_t seed) {
  // The standard fixes mt19937's output for a given seed, so each seed makes the same text on
  // every run and platform.
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) s += "line " + std::to_string(rng() % 100000) + " of the tree\n";
  // The loop stops at or past size, so the last line is usually cut short to make the length
  // exact.
  s.resize(size);
  return s;
}

// Seeded random bytes, the low eight bits of each draw. They have no repeats worth packing, so
// pack stores them as they are.
std::string Noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

class PackTreeTest : public GameFolder {
 protected:
  // A volume that can't be read fails the test here, but the tree is still returned; a caller that
  // can't go on without it asserts tree.ok() itself.
  authoring::VolumeTree Read(const std::string& volume) const {
    authoring::VolumeTree tree;
    std::string error;
    EXPECT_TRUE(authoring::ReadVolumeFile(At(volume), &tree, &error)) << error;
    return tree;
  }
  // A missing path fails the test and gives a static empty entry, so the caller can go on
  // comparing without a null check. Two missing paths would compare equal, but the test has failed
  // by then.
  const authoring::VolumeEntry& Entry(const authoring::VolumeTree& tree, const char* path) const {
    const authoring::VolumeEntry* e = authoring::FindEntry(tree, path);
    EXPECT_NE(e, nullptr) << path;
    static const authoring::VolumeEntry none;
    return e ? *e : none;
  }
};

// Nine names hold four contents. BIG.TXT is packed; the noise, its altered copy and one empty file
// are stored, which makes three; the other two names of big, two of the noise and one empty file
// share, which makes five. The offsets in the volume then show the sharing itself.
TEST_F(PackTreeTest, StoresIdenticalFilesOnceAndTheyExtractAndVerify) {
  const std::string big = Text(2 * kRestartInterval + 1000, 1);  // packed, several pieces
  const std::string noise = Noise(5000, 2);                      // stored as it is
  WriteAll(At("src/big.txt"), big);
  WriteAll(At("src/copy/big.txt"), big);
  WriteAll(At("src/copy/again.txt"), big);
  WriteAll(At("src/noise.bin"), noise);
  WriteAll(At("src/sub/noise.bin"), noise);
  std::string other = noise;  // the same size, one byte apart: not the same file
  // Flipping a bit always changes the byte, whatever the seed gave. As the size stays 5000, only a
  // comparison of content can tell the two files apart.
  other[4321] = static_cast<char>(other[4321] ^ 1);
  WriteAll(At("src/sub/other.bin"), other);
  // Two names for one file on the disk must share bytes in the volume just as separate equal files
  // do.
  fs::create_hard_link(At("src/noise.bin"), At("src/linked.bin"));
  WriteAll(At("src/empty"), "");
  WriteAll(At("src/sub/empty"), "");

  Result r = Xolt({"pack", "src", "-o", "GAME.XOL", "--timestamp", "3", "-v"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.err, "packed 9 files (1 LZU, 3 stored, 5 sharing another's bytes)")) << r.err;
  EXPECT_TRUE(Has(r.out, "COPY\\AGAIN.TXT = BIG.TXT")) << r.out;
  // LINKED.BIN is the name given, though noise.bin was written first: it is the first of the three
  // in the order of the library's names.
  EXPECT_TRUE(Has(r.out, "SUB\\NOISE.BIN = LINKED.BIN")) << r.out;
  EXPECT_TRUE(Has(r.out, "LZU")) << r.out;

  const authoring::VolumeTree tree = Read("GAME.XOL");
  ASSERT_TRUE(tree.ok());
  const auto& first = Entry(tree, "BIG.TXT");
  for (const char* same : {"COPY\\BIG.TXT", "COPY\\AGAIN.TXT"}) {
    EXPECT_EQ(Entry(tree, same).offset, first.offset) << same;
    EXPECT_EQ(Entry(tree, same).size, first.size) << same;
  }
  EXPECT_EQ(Entry(tree, "SUB\\NOISE.BIN").offset, Entry(tree, "NOISE.BIN").offset);
  EXPECT_EQ(Entry(tree, "LINKED.BIN").offset, Entry(tree, "NOISE.BIN").offset);
  EXPECT_NE(Entry(tree, "SUB\\OTHER.BIN").offset, Entry(tree, "NOISE.BIN").offset);
  // Only two noise contents, 10,000 bytes, need storing. The bound allows 17,000 beside half of
  // big, which leaves room for the volume's own tables.
  EXPECT_LT(fs::file_size(At("GAME.XOL")), big.size() / 2 + 3 * noise.size() + 2000);

  Config({"GAME.XOL"});
  r = Xolt({"verify"});
  EXPECT_EQ(r.status, 0) << r.out;
  r = Xolt({"extract", "-o", "out"});
  ASSERT_EQ(r.status, 0) << r.err;
  const struct {
    const char* path;
    const std::string& bytes;
  } files[] = {{"out/BIG.TXT", big},         {"out/COPY/BIG.TXT", big},
               {"out/COPY/AGAIN.TXT", big},  {"out/NOISE.BIN", noise},
               {"out/SUB/NOISE.BIN", noise}, {"out/LINKED.BIN", noise},
               {"out/SUB/OTHER.BIN", other}};
  // Comparing inside EXPECT_TRUE makes a failure print the path rather than both files' contents.
  for (const auto& f : files) EXPECT_TRUE(ReadAll(At(f.path)) == f.bytes) << f.path;
  EXPECT_EQ(fs::file_size(At("out/SUB/EMPTY")), 0u);
}

// The three spellings of a.txt give two collisions, DOCS\X and DOCS\Y one each: four in all, while
// fine.txt gives none. One run must report them all, exit with 1 and leave no volume.
TEST_F(PackTreeTest, ReportsEveryNameCollisionInOneRun) {
  // This has to come before the files are written: where case doesn't count, A.TXT would simply
  // overwrite a.txt.
  XOLT_SKIP_ON_WINDOWS("its file names are without case: the names can't collide");
  for (const char* f :
       {"a.txt", "A.TXT", "A.txt", "docs/x", "DOCS/x", "Docs/y", "DOCS/y", "fine.txt"}) {
    WriteAll(At(std::string("src/") + f), f);
  }
  const Result r = Xolt({"pack", "src", "-o", "X.XOL"});
  EXPECT_EQ(r.status, 1);
  for (const char* name : {"A.TXT", "DOCS\\X", "DOCS\\Y"}) {
    EXPECT_TRUE(Has(r.err, std::string("both become ") + name + " in upper case")) << r.err;
  }
  size_t lines = 0;
  for (size_t at = r.err.find("both become"); at != std::string::npos;
       at = r.err.find("both become", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 4u) << r.err;  // three names of A.TXT make two collisions
  EXPECT_FALSE(fs::exists(At("X.XOL")));
}

// The run with one thread sets the bytes that the runs with 3 and 16 must repeat, for the volume
// and for its index. The index is then checked against the volume and the source text.
TEST_F(PackTreeTest, TheVolumeIsTheSameForAnyNumberOfThreads) {
  const std::string large = Text(3 * kRestartInterval + 12345, 3);
  WriteAll(At("src/large.txt"), large);
  WriteAll(At("src/noise.bin"), Noise(kRestartInterval + 7, 4));  // several pieces, stored
  for (int i = 0; i < 40; ++i) {
    // Sizes run from 100 to 38,983 bytes, all different. Files seven apart share a seed, so f0 is
    // the beginning of f7, but no two are equal and none is stored as another's duplicate.
    WriteAll(At("src/many/f" + std::to_string(i)), Text(100 + 997 * i, 10 + i % 7));
  }
  std::string volume, index;
  for (const char* jobs : {"1", "3", "16"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    // Without --force pack refuses an output that exists, so the volume of the run before must go
    // first.
    fs::remove(At("V.XOL"));
    // A fixed Timestamp leaves the number of threads as the only thing that differs between the
    // runs.
    const Result r = Xolt({"pack", "src", "-o", "V.XOL", "--timestamp", "9", "-j", jobs});
    ASSERT_EQ(r.status, 0) << r.err;
    if (volume.empty()) {
      volume = ReadAll(At("V.XOL"));
      index = ReadAll(At("V.XOL.XSK"));
    } else {
      EXPECT_TRUE(ReadAll(At("V.XOL")) == volume);
      EXPECT_TRUE(ReadAll(At("V.XOL.XSK")) == index);
    }
  }

  // The index names the large file's restart points, and each stretch
  // between two points decodes from an empty history to the file's bytes.
  const std::optional<authoring::SeekIndex> seek = authoring::ReadSeekIndex(At("V.XOL"));
  ASSERT_TRUE(seek.has_value());
  const authoring::VolumeTree tree = Read("V.XOL");
  const authoring::VolumeEntry& entry = Entry(tree, "LARGE.TXT");
  const authoring::SeekEntry* e = seek->Find(entry.offset);
  ASSERT_NE(e, nullptr);
  // Every packed file is there once, the stored noise is not.
  EXPECT_EQ(seek->entries.size(), 41u);
  EXPECT_EQ(seek->Find(Entry(tree, "NOISE.BIN").offset), nullptr);
  const authoring::SeekEntry* small = seek->Find(Entry(tree, "MANY\\F7").offset);
  ASSERT_NE(small, nullptr);
  // F7 has 100 + 997 * 7 = 7079 bytes, less than one interval, so its only restart point is its
  // beginning.
  EXPECT_EQ(small->points, (std::vector<authoring::RestartPoint>{{0, 0}}));
  EXPECT_EQ(e->stored_size, entry.size);
  EXPECT_EQ(e->unpacked_size, large.size());
  // Points lie at 0, 1, 2 and 3 intervals; the 12,345 bytes past the third follow the last point.
  ASSERT_EQ(e->points.size(), 4u);
  // Packed offsets count from after the entry's first 16 bytes, so those are cut off before the
  // offsets are used.
  const std::string_view stream =
      std::string_view(volume).substr(entry.offset + 16, entry.size - 16);
  for (size_t i = 0; i < e->points.size(); ++i) {
    SCOPED_TRACE("point " + std::to_string(i));
    // A piece ends where the next point begins, in the packed stream and in the text alike. The
    // last has no next point, so it runs to the end of both.
    const bool last = i + 1 == e->points.size();
    const uint32_t u = e->points[i].unpacked_offset;
    const uint32_t p = e->points[i].packed_offset;
    EXPECT_EQ(u, i * kRestartInterval);
    const uint32_t p_end =
        last ? static_cast<uint32_t>(stream.size()) : e->points[i + 1].packed_offset;
    const uint32_t u_end =
        last ? static_cast<uint32_t>(large.size()) : e->points[i + 1].unpacked_offset;
    EXPECT_TRUE(authoring::LzuPieceDecodesTo(stream.substr(p, p_end - p),
                                             std::string_view(large).substr(u, u_end - u), last));
  }
  Config({"V.XOL"});
  EXPECT_TRUE(Xolt({"cat", "large.txt"}).out == large);
}

// Neither form of a dry run may leave a volume, and the first is checked for an index and a
// temporary file as well.
TEST_F(PackTreeTest, DryRunShowsWhatWouldBePackedAndWritesNothing) {
  WriteAll(At("src/a.txt"), "a");
  WriteAll(At("src/d/b.txt"), "bb");
  Result r = Xolt({"pack", "src", "-o", "X.XOL", "--dry-run", "--timestamp", "4"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "A.TXT") && Has(r.out, "D\\B.TXT")) << r.out;
  EXPECT_TRUE(Has(r.err, "would pack 2 files")) << r.err;
  EXPECT_FALSE(fs::exists(At("X.XOL")));
  EXPECT_FALSE(fs::exists(At("X.XOL.XSK")));
  EXPECT_TRUE(TemporariesOf(dir_, "X.XOL").empty());

  // With --patch --changed-only: only what differs from what is served.
  MakeStandardGame();
  WriteAll(At("mod/README.TXT"), "read me\n");  // as served
  WriteAll(At("mod/DATA/TITLE.TXT"), "modded title\n");
  // No Timestamp is given here, so the 21 expected below is pack's own choice for the patch.
  r = Xolt({"pack", "mod", "-o", "ZPATCH.XOL", "--patch", "--changed-only", "-n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "DATA\\TITLE.TXT")) << r.out;
  EXPECT_FALSE(Has(r.out, "README.TXT")) << r.out;
  // The space after "file" keeps "1 files" from passing.
  EXPECT_TRUE(Has(r.err, "would pack 1 file ")) << r.err;
  EXPECT_TRUE(Has(r.err, "Timestamp 21; 1 unchanged left out")) << r.err;
  EXPECT_FALSE(fs::exists(At("ZPATCH.XOL")));
}

TEST_F(PackTreeTest, ExcludeLeavesOutWhatMatches) {
  for (const char* f : {"keep.txt", "debug.log", "data/level.bin", "data/deep/more.bin",
                        "data/deep/old.log", "tmp/scratch.txt", "other/tmp/x.txt"}) {
    WriteAll(At(std::string("src/") + f), f);
  }
  const struct {
    std::vector<std::string> patterns;
    std::vector<std::string> left_out;
  } cases[] = {
      {{"*.log"}, {"DEBUG.LOG", "DATA\\DEEP\\OLD.LOG"}},
      // A name matches in any folder, and a folder it matches goes whole.
      {{"tmp"}, {"TMP\\SCRATCH.TXT", "OTHER\\TMP\\X.TXT"}},
      // A pattern with a slash is a path from the packed folder.
      {{"data/*.bin"}, {"DATA\\LEVEL.BIN"}},
      {{"./tmp/"}, {"TMP\\SCRATCH.TXT"}},
      {{"*.log", "deep"}, {"DEBUG.LOG", "DATA\\DEEP\\OLD.LOG", "DATA\\DEEP\\MORE.BIN"}},
  };
  const std::vector<std::string> all = {"KEEP.TXT",
                                        "DEBUG.LOG",
                                        "DATA\\LEVEL.BIN",
                                        "DATA\\DEEP\\MORE.BIN",
                                        "DATA\\DEEP\\OLD.LOG",
                                        "TMP\\SCRATCH.TXT",
                                        "OTHER\\TMP\\X.TXT"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patterns[0]);
    // Each case writes the same X.XOL, so from the second on pack would refuse without --force.
    std::vector<std::string> args = {"pack", "src", "-o", "X.XOL", "--timestamp", "1", "--force"};
    for (const std::string& p : c.patterns) {
      args.push_back("--exclude");
      args.push_back(p);
    }
    const Result r = Xolt(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const authoring::VolumeTree tree = Read("X.XOL");
    for (const std::string& name : all) {
      const bool out = std::find(c.left_out.begin(), c.left_out.end(), name) != c.left_out.end();
      EXPECT_EQ(authoring::FindEntry(tree, name) == nullptr, out) << name;
    }
  }
}

TEST_F(PackTreeTest, TheSizeLimitIsCheckedBeforeAnythingIsRead) {
  XOLT_SKIP_ON_WINDOWS("the 32-bit runtime makes no sparse files past 2 GiB");
  const struct {
    const char* name;
    // The sizes are off_t before they are shifted, as 3 << 30 doesn't fit an int. Two files of
    // 1200 MiB each fit a volume alone, but their 2400 MiB pass the 2048 allowed.
    std::vector<std::pair<std::string, off_t>> files;
    const char* want;
  } cases[] = {
      {"one file too large", {{"huge.bin", off_t{3} << 30}}, "a volume holds at most 2 GiB"},
      {"together too large",
       {{"a.bin", off_t{1200} << 20}, {"b.bin", off_t{1200} << 20}},
       "a volume holds at most 2 GiB (nothing was read)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left from the case before would count towards this one's total.
    fs::remove_all(At("src"));
    fs::create_directories(At("src"));
    for (const auto& [name, size] : c.files) {
      // Sparse: the size costs no disk, and reading it would take seconds.
      const std::string path = At("src/" + name);
      // resize_file only changes a file that exists, so an empty one is made first.
      WriteAll(path, "");
      fs::resize_file(path, size);
    }
    const Result r = Xolt({"pack", "src", "-o", "X.XOL"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.err, c.want)) << r.err;
    EXPECT_FALSE(fs::exists(At("X.XOL")));
    EXPECT_TRUE(TemporariesOf(dir_, "X.XOL").empty());
  }
}

// A refusal must leave the old bytes untouched and write no index.
TEST_F(PackTreeTest, AnExistingOutputIsReplacedOnlyWithForce) {
  WriteAll(At("src/a.txt"), "new bytes");
  WriteAll(At("OLD.XOL"), "not even a volume");
  Result r = Xolt({"pack", "src", "-o", "OLD.XOL", "--timestamp", "5"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.err, "OLD.XOL exists; give --force to replace it")) << r.err;
  EXPECT_EQ(ReadAll(At("OLD.XOL")), "not even a volume");
  EXPECT_FALSE(fs::exists(At("OLD.XOL.XSK")));

  // Replacing warns when the old volume carries the Timestamp the new one
  // gets: a game that has seen the old one would keep its map.
  const struct {
    const char* timestamp;
    bool warns;
  } cases[] = {{"5", false}, {"5", true}, {"6", false}, {"6", true}};
  // The order of the cases matters, as each replaces what the one before left. The first finds no
  // volume and so no Timestamp; the second finds 5 and warns; the third goes from 5 to 6 without a
  // warning; the fourth finds 6 and warns.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timestamp);
    r = Xolt({"pack", "src", "-o", "OLD.XOL", "--timestamp", c.timestamp, "--force"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Has(r.err, std::string("warning: OLD.XOL already carries Timestamp ") + c.timestamp),
              c.warns)
        << r.err;
  }
  Config({"OLD.XOL"});
  EXPECT_EQ(Xolt({"cat", "A.TXT"}).out, "new bytes");
}

}  // namespace
}  // namespace xolt::cli_test
