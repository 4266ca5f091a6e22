#include <memory>
#include <string>
#include <vector>

#include "authoring/volume_writer.h"
#include "interface/query_fixture.h"
#include "support/temp_dir.h"

namespace xolt::test {
namespace {

class NameSearchTest : public QueryTest {
 protected:
  void SetUp() override {
    Install({{"X.TXT"},
             {"A\\X.TXT"},
             {"A\\B\\X.TXT"},
             {"A\\B\\Y.TXT"},
             {"A\\C\\Z.TXT"},
             {"X.TXT\\INSIDE.TXT"},  // a directory bearing the name
             {"W*.TXT"},
             {"DATA\\X.TXT"},
             {"DATA\\DEEP\\X.TXT"}});
  }
  // Runs a search into a buffer full of '#' and returns what it wrote: the
  // bytes up to and including the first zero.
  std::string Search(std::string_view name, int32_t* count) {
    std::vector<char> buffer(1024, '#');
    *count = Fsm().SearchFile(name, buffer.data());
    const auto end = std::find(buffer.begin(), buffer.end(), '\0');
    if (end == buffer.end()) return "(no zero)";
    // Nothing past the zero was touched.
    EXPECT_TRUE(std::all_of(end + 1, buffer.end(), [](char c) { return c == '#'; }));
    return std::string(buffer.begin(), end);
  }
};

TEST_F(NameSearchTest, FindsMatchesBelowBeforeTheDirectoryItself) {
  int32_t count = -1;
  EXPECT_EQ(Search("X.TXT", &count), "A\\B\\X.TXT|A\\X.TXT|DATA\\DEEP\\X.TXT|DATA\\X.TXT|X.TXT");
  EXPECT_EQ(count, 5);
}

TEST_F(NameSearchTest, NamesMatchWholeAndWithoutCase) {
  const struct {
    std::string name;
    int32_t count;
    const char* text;
  } cases[] = {
      {"y.txt", 1, "A\\B\\Y.TXT"},
      {"w*.txt", 1, "W*.TXT"},  // no wildcards: only the very name
      {"*.TXT", 0, ""},
      {"?.TXT", 0, ""},
      {"B", 0, ""},                     // directories are not matches
      {"A\\X.TXT", 0, ""},              // a path is no name
      {"Y.TXT  ", 1, "A\\B\\Y.TXT  "},  // blank-padded like the key, written as given
      {"Y.TX", 0, ""},
      {"NOWHERE", 0, ""},
      {std::string(65, 'X'), 0, ""},  // longer than any table name: no match
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t count = -1;
    EXPECT_EQ(Search(c.name, &count), c.text);
    EXPECT_EQ(count, c.count);
  }
}

TEST_F(NameSearchTest, StartsAtCurrentDir) {
  ASSERT_EQ(Fsm().ChangeDir("DATA"), 0);
  int32_t count = -1;
  EXPECT_EQ(Search("x.txt", &count), "DATA\\DEEP\\X.TXT|DATA\\X.TXT");
  EXPECT_EQ(count, 2);
}

TEST_F(NameSearchTest, CurrentDirThatNoLongerResolvesIsError3) {
  ASSERT_EQ(Fsm().ChangeDir("DATA"), 0);
  Install({{"OTHER\\X.TXT"}});
  std::string buffer(8, '#');
  EXPECT_EQ(Fsm().SearchFile("X.TXT", buffer.data()), -3);
  EXPECT_EQ(LastError(), "Err: -3: Invalid Path: (DATA\\)");
  EXPECT_EQ(buffer, std::string(8, '#'));  // the buffer is not written
  library_.Catalogue().InstallTable({}, {});
  EXPECT_EQ(Fsm().SearchFile("X.TXT", buffer.data()), -3);
}

TEST_F(NameSearchTest, WithoutTableTheRootHoldsNothing) {
  library_.Catalogue().InstallTable({}, {});
  int32_t count = -1;
  EXPECT_EQ(Search("X.TXT", &count), "");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(Errors().LastErrorCode(), 0);
}

TEST_F(NameSearchTest, NullBufferIsWrittenNothing) {
  EXPECT_EQ(Fsm().SearchFile("X.TXT", nullptr), 5);
  EXPECT_EQ(Fsm().SearchFile("NOWHERE", nullptr), 0);
}

TEST_F(NameSearchTest, SuccessLeavesAnEarlierFailureRecorded) {
  FindEntry e;
  ASSERT_EQ(Fsm().FindNext(9, &e), -13);
  int32_t count = -1;
  Search("X.TXT", &count);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(Errors().LastErrorCode(), -13);
}

// A damaged table may point a directory back at an ancestor's group, at a
// group shared with another directory, or past its end: each group is walked
// once, so the search ends.
TEST_F(NameSearchTest, DamagedTableCantMakeTheWalkEndless) {
  std::vector<DirEntry> table =
      BuildDirTable({{"A\\X.TXT"}, {"B\\X.TXT"}, {"C\\X.TXT"}, {"X.TXT"}});
  ASSERT_TRUE(IsDirectory(table[0]) && IsDirectory(table[1]) && IsDirectory(table[2]));
  table[0].Offset = 0;  // A holds the root
  table[1].Offset = 4;  // B takes A's group
  table[2].Offset = 4;  // and C shares it
  library_.Catalogue().InstallTable(std::move(table), {FixedVolume("Z:\\A.XOL", 1)});
  int32_t count = -1;
  EXPECT_EQ(Search("X.TXT", &count), "B\\X.TXT|X.TXT");
  EXPECT_EQ(count, 2);
  std::vector<DirEntry> past = BuildDirTable({{"A\\X.TXT"}, {"X.TXT"}});
  past[0].Offset = 1000;
  library_.Catalogue().InstallTable(std::move(past), {FixedVolume("Z:\\A.XOL", 1)});
  EXPECT_EQ(Search("X.TXT", &count), "X.TXT");
}

// The queries over a merged directory that a start really mounted from two
// volumes, with plain files beside them on disk.
class MountedQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(authoring::VolumeWriter(100)
                    .AddFile("DATA\\X.TXT", "old")
                    .AddFile("DATA\\SUB\\X.TXT", "deep")
                    .AddFile("X.TXT", "root")
                    .WriteTo((folder_.path() / "A.XOL").string()));
    ASSERT_TRUE(authoring::VolumeWriter(200)
                    .AddFile("DATA\\X.TXT", "newer")
                    .AddFile("DATA\\Y.TXT", "y")
                    .WriteTo((folder_.path() / "B.XOL").string()));
    folder_.Write("XOLT.CFG", authoring::ConfigText({"A.XOL", "B.XOL"}));
    folder_.Write("DATA/DISK.TXT", "on disk");
    int32_t drives = -1, discs = -1;
    ASSERT_EQ(library_.Fsm().InitAll(1, "", &drives, &discs), 0)
        << library_.Files().Errors().LastErrorText();
  }
  std::string List(std::string_view path, int32_t flags) {
    const int32_t handle = library_.Fsm().FindOpen(path, flags);
    if (handle <= 0) return "result " + std::to_string(handle);
    std::string out;
    FindEntry e;
    for (int32_t rc = 1; rc == 1;) {
      rc = library_.Fsm().FindNext(handle, &e);
      if (rc < 0) return out + "error";
      out += std::string(e.Name) + ":" + std::to_string(e.Size) + ":" +
             std::to_string(e.Attributes & 0x40) + ":" +
             std::to_string(static_cast<int64_t>((e.Attributes & 0x40) ? e.Time : 0)) + "|";
    }
    return out;
  }

  TempDir folder_;
  std::unique_ptr<Platform> platform_ = MakeHostPlatform();
  Library library_{*platform_};
};

TEST_F(MountedQueriesTest, AnswersFromTheMountedVolumes) {
  EXPECT_EQ(library_.Fsm().FileExists("data\\x.txt", 3), 1);
  EXPECT_EQ(library_.Fsm().FileExists("DATA\\DISK.TXT", 3), 2);
  EXPECT_EQ(library_.Fsm().DirExists("DATA\\SUB", 3), 1);
  EXPECT_EQ(library_.Fsm().DirExists("DATA", 3), 3);
  // The newer volume supplies DATA\X.TXT, and its time stamp is the file's.
  EXPECT_EQ(List("DATA\\", FIND_VOLUMES), "SUB:0:64:0|X.TXT:5:64:200|Y.TXT:1:64:200|");
  EXPECT_EQ(List("DATA\\", FIND_VOLUMES | FIND_DISK),
            "SUB:0:64:0|DISK.TXT:7:0:0|X.TXT:5:64:200|Y.TXT:1:64:200|");
  std::string text(64, '#');
  EXPECT_EQ(library_.Fsm().SearchFile("x.txt", text.data()), 3);
  EXPECT_STREQ(text.c_str(), "DATA\\SUB\\X.TXT|DATA\\X.TXT|X.TXT");
}

TEST_F(MountedQueriesTest, StopLeavesTheDiskOnly) {
  const int32_t open = library_.Fsm().FindOpen("DATA\\", FIND_VOLUMES);
  ASSERT_EQ(open, 1);
  ASSERT_EQ(library_.Fsm().ExitAll(), 0);
  EXPECT_EQ(library_.Fsm().FileExists("DATA\\X.TXT", 3), 0);
  EXPECT_EQ(library_.Fsm().DirExists("DATA", 3), 2);
  EXPECT_EQ(library_.Fsm().FindOpen("DATA\\", FIND_VOLUMES), -3);
  std::string text(8, '#');
  EXPECT_EQ(library_.Fsm().SearchFile("X.TXT", text.data()), 0);
  EXPECT_EQ(text[0], '\0');
  // A listing opened before the stop is a snapshot and reads on.
  FindEntry e;
  EXPECT_EQ(library_.Fsm().FindNext(open, &e), 1);
  EXPECT_STREQ(e.Name, "SUB");
  // A new start frees every listing.
  int32_t drives = -1, discs = -1;
  ASSERT_EQ(library_.Fsm().InitAll(1, "", &drives, &discs), 0);
  EXPECT_EQ(library_.Fsm().FindNext(open, &e), -8);
}

}  // namespace
}  // namespace xolt::test
