#ifndef _WIN32

#include "platform/posix_platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/posix_mounts.h"
#include "platform/posix_names.h"
#include "support/temp_dir.h"
#include "util/dos_time.h"

namespace xolt {
namespace {

namespace fs = std::filesystem;

// A failed open gives the marker "<failed>" and not an empty string, so a test can tell a refused
// file from an empty one. The error number is whatever OpenRead stored.
std::string ReadAll(Platform& platform, std::string_view path, int32_t* error) {
  std::unique_ptr<File> file = platform.OpenRead(path, error);
  if (!file) return "<failed>";
  std::string bytes;
  char chunk[64];
  // Read returns the count it delivered, 0 at the end and -1 on bad arguments, so the loop stops
  // on either. "hello" takes two calls: one gives 5, the next 0.
  for (int32_t n; (n = file->Read(chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
  return bytes;
}

bool WriteAll(Platform& platform, std::string_view path, std::string_view bytes) {
  int32_t error = 0;
  std::unique_ptr<WritableFile> file = platform.CreateNew(path, &error);
  return file && file->Write(bytes.data(), bytes.size()) && file->Close();
}

// Keeps the order of the search, so a test that compares the result directly also checks the
// sorting.
std::vector<std::string> Names(const std::vector<FoundEntry>& entries) {
  std::vector<std::string> names;
  for (const FoundEntry& e : entries) names.push_back(e.name);
  return names;
}

// The Windows form of a Unix folder on drive Z:.
std::string OnZ(const fs::path& unix_path) {
  // The path must be absolute: its leading slash becomes the separator after the colon, so
  // "/tmp/x" turns into "Z:\tmp\x".
  std::string windows = "Z:" + unix_path.string();
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

// The current directory is passed in as text, so the results don't depend on where the test runs.
// For "..\..\..\.." from Z:\tmp\g, two steps reach the root and the other two are dropped, leaving
// "Z:\".
TEST(PosixNamesTest, ExpandsPathsAsGetFullPathNameDoes) {
  const struct {
    const char* path;
    const char* want;
  } cases[] = {
      {"a.xol", "Z:\\tmp\\g\\a.xol"},
      {".", "Z:\\tmp\\g"},
      {"..", "Z:\\tmp"},
      {"..\\..\\..\\..", "Z:\\"},  // ".." at the root is dropped itself
      {"\\A\\.\\B\\..\\C", "Z:\\A\\C"},
      {"/A/B", "Z:\\A\\B"},
      {"c:/x//y/", "C:\\x\\y\\"},  // drive upper-cased, trailing separator kept
      {"C:\\..\\x", "C:\\x"},
      {"C:\\x\\.", "C:\\x"},
      {"C:\\x\\..", "C:\\"},
      {"sub\\", "Z:\\tmp\\g\\sub\\"},
      {"a.\\b", "Z:\\tmp\\g\\a\\b"},           // a component loses one trailing dot
      {"a..\\b", "Z:\\tmp\\g\\a.\\b"},         // ... only one
      {"x\\...\\y", "Z:\\tmp\\g\\x\\...\\y"},  // dots only: all stay
      {"a \\b", "Z:\\tmp\\g\\a \\b"},          // blanks inside stay
      {"name. . ", "Z:\\tmp\\g\\name"},        // the end loses every dot and blank
      {"Z:", "Z:\\tmp\\g"},                    // the current drive: the current directory
      {"z:sub", "Z:\\tmp\\g\\sub"},
      {"D:sub", "D:\\sub"},  // another drive: from its root
      {"D:", "D:\\"},
      {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
      {"\\\\server\\share\\..\\..", "\\\\server\\share\\"},
      {"*.*", "Z:\\tmp\\g\\*.*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(posix::ExpandPath(c.path, "Z:\\tmp\\g"), c.want);
    // A path said to need no current directory expands the same without one.
    if (!posix::NeedsCurrentDirectory(c.path)) {
      EXPECT_EQ(posix::ExpandPath(c.path, ""), c.want);
    }
  }
  // A drive with a separator after it, or a server and share, fixes the starting point completely,
  // with either kind of slash.
  for (const char* path : {"C:\\x", "c:/x", "\\\\server\\share", "//server/share"}) {
    EXPECT_FALSE(posix::NeedsCurrentDirectory(path)) << path;
  }
  // Each of these lacks a part: "\x" has a root but no drive, and "C:x" has a drive but no root.
  // What "C:x" means depends on whether C: is the current drive, as "z:sub" and "D:sub" show
  // above.
  for (const char* path : {"x", "\\x", "/x", "C:", "C:x", "\\"}) {
    EXPECT_TRUE(posix::NeedsCurrentDirectory(path)) << path;
  }
  // The length is given because a view made from a plain literal would itself stop at the zero
  // byte. The name ends at that byte, so what counts is "C:", which does need the current
  // directory.
  EXPECT_TRUE(posix::NeedsCurrentDirectory(std::string_view("C:\0\\x", 5)));
  EXPECT_EQ(posix::ExpandPath("", "Z:\\tmp\\g"), std::nullopt);
  // The root already ends in a separator, so none is added; joining blindly would give "Z:\\x"
  // with two.
  EXPECT_EQ(posix::ExpandPath("x", "Z:\\"), "Z:\\x");
  EXPECT_EQ(posix::ExpandPath(std::string_view("ab\0cd", 5), "Z:\\"), "Z:\\ab");
}

// Fixes the limit from both sides: 3 bytes of "Z:\" and 256 letters make 259, the longest path
// accepted, and one more letter makes 260, which is refused.
TEST(PosixNamesTest, FullPathFailsFrom260Bytes) {
  test::TempDir dir;
  auto platform = MakePosixPlatform();
  const std::string base = platform->CurrentDirectory() + "\\";
  ASSERT_LT(base.size(), 200u);
  const std::string fits = "Z:\\" + std::string(256, 'a');  // 259 bytes
  EXPECT_EQ(platform->FullPath(fits), fits);
  EXPECT_EQ(platform->FullPath(fits + "b"), std::nullopt);
  // Folding happens before the length is judged.
  EXPECT_EQ(platform->FullPath("Z:\\" + std::string(300, 'a') + "\\..\\x"), "Z:\\x");
  EXPECT_EQ(platform->FullPath(""), std::nullopt);
}

// The distance to the capital isn't constant: 0xE0 goes down by 0x20, 0x9A by 0x10 and 0xFF by
// 0x60. Bytes such as 0xF7, 0xB5 and 0xDF must stay as they are, so a plain range shift would fail
// here.
TEST(PosixNamesTest, UpperCasesCodePage1252AsCharUpperBuff) {
  const struct {
    unsigned char in;
    unsigned char want;
  } cases[] = {
      {'a', 'A'},   {'z', 'Z'},   {'A', 'A'},   {'{', '{'},   {'@', '@'},   {0xE0, 0xC0},
      {0xE9, 0xC9}, {0xF6, 0xD6}, {0xF7, 0xF7}, {0xF8, 0xD8}, {0xFE, 0xDE}, {0xFF, 0x9F},
      {0x9A, 0x8A}, {0x9C, 0x8C}, {0x9E, 0x8E}, {0xB5, 0xB5}, {0xDF, 0xDF}, {0x8A, 0x8A},
      {0xC0, 0xC0}, {0xAA, 0xAA}, {0xBA, 0xBA}, {0x83, 0x83}, {0x00, 0x00},
  };
  auto platform = MakePosixPlatform();
  for (const auto& c : cases) {
    // Cast to a number because an unsigned char would be printed as a raw character in the trace.
    SCOPED_TRACE(static_cast<int>(c.in));
    // Built with an explicit length of one, so that the 0x00 case is a string holding a zero byte
    // and not an empty string.
    EXPECT_EQ(platform->UpperAnsi(std::string(1, static_cast<char>(c.in))),
              std::string(1, static_cast<char>(c.want)));
  }
  EXPECT_EQ(platform->UpperAnsi("Caf\xE9 b\xE2r"), "CAF\xC9 B\xC2R");
}

// The order is that of the upper-cased bytes. "_" (0x5F) therefore comes after "a", which counts
// as 0x41; folding to lower case would turn that pair round.
TEST(PosixNamesTest, ComparesUpperCasedBytesUnsigned) {
  auto platform = MakePosixPlatform();
  const struct {
    const char* a;
    const char* b;
    int want;  // sign
  } cases[] = {
      {"abc", "ABC", 0}, {"abc", "abd", -1},  {"ab", "abc", -1},   {"b", "A", 1},
      {"", "", 0},       {"\xE9", "\xC9", 0}, {"z", "\xE9", -1},    // 0x5A < 0xC9: unsigned
      {"_", "a", 1},     {"\xFF", "\x9F", 0}, {"\xB5", "\x9C", 1},  // 0xB5 > 0x8C
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const int got = platform->CompareNoCase(c.a, c.b);
    // Only the sign is promised, so the result is reduced to -1, 0 or 1 before it is compared.
    EXPECT_EQ((got > 0) - (got < 0), c.want);
  }
}

TEST(PosixNamesTest, MatchesMasksAsTheDirectorySearch) {
  const struct {
    const char* name;
    const char* mask;
    bool want;
  } cases[] = {
      {"A.XOL", "*.*", true},       {"NODOT", "*.*", true},     {".", "*.*", true},
      {"A.XOL", "*.xol", true},     {"a.Xol", "*.XOL", true},   {"A.XOLX", "*.XOL", false},
      {"A.XOL", "?.XOL", true},     {"AB.XOL", "?.XOL", false}, {".XOL", "?.XOL", false},
      {"A.XOL", "A.XOL", true},     {"A.XOL", "a.xol", true},   {"A.XOL", "A.XO", false},
      {"X.TAR.GZ", "*.GZ", true},   {"ABC", "A*C", true},       {"ABCBC", "A*BC", true},
      {"ABC", "A*", true},          {"ABC", "*?", true},        {"ABC", "????", false},
      {"ABC", "ABC*", true},        {"ABC", "ABC.*", true},     {"ABC", "ABC.", true},
      {"CAF\xC9", "caf\xE9", true}, {"\xFF", "\x9F", true},     {"\xDF", "SS", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.mask);
    EXPECT_EQ(posix::MatchesMask(c.name, c.mask), c.want);
  }
}

// The first table must survive both directions, so that a name found on disk can be handed back
// and reach the same file. The second covers the disk names for which that isn't possible.
TEST(PosixNamesTest, ConvertsCodePage1252AndUtf8) {
  const struct {
    const char* ansi;
    const char* utf8;
  } both_ways[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xE9", "caf\xC3\xA9"},
      {"\x80", "\xE2\x82\xAC"},  // euro sign
      {"\x9F", "\xC5\xB8"},      // Y with diaeresis
      {"\x81", "\xC2\x81"},      // undefined bytes travel as C1 controls
      {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
  };
  for (const auto& c : both_ways) {
    SCOPED_TRACE(c.ansi);
    EXPECT_EQ(posix::Cp1252ToUtf8(c.ansi), c.utf8);
    EXPECT_EQ(posix::Utf8ToCp1252(c.utf8), c.ansi);
  }
  const struct {
    const char* utf8;
    const char* ansi;
  } inbound[] = {
      {"\xE6\x97\xA5\xE6\x9C\xAC", "??"},  // not in the code page
      {"a\xFF"
       "b",
       "a?b"},                  // not UTF-8 at all
      {"\xC3", "?"},            // cut short
      {"\xC0\xAF", "??"},       // overlong
      {"\xED\xA0\x80", "???"},  // a surrogate
      {"\xC2\x80", "?"},        // a C1 control where 1252 has the euro sign
      {"\xF0\x9F\x98\x80x", "?x"},
  };
  for (const auto& c : inbound) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(posix::Utf8ToCp1252(c.utf8), c.ansi);
  }
}

// A line counts when its type is iso9660 or udf and its mount point is absolute, which leaves sr0,
// sr1 and loop3. The escape \040 is a space and has exactly three digits, so "GAME\0401" reads as
// "GAME 1".
TEST(PosixMountsTest, ParsesOpticalMountsFromTheTable) {
  const std::string table =
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sr0 /media/u/GAME\\0401 iso9660 ro,nosuid 0 0\n"
      "broken-line\n"
      "/dev/sr1 /media/u/DVD udf ro 0 0\n"
      "/dev/loop3 /media/u/GAME\\0401 iso9660 ro 0 0\n"  // mounted again on the same folder
      "/dev/sr2 relative iso9660 ro 0 0\n"
      "/dev/sdb1 /media/u/stick vfat rw 0 0";
  const std::vector<posix::OpticalMount> mounts = posix::ParseOpticalMounts(table);
  ASSERT_EQ(mounts.size(), 2u);
  // The later mount on the same folder hides the earlier one, so its device replaces /dev/sr0,
  // while the entry keeps its first place in the list.
  EXPECT_EQ(mounts[0].mount_point, "/media/u/GAME 1");
  EXPECT_EQ(mounts[0].device, "/dev/loop3");
  EXPECT_EQ(mounts[1].mount_point, "/media/u/DVD");
  EXPECT_TRUE(posix::ParseOpticalMounts("").empty());
  // A table that can't be read counts as having no discs; it is not an error.
  EXPECT_TRUE(posix::ReadOpticalMounts("/nonexistent/mounts").empty());
}

// An ISO 9660 image holding only a primary volume descriptor with a label.
std::string IsoImage(std::string_view label) {
  // ISO 9660 keeps the first 16 sectors of 2048 bytes free, so the descriptor starts at byte
  // 32768. The image ends right after that one sector.
  std::string image(17 * 2048, '\0');
  const size_t at = 16 * 2048;
  // Type 1 marks the primary volume descriptor; the signature "CD001" and a version byte of 1
  // follow it.
  image[at] = 1;
  image.replace(at + 1, 5, "CD001");
  image[at + 6] = 1;
  std::string field(label);
  // The label field has a fixed 32 bytes filled up with blanks. Resizing also cuts a longer label,
  // so the replacement below can't change the length of the image.
  field.resize(32, ' ');
  image.replace(at + 40, 32, field);
  return image;
}

TEST(PosixMountsTest, ReadsTheLabelOfAnIso9660Image) {
  test::TempDir dir;
  dir.Write("good.iso", IsoImage("GAME_DISC1"));
  // The label comes back without the blanks that fill its field.
  EXPECT_EQ(posix::ReadIso9660Label((dir.path() / "good.iso").string()), "GAME_DISC1");
  std::string bad = IsoImage("X");
  // Damages one byte of the signature, turning "CD001" into "CDX01", so the image must be refused
  // although its label is intact.
  bad[16 * 2048 + 3] = 'X';
  dir.Write("bad.iso", bad);
  EXPECT_EQ(posix::ReadIso9660Label((dir.path() / "bad.iso").string()), std::nullopt);
  // This file ends long before the descriptor's offset, so the read comes up short; having the
  // signature at its start doesn't help.
  dir.Write("short.iso", "CD001");
  EXPECT_EQ(posix::ReadIso9660Label((dir.path() / "short.iso").string()), std::nullopt);
  EXPECT_EQ(posix::ReadIso9660Label((dir.path() / "missing.iso").string()), std::nullopt);
}

class PosixPlatformTest : public ::testing::Test {
 protected:
  PosixPlatformTest() {
    PosixPlatformOptions options;
    options.mount_table = (dir_.path() / "mounts").string();
    options.user_root = (dir_.path() / "home" / "c").string();
    options.drives_folder = (dir_.path() / "drives").string();
    platform_ = MakePosixPlatform(options);
  }
  test::TempDir dir_;
  std::unique_ptr<Platform> platform_;
};

TEST_F(PosixPlatformTest, MapsTheCurrentDirectoryToDriveZ) {
  EXPECT_EQ(platform_->CurrentDirectory(), OnZ(dir_.path()));
  fs::create_directories(dir_.path() / "sub");
  // The directory is changed behind the platform's back. It belongs to the whole process, so the
  // platform has to ask for it anew and can't keep an earlier answer.
  fs::current_path(dir_.path() / "sub");
  EXPECT_EQ(platform_->CurrentDirectory(), OnZ(dir_.path() / "sub"));
  fs::current_path("/");
  EXPECT_EQ(platform_->CurrentDirectory(), "Z:\\");
  EXPECT_EQ(platform_->FullPath("x"), "Z:\\x");
}

TEST_F(PosixPlatformTest, ResolvesComponentsWithoutRegardToCase) {
  dir_.Write("Data/Sub/File.Txt", "hello");
  // Needs a disk that tells case apart. Elsewhere the second write would land on the first file,
  // and "twin\a" would read "upper".
  dir_.Write("twin/a", "lower");
  dir_.Write("twin/A", "upper");
  const std::string absolute = OnZ(dir_.path());
  const struct {
    std::string path;
    std::string want;
  } cases[] = {
      {"Data\\Sub\\File.Txt", "hello"},
      {"DATA\\SUB\\FILE.TXT", "hello"},
      {"data/sub/file.txt", "hello"},
      {".\\DATA\\..\\Data\\Sub\\.\\file.txt", "hello"},
      {absolute + "\\data\\SUB\\File.txt", "hello"},
      {"z:" + std::string(absolute).substr(2) + "\\DATA\\SUB\\FILE.TXT", "hello"},
      {"Data\\Sub\\File.Txt.", "hello"},  // the trailing dot goes, as on Windows
      {"twin\\a", "lower"},               // the exact name comes first
      {"twin\\A", "upper"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int32_t error = 0;
    EXPECT_EQ(ReadAll(*platform_, c.path, &error), c.want);
  }
  // The Unix spelling of a Windows path with upper-case folders above us.
  const std::string upper = platform_->UpperAnsi(absolute);
  int32_t error = 0;
  // Here even the folders above the temporary one are in the wrong case, so matching has to start
  // at the root and not at the current directory.
  EXPECT_EQ(ReadAll(*platform_, upper + "\\DATA\\SUB\\FILE.TXT", &error), "hello");
}

// The numbers separate two kinds of absence: a missing last component is "file not found", while a
// missing folder on the way, or a file in its place, is "path not found".
TEST_F(PosixPlatformTest, OpenReportsWindowsErrorNumbers) {
  dir_.Write("a.txt", "x");
  fs::create_directories(dir_.path() / "folder");
  fs::create_directory_symlink(dir_.path() / "folder", dir_.path() / "folderlink");
  fs::create_symlink(dir_.path() / "gone.txt", dir_.path() / "dangling.txt");
  const struct {
    const char* path;
    int32_t want;
  } cases[] = {
      {"missing.txt", kOsFileNotFound},
      {"dangling.txt", kOsFileNotFound},
      {"FolderLink", kOsAccessDenied},  // the link's case-insensitive match too
      {"folderlink", kOsAccessDenied},
      {"nofolder\\a.txt", kOsPathNotFound},
      {"a.txt\\b.txt", kOsPathNotFound},  // a file where a folder should be
      {"folder", kOsAccessDenied},        // directories open as CreateFile refuses them
      {"\\", kOsAccessDenied},
      {"a*.txt", 123},  // invalid name
      {"a.txt\\", 123},
      {"Q:\\a.txt", kOsPathNotFound},  // a drive with no root
      {"\\\\server\\share\\a.txt", kOsPathNotFound},
      {"", kOsPathNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Reset for each case, so a number left by the case before can't pass for this one.
    int32_t error = 0;
    EXPECT_EQ(platform_->OpenRead(c.path, &error), nullptr);
    EXPECT_EQ(error, c.want);
  }
}

// Dropping a dot from "..." would leave "..", so the full path of a name
// that leads nowhere named the folder above it once expanded again.
// Only regular files are files: a FIFO, a device and a link to either are
// refused at once by every open (a FIFO would block an open that waits, a
// device reads without end), are not there for the attributes, and are left
// out of searches. A link to a regular file is that file.
TEST_F(PosixPlatformTest, OnlyRegularFilesAreFiles) {
  ASSERT_EQ(mkfifo((dir_.path() / "pipe.xol").c_str(), 0644), 0);
  // This link and the two to devices check that the kind of the target decides and not that of the
  // link itself.
  fs::create_symlink(dir_.path() / "pipe.xol", dir_.path() / "topipe.xol");
  fs::create_symlink("/dev/zero", dir_.path() / "zero.xol");
  fs::create_symlink("/dev/null", dir_.path() / "null.xol");
  dir_.Write("real.xol", "real");
  fs::create_symlink(dir_.path() / "real.xol", dir_.path() / "toreal.xol");
  for (const char* name : {"pipe.xol", "topipe.xol", "zero.xol", "null.xol", "PIPE.XOL"}) {
    SCOPED_TRACE(name);
    int32_t error = 0;
    EXPECT_EQ(ReadAll(*platform_, name, &error), "<failed>");
    EXPECT_EQ(error, kOsAccessDenied);
    EXPECT_EQ(platform_->Attributes(name), kNoAttributes);
    // What the map and the default configuration write goes to a temporary
    // name: one held by a FIFO must neither block nor take the bytes.
    EXPECT_FALSE(WriteAll(*platform_, name, "bytes"));
  }
  for (const char* name : {"/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(name);
    int32_t error = 0;
    EXPECT_EQ(ReadAll(*platform_, OnZ(name), &error), "<failed>");
    EXPECT_EQ(platform_->Attributes(OnZ(name)), kNoAttributes);
  }
  int32_t error = 0;
  EXPECT_EQ(ReadAll(*platform_, "toreal.xol", &error), "real");
  // The pattern also fits the FIFO and the three links to things that are no files, so the list
  // shows they were filtered out. The exact name below must not get round the filter either.
  EXPECT_EQ(Names(platform_->FindFiles("*.xol", true)),
            (std::vector<std::string>{"real.xol", "toreal.xol"}));
  EXPECT_EQ(Names(platform_->FindFiles("pipe.xol", true)), std::vector<std::string>{});
  // The names alone are told from the search itself where it can: a folder
  // and a dangling link are left out too, a link to a regular file is in.
  fs::create_directory(dir_.path() / "folder.xol");
  fs::create_symlink(dir_.path() / "gone", dir_.path() / "gone.xol");
  EXPECT_EQ(platform_->FindFileNames("*.xol"),
            (std::vector<std::string>{"real.xol", "toreal.xol"}));
  EXPECT_EQ(platform_->FindFileNames("pipe.xol"), std::vector<std::string>{});
  EXPECT_EQ(platform_->FindFileNames(OnZ(dir_.path().string()) + "\\*.XOL"),
            (std::vector<std::string>{"real.xol", "toreal.xol"}));
  // The refused writes above must not have removed the FIFO or put a regular file in its place.
  EXPECT_TRUE(fs::is_fifo(dir_.path() / "pipe.xol"));
}

TEST_F(PosixPlatformTest, RunsOfDotsNameNothingBeforeAndAfterFullPath) {
  // Bait for a wrong reading: if "sub\...\a.txt" were taken as "sub\..\a.txt", this file would
  // open and give "top".
  dir_.Write("a.txt", "top");
  dir_.Write("sub/.../a.txt", "inside");  // a Unix name no Windows name can be
  for (const char* path : {"sub\\...\\a.txt", "sub\\....\\a.txt", "...\\sub\\a.txt"}) {
    SCOPED_TRACE(path);
    const std::optional<std::string> full = platform_->FullPath(path);
    ASSERT_TRUE(full.has_value());
    // Expanding a full path again must change nothing, or a stored path could come to mean another
    // file.
    EXPECT_EQ(platform_->FullPath(*full), full);
    for (const std::string& name : {std::string(path), *full}) {
      int32_t error = 0;
      EXPECT_EQ(ReadAll(*platform_, name, &error), "<failed>");
      EXPECT_EQ(error, 123);  // invalid name
      EXPECT_EQ(platform_->Attributes(name), kNoAttributes);
    }
  }
  EXPECT_TRUE(platform_->FindFiles("sub\\...\\*", true).empty());
}

TEST_F(PosixPlatformTest, ReadsSeeksAndMeasuresFiles) {
  dir_.Write("f.bin", "0123456789");
  int32_t error = 0;
  auto file = platform_->OpenRead("F.BIN", &error);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->Size(), 10);
  char buffer[16] = {};
  EXPECT_TRUE(file->Seek(7));
  // Only 3 of the 10 bytes lie beyond position 7, so a short count is a normal result, and the
  // next read returns 0 for the end.
  EXPECT_EQ(file->Read(buffer, 16), 3);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(file->Read(buffer, 16), 0);
  EXPECT_FALSE(file->Seek(-1));
  EXPECT_TRUE(file->Seek(20));  // beyond the end is allowed, and reads nothing
  EXPECT_EQ(file->Read(buffer, 4), 0);
  // A file that grows while open shows its new length to a later question.
  dir_.Write("f.bin", "0123456789abcdef");
  EXPECT_EQ(file->Size(), 16);
  EXPECT_TRUE(file->Seek(14));
  EXPECT_EQ(file->Read(buffer, 16), 2);
  EXPECT_EQ(std::string(buffer, 2), "ef");
  // Bad arguments give -1, which a caller can tell from the 0 at the end of the file.
  EXPECT_EQ(file->Read(buffer, -1), -1);
  EXPECT_EQ(file->Read(nullptr, 4), -1);
}

TEST_F(PosixPlatformTest, NamesCrossToTheDiskAsUtf8) {
  ASSERT_TRUE(WriteAll(*platform_, "Caf\xE9 \x80.txt", "euro"));
  EXPECT_TRUE(fs::exists(dir_.path() / "Caf\xC3\xA9 \xE2\x82\xAC.txt"));
  // The first name is valid UTF-8 but outside the code page, the second isn't UTF-8 at all; both
  // are still listed, with "?" for what can't be shown.
  dir_.Write("\xE6\x97\xA5.txt", "");
  dir_.Write("bad\xFF.txt", "");
  std::vector<std::string> names = Names(platform_->FindFiles("*.txt", true));
  // Sorted by byte here, since this test is about the names and not their order: "?" is 0x3F, "C"
  // 0x43 and "b" 0x62.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"?.txt", "Caf\xE9 \x80.txt", "bad?.txt"}));
  int32_t error = 0;
  EXPECT_EQ(ReadAll(*platform_, "CAF\xC9 \x80.TXT", &error), "euro");
}

// A new file is only ever a new one: whatever has the name, in any case,
// is refused with error 80 and left as it was, what a link leads to too.
TEST_F(PosixPlatformTest, CreateNewRefusesEveryEntryAlreadyThere) {
  dir_.Write("Sub/Old.Dat", "old");
  dir_.Write("outside/VICTIM", "victim");
  fs::create_symlink(dir_.path() / "outside" / "VICTIM", dir_.path() / "Sub" / "link.dat");
  fs::create_hard_link(dir_.path() / "outside" / "VICTIM", dir_.path() / "Sub" / "hard.dat");
  fs::create_symlink(dir_.path() / "outside" / "NOWHERE", dir_.path() / "Sub" / "dangling.dat");
  ASSERT_EQ(mkfifo((dir_.path() / "Sub" / "fifo.dat").c_str(), 0644), 0);
  for (const char* name : {"SUB\\OLD.DAT", "Sub\\Old.Dat", "sub\\LINK.DAT", "SUB\\HARD.DAT",
                           "Sub\\dangling.dat", "SUB\\FIFO.DAT", "Sub", "sub\\"}) {
    SCOPED_TRACE(name);
    int32_t error = 0;
    EXPECT_EQ(platform_->CreateNew(name, &error), nullptr);
    EXPECT_EQ(error, std::string_view(name) == "sub\\" ? kOsInvalidName : kOsFileExists);
  }
  EXPECT_EQ(dir_.Read("Sub/Old.Dat"), "old");
  EXPECT_EQ(dir_.Read("outside/VICTIM"), "victim");
  EXPECT_FALSE(fs::exists(dir_.path() / "outside" / "NOWHERE"));
  EXPECT_FALSE(fs::exists(dir_.path() / "Sub" / "OLD.DAT"));
  ASSERT_TRUE(WriteAll(*platform_, "SUB\\NEW.DAT", "new"));
  EXPECT_EQ(dir_.Read("Sub/NEW.DAT"), "new");
  int32_t error = 0;
  EXPECT_EQ(platform_->CreateNew("nofolder\\x.dat", &error), nullptr);
  EXPECT_EQ(error, kOsPathNotFound);
}

TEST_F(PosixPlatformTest, ReplacesAndRemovesFiles) {
  dir_.Write("XOLT.DMP", "old map");
  dir_.Write("new.tmp", "new map");
  EXPECT_TRUE(platform_->ReplaceFile("NEW.TMP", "xolt.dmp"));
  EXPECT_EQ(dir_.Read("XOLT.DMP"), "new map");
  EXPECT_FALSE(fs::exists(dir_.path() / "new.tmp"));
  // The target keeps the spelling it already had on disk; the one given in the call creates no
  // second name.
  EXPECT_FALSE(fs::exists(dir_.path() / "xolt.dmp"));
  EXPECT_FALSE(platform_->ReplaceFile("missing.tmp", "XOLT.DMP"));
  fs::create_directories(dir_.path() / "folder");
  // Only files can be moved: a folder is refused as the source although the target name is free.
  EXPECT_FALSE(platform_->ReplaceFile("folder", "moved"));
  EXPECT_TRUE(platform_->RemoveFile("Xolt.Dmp"));
  EXPECT_FALSE(fs::exists(dir_.path() / "XOLT.DMP"));
  EXPECT_FALSE(platform_->RemoveFile("XOLT.DMP"));
  EXPECT_FALSE(platform_->RemoveFile("folder"));
}

TEST_F(PosixPlatformTest, ReportsAttributes) {
  dir_.Write("file.txt", "x");
  dir_.Write("locked.txt", "x");
  fs::create_directories(dir_.path() / "folder");
  // Leaves no write permission for anyone, which is what shows up as the read-only attribute.
  fs::permissions(dir_.path() / "locked.txt", fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(platform_->Attributes("FILE.TXT"), kAttrArchive);
  EXPECT_EQ(platform_->Attributes("locked.txt"), kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(platform_->Attributes("Folder"), kAttrDirectory);
  EXPECT_EQ(platform_->Attributes("folder\\"), kAttrDirectory);
  // The root is read-only for a user who may not write there, and writable
  // for root: only the directory bit is the same for both.
  EXPECT_EQ(platform_->Attributes("Z:\\") & ~kAttrReadOnly, kAttrDirectory);
  // A trailing separator asks for a folder, so it fails on a file, while "folder\" above succeeds.
  EXPECT_EQ(platform_->Attributes("file.txt\\"), kNoAttributes);
  EXPECT_EQ(platform_->Attributes("missing"), kNoAttributes);
  EXPECT_EQ(platform_->Attributes("missing\\file.txt"), kNoAttributes);
  EXPECT_EQ(platform_->Attributes("Q:\\"), kNoAttributes);
}

TEST_F(PosixPlatformTest, FindsEntriesByWildcard) {
  dir_.Write("b.XOL", "12345");
  dir_.Write("A.xol", "1");
  dir_.Write("AB.XOL", "12");
  dir_.Write("NODOT", "");
  dir_.Write("folder/inner.xol", "");
  const struct {
    const char* pattern;
    std::vector<std::string> want;
  } cases[] = {
      {"*.*", {".", "..", "A.xol", "AB.XOL", "b.XOL", "folder", "mounts", "NODOT"}},
      {"*", {".", "..", "A.xol", "AB.XOL", "b.XOL", "folder", "mounts", "NODOT"}},
      {"*.xol", {"A.xol", "AB.XOL", "b.XOL"}},
      {"?.XOL", {"A.xol", "b.XOL"}},
      {"a*", {"A.xol", "AB.XOL"}},
      {"nodot", {"NODOT"}},
      {"FOLDER\\*.*", {".", "..", "inner.xol"}},
      {"folder\\..\\b.xol", {"b.XOL"}},
      {"missing\\*.*", {}},
      {"nothing*", {}},
      {"folder\\", {}},  // no mask, no match
      {"b.xol\\*", {}},  // a file is no folder
  };
  dir_.Write("mounts", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(Names(platform_->FindFiles(c.pattern, false)), c.want);
  }
  const std::vector<FoundEntry> found = platform_->FindFiles("B.XOL", true);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].size, 5u);
  EXPECT_EQ(found[0].attributes, kAttrArchive);
  EXPECT_EQ(found[0].write_time, platform_->LastWriteTime("b.xol"));
  const std::vector<FoundEntry> dirs = platform_->FindFiles("fold*", true);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].attributes, kAttrDirectory);
  EXPECT_EQ(dirs[0].size, 0u);
  // Entries of a folder below: read-only ones marked, dangling links left
  // out, of names that differ only in case the one that a lookup takes.
  dir_.Write("deep/ro.txt", "abc");
  dir_.Write("deep/x", "lower");
  dir_.Write("deep/X", "");
  fs::permissions(dir_.path() / "deep" / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
  fs::create_symlink(dir_.path() / "deep" / "gone", dir_.path() / "deep" / "dangling");
  const std::vector<FoundEntry> deep = platform_->FindFiles("deep\\*", true);
  EXPECT_EQ(Names(deep), (std::vector<std::string>{".", "..", "ro.txt", "X"}));
  ASSERT_EQ(deep.size(), 4u);
  EXPECT_EQ(deep[2].attributes, kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(deep[2].size, 3u);
  EXPECT_EQ(deep[3].attributes, kAttrArchive);
  EXPECT_EQ(deep[3].size, 0u);
  EXPECT_EQ(Names(platform_->FindFiles("deep\\x", true)), std::vector<std::string>{"x"});
  EXPECT_EQ(Names(platform_->FindFiles("DEEP\\x", true)), std::vector<std::string>{"x"});
}

TEST_F(PosixPlatformTest, DriveRootsShowNoDotEntries) {
  const std::vector<std::string> names = Names(platform_->FindFiles("Z:\\*", true));
  EXPECT_EQ(std::count(names.begin(), names.end(), "."), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), ".."), 0);
  // Shows that the root was really listed; with an empty result the two zero counts above would
  // pass as well.
  EXPECT_EQ(std::count(names.begin(), names.end(), "tmp"), 1);
}

TEST_F(PosixPlatformTest, RoundTripsWriteTimes) {
  dir_.Write("f.txt", "x");
  // The seconds are all even because the packed form counts them in steps of two; an odd value
  // would not come back unchanged.
  const uint32_t cases[] = {
      PackDosTime({2003, 4, 5, 6, 7, 8}),
      PackDosTime({1980, 1, 1, 0, 0, 0}),
      PackDosTime({2099, 12, 31, 23, 59, 58}),
      PackDosTime({2024, 7, 1, 12, 0, 0}),   // summer time in many zones
      PackDosTime({2024, 1, 15, 12, 0, 0}),  // winter time
  };
  for (uint32_t packed : cases) {
    SCOPED_TRACE(packed);
    ASSERT_TRUE(platform_->SetLastWriteTime("F.TXT", packed));
    EXPECT_EQ(platform_->LastWriteTime("f.txt"), packed);
  }
  EXPECT_FALSE(platform_->SetLastWriteTime("missing.txt", cases[0]));
  // Month 13 still fits the packed bits but is no date, so it has to be refused when it is
  // unpacked.
  EXPECT_FALSE(platform_->SetLastWriteTime("f.txt", PackDosTime({2003, 13, 5, 6, 7, 8})));
  EXPECT_EQ(platform_->LastWriteTime("missing.txt"), std::nullopt);
  // A time that the packed form can't hold is one that can't be read.
  fs::last_write_time(dir_.path() / "f.txt",
                      fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 60));
  EXPECT_EQ(platform_->LastWriteTime("f.txt"), std::nullopt);
}

TEST_F(PosixPlatformTest, OpticalMountsAreCdDrivesFromD) {
  fs::create_directories(dir_.path() / "disc one");
  fs::create_directories(dir_.path() / "DVD_GAME2");
  dir_.Write("disc one/DATA.XOL", "on disc 1");
  dir_.Write("game1.iso", IsoImage("GAME1"));
  const std::string one = (dir_.path() / "disc one").string();
  const std::string two = (dir_.path() / "DVD_GAME2").string();
  std::string escaped_one = one;
  escaped_one.replace(escaped_one.find(' '), 1, "\\040");
  const std::string table = "/dev/sda1 / ext4 rw 0 0\n" + (dir_.path() / "game1.iso").string() +
                            " " + escaped_one + " iso9660 ro 0 0\n" + "/dev/nonexistent " + two +
                            " udf ro 0 0\n";
  dir_.Write("mounts", table);
  PosixPlatformOptions options;
  options.mount_table = (dir_.path() / "mounts").string();
  options.user_root = (dir_.path() / "home" / "c").string();
  options.drives_folder = (dir_.path() / "drives").string();
  auto platform = MakePosixPlatform(options);

  EXPECT_EQ(platform->KindOfDrive('D'), DriveKind::kCdRom);
  EXPECT_EQ(platform->KindOfDrive('e'), DriveKind::kCdRom);
  EXPECT_EQ(platform->KindOfDrive('F'), DriveKind::kNoRoot);
  EXPECT_EQ(platform->KindOfDrive('C'), DriveKind::kFixed);
  EXPECT_EQ(platform->KindOfDrive('Z'), DriveKind::kFixed);
  EXPECT_EQ(platform->VolumeLabel('D'), "GAME1");      // from the volume descriptor
  EXPECT_EQ(platform->VolumeLabel('E'), "DVD_GAME2");  // the device can't be read
  EXPECT_EQ(platform->VolumeLabel('F'), std::nullopt);

  int32_t error = 0;
  EXPECT_EQ(ReadAll(*platform, "D:\\data.xol", &error), "on disc 1");
  EXPECT_EQ(Names(platform->FindFiles("d:\\*.*", true)), (std::vector<std::string>{"DATA.XOL"}));
  fs::current_path(one);
  EXPECT_EQ(platform->CurrentDirectory(), "D:\\");

  // The disc taken out: the drive stays, its label is gone.
  dir_.Write("mounts", "/dev/sda1 / ext4 rw 0 0\n");
  EXPECT_EQ(platform->KindOfDrive('D'), DriveKind::kCdRom);
  EXPECT_EQ(platform->VolumeLabel('D'), std::nullopt);
}

TEST_F(PosixPlatformTest, DriveCIsAPerUserFolderMadeOnDemand) {
  const fs::path root = dir_.path() / "home" / "c";
  EXPECT_EQ(platform_->KindOfDrive('C'), DriveKind::kFixed);
  // Asking for the kind of the drive must not create its folder; the write below does, along with
  // the missing parent "home".
  EXPECT_FALSE(fs::exists(root));
  ASSERT_TRUE(WriteAll(*platform_, "C:\\XOLT.CFG", "[XOLT]\r\n"));
  EXPECT_TRUE(fs::exists(root / "XOLT.CFG"));
  EXPECT_EQ(platform_->Attributes("c:\\xolt.cfg"), kAttrArchive);
  fs::create_directories(root / "Game");
  fs::current_path(root / "Game");
  EXPECT_EQ(platform_->CurrentDirectory(), "C:\\Game");
  EXPECT_EQ(platform_->FullPath("..\\x"), "C:\\x");
  fs::current_path(root);
  EXPECT_EQ(platform_->CurrentDirectory(), "C:\\");
  // A run of dots that loses one still can't climb out of the folder.
  int32_t error = 0;
  // The component "c" is the bait: read as "C:\..\c\XOLT.CFG", the path would leave the folder
  // "home/c", come back in by its own name and find the file written above.
  EXPECT_EQ(platform_->OpenRead("C:\\...\\c\\XOLT.CFG", &error), nullptr);
}

TEST_F(PosixPlatformTest, RemembersTheErrorMode) {
  // Each call returns the mode it replaces, so the first gives the initial 0 and the second the
  // value set here.
  EXPECT_EQ(platform_->SetErrorMode(0x8001), 0u);
  EXPECT_EQ(platform_->SetErrorMode(0), 0x8001u);
}

TEST_F(PosixPlatformTest, ReportsMemoryAndTime) {
  const uint32_t free_memory = platform_->FreePhysicalMemory();
  EXPECT_GT(free_memory, 0u);
  // The amount is capped at the largest signed 32-bit value, so machines with more free memory
  // still report a number that fits.
  EXPECT_LE(free_memory, 0x7FFFFFFFu);
  const LocalDateTime now = platform_->LocalTime();
  EXPECT_GE(now.year, 2020);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
}

}  // namespace
}  // namespace xolt

#endif  // _WIN32
