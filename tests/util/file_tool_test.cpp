#include "util/file_tool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fake_platform.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace xolt {
namespace {

using namespace FileTool;

// A missing or empty name must be refused by both checks, so a false from one does not imply a
// true from the other. A trailing backslash still names the directory.
TEST(FileToolTest, TellsFilesFromDirectories) {
  test::TempDir dir;
  dir.Write("A.XOL", "x");
  std::filesystem::create_directories(dir.path() / "SUB");
  const std::unique_ptr<Platform> platform = MakeHostPlatform();
  EXPECT_TRUE(FileThere(*platform, "A.XOL"));
  EXPECT_FALSE(FileThere(*platform, "SUB"));
  EXPECT_FALSE(FileThere(*platform, "MISSING"));
  EXPECT_FALSE(FileThere(*platform, ""));
  EXPECT_TRUE(DirThere(*platform, "SUB"));
  EXPECT_TRUE(DirThere(*platform, "SUB\\"));
  EXPECT_FALSE(DirThere(*platform, "A.XOL"));
  EXPECT_FALSE(DirThere(*platform, "MISSING"));
  EXPECT_FALSE(DirThere(*platform, ""));
}

// A disk that fills up: the file is made, but no byte goes into it.
class FullDiskPlatform : public FakePlatform {
 public:
  std::unique_ptr<WritableFile> CreateNew(std::string_view path, int32_t* os_error) override {
    std::unique_ptr<WritableFile> file = FakePlatform::CreateNew(path, os_error);
    if (!file) return file;
    return std::make_unique<NoRoom>(std::move(file));
  }

 private:
  class NoRoom final : public WritableFile {
   public:
    explicit NoRoom(std::unique_ptr<WritableFile> file) : file_(std::move(file)) {}
    // Refuses even the first byte, while Close still reaches the real file, so its handle is
    // released before any cleanup.
    bool Write(const void*, size_t) override { return false; }
    bool Close() override { return file_->Close(); }

   private:
    std::unique_ptr<WritableFile> file_;
  };
};

// A file of ours is replaced whole or not at all.
TEST(FileToolTest, WriteWholeReplacesAFileWholeOrLeavesIt) {
  test::TempDir dir;
  FakePlatform fake;
  ASSERT_EQ(WriteWhole(fake, "OURS.DAT", "first", 5, 0x58B15000u), WriteOutcome::kReplaced);
  EXPECT_EQ(dir.Read("OURS.DAT"), "first");
  EXPECT_EQ(fake.LastWriteTime("OURS.DAT"), 0x58B15000u);
  ASSERT_EQ(WriteWhole(fake, "OURS.DAT", "second", 6, std::nullopt), WriteOutcome::kReplaced);
  EXPECT_EQ(dir.Read("OURS.DAT"), "second");

  FullDiskPlatform full;
  EXPECT_EQ(WriteWhole(full, "OURS.DAT", "third", 5, std::nullopt), WriteOutcome::kFailed);
  EXPECT_EQ(WriteWhole(full, "NEW.DAT", "new", 3, std::nullopt), WriteOutcome::kFailed);
  fake.FailReplace();
  EXPECT_EQ(WriteWhole(fake, "OURS.DAT", "fourth", 6, std::nullopt), WriteOutcome::kNotRenamed);
  EXPECT_EQ(dir.Read("OURS.DAT"), "second");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "NEW.DAT"));
  EXPECT_TRUE(dir.Temporaries().empty());
}

// Whatever stands at a temporary name is passed over, never opened: a file,
// a folder, links to a file outside (which a write through them would
// destroy) and a link that leads nowhere (which a create would follow).
TEST(FileToolTest, WriteWholeNeverWritesThroughWhatStandsAtATemporaryName) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  FakePlatform fake;
  fake.SetProcessId(4711);
  const std::string first = TemporaryName("OURS.DAT", 4711, 0);
  ASSERT_EQ(first, "OURS.DAT.4711.0.tmp");
  const struct {
    const char* name;
    std::function<void(const fs::path&)> plant;
  } cases[] = {
      {"a file", [&](const fs::path& at) { std::ofstream(at) << "theirs"; }},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
#ifndef _WIN32
      {"a symbolic link to a file outside",
       [&](const fs::path& at) { fs::create_symlink(outside / "VICTIM", at); }},
      {"a hard link to a file outside",
       [&](const fs::path& at) { fs::create_hard_link(outside / "VICTIM", at); }},
      {"a link that leads nowhere",
       [&](const fs::path& at) { fs::create_symlink(outside / "NOWHERE", at); }},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(outside / "VICTIM") << "victim";
    c.plant(dir.path() / first);
    ASSERT_EQ(WriteWhole(fake, "OURS.DAT", "ours", 4, std::nullopt), WriteOutcome::kReplaced);
    EXPECT_EQ(dir.Read("OURS.DAT"), "ours");
    EXPECT_EQ(dir.Read("outside/VICTIM"), "victim");
    EXPECT_FALSE(fs::exists(outside / "NOWHERE"));
    EXPECT_EQ(dir.Temporaries(), std::vector<std::string>{first});  // only what was planted
    fs::remove_all(dir.path() / first);
  }
  // With every name it may try taken, the write fails and touches nothing.
  for (int attempt = 0; attempt < 64; ++attempt) {
    dir.Write(TemporaryName("OURS.DAT", 4711, attempt), "theirs");
  }
  EXPECT_EQ(WriteWhole(fake, "OURS.DAT", "last", 4, std::nullopt), WriteOutcome::kFailed);
  EXPECT_EQ(dir.Read("OURS.DAT"), "ours");
  EXPECT_EQ(dir.Read(TemporaryName("OURS.DAT", 4711, 63)), "theirs");
  fs::remove(dir.path() / TemporaryName("OURS.DAT", 4711, 63));
  EXPECT_EQ(WriteWhole(fake, "OURS.DAT", "last", 4, std::nullopt), WriteOutcome::kReplaced);
  EXPECT_EQ(dir.Read("OURS.DAT"), "last");
}

// A file written in pieces, its head filled in once what follows is known
// and a tail taken back, is there whole only after the commit; until then
// the name holds the old file.
TEST(FileToolTest, StreamedWriteShowsTheFileOnlyOnceCommitted) {
  test::TempDir dir;
  dir.Write("OURS.DAT", "old");
  FakePlatform fake;
  fake.SetProcessId(7);
  StreamedWrite out(fake, "OURS.DAT");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.temporary(), TemporaryName("OURS.DAT", 7, 0));
  EXPECT_EQ(out.create_error(), 0);
  ASSERT_TRUE(out.Write("....body", 8));
  ASSERT_TRUE(out.Write("-taken back", 11));
  ASSERT_TRUE(out.Truncate(8));
  ASSERT_TRUE(out.WriteAt("HEAD", 4, 0));
  ASSERT_TRUE(out.Write("+tail", 5));  // continues at the end, not after the head
  // Closed, it can be read back under its temporary name before it takes
  // the final one.
  ASSERT_TRUE(out.Close());
  EXPECT_FALSE(out.Write("late", 4));
  EXPECT_EQ(dir.Read(out.temporary()), "HEADbody+tail");
  EXPECT_EQ(dir.Read("OURS.DAT"), "old");
  EXPECT_EQ(dir.Temporaries(), std::vector<std::string>{out.temporary()});
  ASSERT_EQ(out.Commit(0x58B15000u), WriteOutcome::kReplaced);
  EXPECT_EQ(dir.Read("OURS.DAT"), "HEADbody+tail");
  EXPECT_EQ(fake.LastWriteTime("OURS.DAT"), 0x58B15000u);
  EXPECT_TRUE(dir.Temporaries().empty());
  EXPECT_FALSE(out.Write("late", 4));  // committed: nothing more goes anywhere
  EXPECT_EQ(dir.Read("OURS.DAT"), "HEADbody+tail");
}

// Every way a streamed write can end short leaves the old file and no
// temporary one, and once a step failed nothing more is written.
TEST(FileToolTest, StreamedWriteLeavesTheOldFileOnEveryFailure) {
  const std::string temporary = TemporaryName("OURS.DAT", 7, 0);
  enum class End { kCommit, kAbandonThenCommit, kDrop };
  const struct {
    const char* name;
    bool full_disk;
    std::function<void(FakePlatform&)> arrange;
    End end;
    WriteOutcome want;  // of the commit
  } cases[] = {
      {"a write fails", false, [&](FakePlatform& f) { f.FailNthWrite(temporary, 2); }, End::kCommit,
       WriteOutcome::kFailed},
      {"a write is cut short", false, [&](FakePlatform& f) { f.FailNthWrite(temporary, 2, true); },
       End::kCommit, WriteOutcome::kFailed},
      {"the head's write fails", false, [&](FakePlatform& f) { f.FailNthWrite(temporary, 3); },
       End::kCommit, WriteOutcome::kFailed},
      {"the disk is full", true, nullptr, End::kCommit, WriteOutcome::kFailed},
      {"the rename fails", false, [](FakePlatform& f) { f.FailReplace(); }, End::kCommit,
       WriteOutcome::kNotRenamed},
      {"the file can't be made", false, [&](FakePlatform& f) { f.FailCreate(temporary); },
       End::kCommit, WriteOutcome::kFailed},
      {"abandoned", false, nullptr, End::kAbandonThenCommit, WriteOutcome::kFailed},
      {"dropped without a commit", false, nullptr, End::kDrop, WriteOutcome::kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    dir.Write("OURS.DAT", "old");
    std::unique_ptr<FakePlatform> fake =
        c.full_disk ? std::make_unique<FullDiskPlatform>() : std::make_unique<FakePlatform>();
    fake->SetProcessId(7);
    if (c.arrange) c.arrange(*fake);
    {
      StreamedWrite out(*fake, "OURS.DAT");
      const bool first = out.Write("first", 5);
      const bool second = out.Write("second", 6);
      const bool head = out.WriteAt("F", 1, 0);
      EXPECT_EQ(out.ok(), first && second && head);
      if (!out.ok()) {
        EXPECT_FALSE(out.Write("more", 4));
      }
      if (c.end == End::kAbandonThenCommit) out.Abandon();
      if (c.end != End::kDrop) {
        EXPECT_EQ(out.Commit(std::nullopt), c.want);
      }
    }
    EXPECT_EQ(dir.Read("OURS.DAT"), "old");
    EXPECT_TRUE(dir.Temporaries().empty());
  }
}

// Writes of several MiB, as a map's, reach the file in pieces: every byte
// lands where it was meant to, and a piece that fails fails the write.
TEST(FileToolTest, StreamedWriteTakesLargeWritesWholeOrFailsThem) {
  std::string body(3 * 1024 * 1024 + 5, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
  std::string patch(1024 * 1024 + 3, '\0');
  for (size_t i = 0; i < patch.size(); ++i) patch[i] = static_cast<char>(i * 17 % 241);
  constexpr size_t kPatchAt = 700001;
  std::string want = body;
  want.replace(kPatchAt, patch.size(), patch);
  const std::string temporary = TemporaryName("OURS.DAT", 7, 0);
  const struct {
    const char* name;
    int failing_write;  // 0: none
    bool cut;
  } cases[] = {
      {"no fault", 0, false},
      {"the first piece fails", 1, false},
      {"a later piece fails", 2, false},
      {"a later piece is cut short", 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    dir.Write("OURS.DAT", "old");
    FakePlatform fake;
    fake.SetProcessId(7);
    if (c.failing_write) fake.FailNthWrite(temporary, c.failing_write, c.cut);
    StreamedWrite out(fake, "OURS.DAT");
    out.Write(body.data(), body.size());
    out.WriteAt(patch.data(), patch.size(), kPatchAt);
    EXPECT_EQ(out.ok(), c.failing_write == 0);
    EXPECT_EQ(out.Commit(std::nullopt),
              c.failing_write == 0 ? WriteOutcome::kReplaced : WriteOutcome::kFailed);
    EXPECT_EQ(dir.Read("OURS.DAT") == want, c.failing_write == 0);
    if (c.failing_write) {
      EXPECT_EQ(dir.Read("OURS.DAT"), "old");
    }
    EXPECT_TRUE(dir.Temporaries().empty());
  }
}

TEST(FileToolTest, FindsWildcardsAnywhere) {
  EXPECT_TRUE(HasWildcard("*.XOL"));
  EXPECT_TRUE(HasWildcard("DATA?\\A.XOL"));
  EXPECT_FALSE(HasWildcard("DATA\\A.XOL"));
  EXPECT_FALSE(HasWildcard(""));
}

// Neither A.XOL nor SUB is created, so expansion has to work on the text of the path alone.
// FullDir drops the last part, even a wildcard, and keeps the closing backslash.
TEST(FileToolTest, ExpandsPathsAgainstTheCurrentDirectory) {
  test::TempDir dir;
  const std::unique_ptr<Platform> platform = MakeHostPlatform();
  const std::string here = platform->CurrentDirectory();
  EXPECT_EQ(FullPath(*platform, "A.XOL"), here + "\\A.XOL");
  EXPECT_EQ(FullPath(*platform, "SUB\\..\\A.XOL"), here + "\\A.XOL");
  // The same file named two ways compares equal once expanded.
  EXPECT_EQ(FullPath(*platform, "A.XOL"), FullPath(*platform, here + "\\.\\A.XOL"));
  EXPECT_EQ(FullDir(*platform, "SUB\\A.XOL"), here + "\\SUB\\");
  EXPECT_EQ(FullDir(*platform, "*.XOL"), here + "\\");
}

}  // namespace
}  // namespace xolt
