// The two path lookups over a loaded table: which directory a path names,
// which file it names and from which volume, and what a missing disc does.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "catalogue/mount_fixture.h"
#include "interface/query_fixture.h"

namespace xolt::test {
namespace {

class DirTableTest : public MountTest {
 public:
  void Install(const std::vector<TableItem>& items, std::vector<FD_Desc> volumes = {Fixed()}) {
    Core().InstallTable(BuildDirTable(items), std::move(volumes));
  }
  static FD_Desc Volume(const std::string& path, int32_t media_flags) {
    FD_Desc d;
    d.Path = path;
    d.MediaFlags = media_flags;
    return d;
  }
  static FD_Desc Fixed() { return Volume("Z:\\GAME\\A.XOL", 128); }
  // The first name of the group that LookupDirectory names, "-" for none.
  std::string Directory(const std::string& path) {
    const int32_t dir = Core().LookupDirectory(path);
    return dir < 0 ? "-" : TrimmedName(Core().EntryAt(dir));
  }
  // The lookup's code and, when found, the entry's size.
  std::string File(const std::string& path) {
    T_XOLTInfo info;
    const int32_t code = Core().LookupFile(info, path);
    return code == kLookupFound ? "size " + std::to_string(info.Size) : std::to_string(code);
  }
};

TEST_F(DirTableTest, ARootWithoutSubdirectoriesHasNoDirectoryToEnter) {
  Install({{"A", 1}, {"B", 2}});
  EXPECT_EQ(Directory(""), "A");
  EXPECT_EQ(Directory("A\\"), "-");
  EXPECT_EQ(Directory("B\\X"), "-");
  EXPECT_EQ(File("A\\B"), "3");
  EXPECT_EQ(File("B"), "size 2");
  EXPECT_EQ(File("C"), "2");
}

TEST_F(DirTableTest, LooksUpDirectoriesAndFiles) {
  const std::string l63(63, 'L');
  const std::string e_acute_upper = "\xC9T\xC9", e_acute_lower = "\xE9t\xE9";
  Install({{"D\\N\\X", 1},
           {"D\\N", 2},
           {"E\\SUB\\F", 3},
           {l63 + "A", 4},
           {l63 + "B", 5},
           {"D" + l63 + "\\F", 6},
           {e_acute_upper + "\\F", 7}});
  const struct {
    std::string path, directory, file;
  } cases[] = {
      // A subdirectory and a file of the same name in one directory.
      {"D\\N\\", "X", "2"},
      {"D\\N", "N", "size 2"},
      {"D\\N\\X", "X", "size 1"},
      {"d\\n", "N", "size 2"},
      // A directory with no files: a name of its subdirectory is no file.
      {"E\\SUB", "SUB", "2"},
      {"E\\SUB\\F", "F", "size 3"},
      // Empty components: a leading, a doubled and a trailing backslash.
      {"\\D\\N", "-", "3"},
      {"D\\\\N", "-", "3"},
      {"D\\N\\\\", "-", "3"},
      {"D\\", "N", "2"},
      // Names of 64 characters differ in their last one; 65 never match.
      {l63 + "A", "D", "size 4"},
      {l63 + "B", "D", "size 5"},
      {l63 + "AB", "D", "2"},
      {"D" + l63 + "\\F", "F", "size 6"},
      {"D" + l63 + "X\\F", "-", "3"},
      // Only the directory lookup upper-cases letters beyond a to z.
      {e_acute_lower + "\\", "F", "3"},
      {e_acute_lower + "\\F", "F", "3"},
      {e_acute_upper + "\\f", "F", "size 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.path));
    EXPECT_EQ(Directory(c.path), c.directory);
    EXPECT_EQ(File(c.path), c.file);
  }
}

TEST_F(DirTableTest, NoTableFindsNothing) {
  EXPECT_EQ(Core().LookupDirectory(""), -1);
  T_XOLTInfo info;
  info.VolumeIndex = 5;
  EXPECT_EQ(Core().LookupFile(info, "A"), kLookupNoFile);
  EXPECT_EQ(info.VolumeIndex, -1);
  EXPECT_EQ(info.VolumePath, "");
}

// Discs in drives D and E (labels given per case), and volumes for disc 1,
// disc 2, either disc, and the hard disk.
TEST_F(DirTableTest, FilesOnDiscsTakeTheDriveThatHoldsTheirDisc) {
  for (const char letter : {'D', 'E'}) {
    const std::filesystem::path folder = dir_.path() / std::string(1, letter);
    std::filesystem::create_directories(folder);
    fake_.AddCdDrive(letter, folder.string());
  }
  const struct {
    const char *label_d, *label_e;
    const char* want[4];  // the VolumePath or the code for media 1, 2, 3, 128
  } cases[] = {
      {"GAME2", nullptr, {"199 Q:\\V1.XOL", "D:\\V2.XOL", "D:\\V3.XOL", "Q:\\V4.XOL"}},
      {"GAME2", "GAME1", {"E:\\V1.XOL", "D:\\V2.XOL", "E:\\V3.XOL", "Q:\\V4.XOL"}},
      {"GAME1", nullptr, {"D:\\V1.XOL", "199 Q:\\V2.XOL", "D:\\V3.XOL", "Q:\\V4.XOL"}},
      {nullptr, nullptr, {"199 Q:\\V1.XOL", "199 Q:\\V2.XOL", "199 Q:\\V3.XOL", "Q:\\V4.XOL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label_d ? c.label_d : "-") + " " + (c.label_e ? c.label_e : "-"));
    fake_.SetLabel('D', c.label_d ? std::optional<std::string>(c.label_d) : std::nullopt);
    fake_.SetLabel('E', c.label_e ? std::optional<std::string>(c.label_e) : std::nullopt);
    int32_t drives = 0, found = 0;
    Core().SetupMedia(2, "Q:\\", "GAME", &drives, &found);
    Install({{"F1", 1, 0}, {"F2", 2, 1}, {"F3", 3, 2}, {"F4", 4, 3}},
            {Volume("Q:\\V1.XOL", 1), Volume("Q:\\V2.XOL", 2), Volume("Q:\\V3.XOL", 3),
             Volume("Q:\\V4.XOL", 128)});
    for (int i = 0; i < 4; ++i) {
      T_XOLTInfo info;
      const int32_t code = Core().LookupFile(info, "F" + std::to_string(i + 1));
      EXPECT_EQ((code == kLookupFound ? "" : std::to_string(code) + " ") + info.VolumePath,
                c.want[i])
          << "volume " << i;
      EXPECT_EQ(info.VolumeIndex, i);
      EXPECT_EQ(info.Size, static_cast<int32_t>(i + 1));
    }
  }
}

}  // namespace
}  // namespace xolt::test
