// WindowsPaths alone: where Windows paths lead on a Linux disk, without the
// file methods around it.
#ifndef _WIN32

#include "platform/posix_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os_errors.h"
#include "support/temp_dir.h"

namespace xolt::posix {
namespace {

namespace fs = std::filesystem;

class WindowsPathsTest : public ::testing::Test {
 protected:
  WindowsPathsTest() {
    fs::create_directories(dir_.path() / "disc");
    dir_.Write("mounts", "/dev/sda1 / ext4 rw 0 0\n/dev/sr0 " + (dir_.path() / "disc").string() +
                             " iso9660 ro 0 0\n");
  }
  WindowsPaths Paths() const {
    return WindowsPaths((dir_.path() / "mounts").string(), (dir_.path() / "home/c").string(),
                        (dir_.path() / "drives").string());
  }
  std::string Unix(const std::string& relative) const { return (dir_.path() / relative).string(); }
  test::TempDir dir_;
};

TEST_F(WindowsPathsTest, LocatesComponentsWithoutRegardToCase) {
  dir_.Write("Data/Sub/File.Txt", "x");
  dir_.Write("twin/a", "lower");
  dir_.Write("twin/A", "upper");
  dir_.Write("plain", "not a folder");
  WindowsPaths paths = Paths();
  const struct {
    std::string path;
    std::string unix_path;  // relative to the test's folder; "" to skip
    bool found;
    int32_t error;
    bool wants_directory;
  } cases[] = {
      {"DATA\\sub\\FILE.TXT", "Data/Sub/File.Txt", true, 0, false},
      {"data/SUB/", "Data/Sub", true, 0, true},
      {"twin\\A", "twin/A", true, 0, false},  // the exact spelling before any other
      {"twin\\a", "twin/a", true, 0, false},
      {"Data\\missing.txt", "Data/missing.txt", false, kOsFileNotFound, false},
      {"nowhere\\file.txt", "", false, kOsPathNotFound, false},
      {"plain\\file.txt", "", false, kOsPathNotFound, false},  // a file is no folder
      {"Data\\a|b", "", false, kOsInvalidName, false},
      {"Q:\\x", "", false, kOsPathNotFound, false},  // no such drive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Located located = paths.Locate(c.path);
    EXPECT_EQ(located.found, c.found);
    EXPECT_EQ(located.error, c.error);
    EXPECT_EQ(located.wants_directory, c.wants_directory);
    EXPECT_FALSE(located.accepted);
    if (!c.unix_path.empty()) {
      EXPECT_EQ(located.unix_path, Unix(c.unix_path));
    }
  }
  const Located root = paths.Locate("Z:\\");
  EXPECT_TRUE(root.found && root.is_root);
  EXPECT_EQ(root.unix_path, "/");
}

// Entries that differ only in case, made in both orders (tmpfs lists them in
// their order of making, ext4 by a hash of the name): the walk takes the
// exact spelling, else the byte-wise smallest, and goes through folders of
// one name in that order, whichever holds the rest of the path.
TEST_F(WindowsPathsTest, TakesOneSpellingWhateverTheDirectoryOrder) {
  const std::vector<std::string> made = {"File.TXT",   "fIlE.TxT",   "DATA/Y.TXT", "DATA/Z.TXT",
                                         "data/Y.TXT", "data/X.TXT", "Mix",        "mix/in",
                                         "P.BIN",      "p.bin",      "Q.BIN",      "q.bin"};
  for (const char* order : {"AB", "BA"}) {
    SCOPED_TRACE(order);
    const std::string at = std::string(order) + "/";
    std::vector<std::string> names = made;
    if (order[0] == 'B') std::reverse(names.begin(), names.end());
    for (const std::string& name : names) {
      if (name == "P.BIN" || name == "Q.BIN") {
        fs::create_directories(dir_.path() / order);
        ASSERT_EQ(mkfifo(Unix(at + name).c_str(), 0644), 0) << name;
      } else {
        dir_.Write(at + name, name);
      }
    }
    fs::remove(dir_.path() / order / "q.bin");
    WindowsPaths paths = Paths();
    const struct {
      const char* path;
      const char* unix_path;  // below the order's folder
      int32_t error;
    } cases[] = {
        {"FILE.TXT", "File.TXT", 0},  // 'F' before 'f'
        {"file.txt", "File.TXT", 0},
        {"fIlE.TxT", "fIlE.TxT", 0},       // the exact spelling first
        {"Data\\X.TXT", "data/X.TXT", 0},  // only the second folder holds it
        {"data\\z.txt", "DATA/Z.TXT", 0},
        {"Data\\Y.TXT", "DATA/Y.TXT", 0},                // both do: DATA before data
        {"data\\Y.TXT", "data/Y.TXT", 0},                // the exact folder first
        {"Data\\W.TXT", "DATA/W.TXT", kOsFileNotFound},  // made in the first folder
        {"MIX", "Mix", 0},
        {"MIX\\in", "Mix", kOsPathNotFound},  // the file holds the name first
        {"mix\\in", "mix/in", 0},
        {"P.BIN", "p.bin", 0},  // a FIFO is no file: the file is the name
        {"Q.BIN", "Q.BIN", 0},  // a FIFO alone holds the name; callers refuse it
        {"q.bin", "Q.BIN", 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.path);
      const Located located = paths.Locate(at + c.path);
      EXPECT_EQ(located.error, c.error);
      EXPECT_EQ(located.found, c.error == 0);
      EXPECT_EQ(located.unix_path, Unix(at + c.unix_path));
    }
    const struct {
      const char* path;
      std::vector<std::string> folders;
    } listings[] = {
        {"Data\\", {"DATA", "data"}},
        {"data", {"data", "DATA"}},
        {"MIX\\", {}},  // a file, no folder
        {"mix", {"mix"}},
        {"missing\\", {}},
    };
    for (const auto& l : listings) {
      SCOPED_TRACE(l.path);
      std::vector<std::string> want;
      for (const std::string& folder : l.folders) want.push_back(Unix(at + folder));
      EXPECT_EQ(paths.LocateFolders(at + l.path).unix_paths, want);
    }
  }
}

// Links that lead back make every level of a long path hold two folders that
// are one: each is walked once per level, so a miss ends at once instead of
// after 2^40 walks.
TEST_F(WindowsPathsTest, FoldersReachedTwiceAreWalkedOnce) {
  fs::create_directories(dir_.path() / "loop");
  fs::create_directory_symlink(".", dir_.path() / "loop/a");
  fs::create_directory_symlink(".", dir_.path() / "loop/A");
  dir_.Write("loop/end.txt", "x");
  std::string path = "loop";
  for (int i = 0; i < 40; ++i) path += "\\a";
  WindowsPaths paths = Paths();
  EXPECT_EQ(paths.Locate(path + "\\missing").error, kOsFileNotFound);
  const Located found = paths.Locate(path + "\\END.TXT");
  EXPECT_TRUE(found.found);
  EXPECT_EQ(fs::canonical(found.unix_path), fs::canonical(dir_.path() / "loop/end.txt"));
  EXPECT_EQ(paths.LocateFolders(path).unix_paths.size(), 1u);
}

TEST_F(WindowsPathsTest, OffersTheExactSpellingBeforeTheWalk) {
  dir_.Write("Data/File.Txt", "x");
  WindowsPaths paths = Paths();
  const std::string absolute = "Z:" + dir_.path().string();
  std::vector<std::string> offered;
  const auto take = [&](const std::string& unix_path) {
    offered.push_back(unix_path);
    return fs::exists(unix_path);
  };
  const struct {
    std::string path;
    std::vector<std::string> offered;
    bool accepted;
  } cases[] = {
      // From a drive's root: one offer, found without the current directory.
      {absolute + "\\Data\\File.Txt", {Unix("Data/File.Txt")}, true},
      // Relative: offered once expanded against the current directory.
      {"Data\\File.Txt", {Unix("Data/File.Txt")}, true},
      // Another case: both offers miss and the walk finds the file.
      {absolute + "\\DATA\\FILE.TXT", {Unix("DATA/FILE.TXT"), Unix("DATA/FILE.TXT")}, false},
      // Only the walk answers for a trailing separator or a root.
      {absolute + "\\Data\\", {}, false},
      {"Z:\\", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    offered.clear();
    const Located located = paths.Locate(c.path, take);
    EXPECT_EQ(offered, c.offered);
    EXPECT_EQ(located.accepted, c.accepted);
    EXPECT_TRUE(located.found);
  }
  // The remembered spelling of a drive-root path never outlives its file:
  // accept decides each time, and the walk reports what is there now.
  const std::string path = absolute + "\\Data\\File.Txt";
  fs::remove(dir_.path() / "Data/File.Txt");
  const Located gone = paths.Locate(path, take);
  EXPECT_FALSE(gone.accepted || gone.found);
  EXPECT_EQ(gone.error, kOsFileNotFound);
}

TEST_F(WindowsPathsTest, DrivesAndTheWindowsFormsOfUnixPaths) {
  WindowsPaths paths = Paths();
  EXPECT_TRUE(paths.HasUserRoot());
  ASSERT_NE(paths.CdDriveOf('d'), nullptr);
  EXPECT_EQ(paths.CdDriveOf('D')->mount_point, Unix("disc"));
  EXPECT_EQ(paths.CdDriveOf('E'), nullptr);
  EXPECT_EQ(paths.CdDriveOf('C'), nullptr);  // C: is the user's folder, no disc
  // C:'s folder is made by the first look at C:, and names the paths below it.
  EXPECT_FALSE(fs::exists(dir_.path() / "home/c"));
  EXPECT_TRUE(paths.Locate("C:\\").found);
  EXPECT_TRUE(fs::is_directory(dir_.path() / "home/c"));
  const struct {
    std::string unix_path;
    std::string windows;
  } cases[] = {
      {"/", "Z:\\"},
      {"/usr//lib/", "Z:\\usr\\lib"},
      {Unix("disc"), "D:\\"},
      {Unix("disc/sub"), "D:\\sub"},
      {Unix("disc2"), "Z:" + Unix("disc2")},  // beside the mount, not below it
      {Unix("home/c/Game"), "C:\\Game"},
      {"/caf\xc3\xa9", "Z:\\caf\xe9"},  // names as Windows-1252
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.unix_path);
    if (c.windows[0] == 'Z') {
      for (char& ch : c.windows) ch = ch == '/' ? '\\' : ch;
    }
    EXPECT_EQ(paths.WindowsFormOf(c.unix_path), c.windows);
  }
  fs::current_path(dir_.path() / "disc");
  const WindowsPaths::Current current = paths.CurrentPaths();
  EXPECT_EQ(current.windows_path, "D:\\");
  EXPECT_EQ(current.unix_path, fs::canonical(dir_.path() / "disc").string());
}

}  // namespace
}  // namespace xolt::posix

#endif  // _WIN32
