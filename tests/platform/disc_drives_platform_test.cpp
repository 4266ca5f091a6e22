// Discs added for one run on top of the host's own platform, as the xolt
// tool adds them: an image file and a folder become CD drives that a start
// of the library recognises by their labels, on Linux and under Wine alike.
#include "platform/disc_drives_platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "authoring/volume_writer.h"
#include "interface/library.h"
#include "platform/os_errors.h"
#include "support/iso_builder.h"
#include "support/temp_dir.h"

namespace xolt {
namespace {

namespace fs = std::filesystem;

class DiscDrivesPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::IsoBuilder()
        .Label("GAME1")
        .File("DISC1.XOL",
              authoring::VolumeWriter(100).AddFile("ONE.TXT", "from the image").Build())
        .Build()
        .WriteTo((dir_.path() / "disc1.iso").string());
    fs::create_directories(dir_.path() / "disc2");
    std::ofstream(dir_.path() / "disc2" / "DISC2.XOL", std::ios::binary)
        << authoring::VolumeWriter(100).AddFile("TWO.TXT", "from the folder").Build();
  }
  // The letter of the added drive whose label is label.
  static char LetterOf(Platform& platform, const std::string& label) {
    for (char letter = 'D'; letter <= 'Y'; ++letter) {
      if (platform.KindOfDrive(letter) == DriveKind::kCdRom &&
          platform.VolumeLabel(letter) == label) {
        return letter;
      }
    }
    return 0;
  }
  static std::string ReadAll(Library& library, const char* path) {
    const int32_t handle = library.Files().OpenFileHandle(path, MapOpenMode(1));
    if (handle < 0) return "open failed";
    std::string bytes(static_cast<size_t>(library.Files().FileHandleSize(handle)), '\0');
    library.Files().ReadFileHandle(handle, bytes.data(), static_cast<int32_t>(bytes.size()));
    library.Files().CloseFileHandle(handle);
    return bytes;
  }

  test::TempDir dir_;
};

TEST_F(DiscDrivesPlatformTest, AnImageAndAFolderAreTheProductsTwoDiscs) {
  std::string why;
  // The folder has no label of its own: the one given names it.
  std::unique_ptr<Platform> platform =
      WithDiscs(MakeHostPlatform(),
                {{(dir_.path() / "disc1.iso").string(), std::nullopt},
                 {(dir_.path() / "disc2").string(), std::string("GAME2")}},
                &why);
  ASSERT_NE(platform, nullptr) << why;
  const char one = LetterOf(*platform, "GAME1"), two = LetterOf(*platform, "GAME2");
  ASSERT_NE(one, 0);
  ASSERT_NE(two, 0);
  const std::string d1 = std::string(1, one) + ":\\DISC1.XOL,1";
  const std::string d2 = std::string(1, two) + ":\\DISC2.XOL,2";
  dir_.Write("XOLT.CFG", authoring::ConfigText({d1, d2}));
  Library library(*platform);
  int32_t drives = 0, discs = 0;
  ASSERT_EQ(library.Fsm().InitAll(2, "GAME", &drives, &discs), 0);
  EXPECT_GE(drives, 2);
  EXPECT_EQ(discs, 2);
  EXPECT_EQ(ReadAll(library, "ONE.TXT"), "from the image");
  EXPECT_EQ(ReadAll(library, "TWO.TXT"), "from the folder");

  // A disc is read-only, and a listing of it is the disc's.
  int32_t error = 0;
  EXPECT_EQ(platform->CreateNew(std::string(1, one) + ":\\NEW.TXT", &error), nullptr);
  EXPECT_EQ(error, kOsWriteProtect);
  EXPECT_EQ(platform->CreateNew(std::string(1, two) + ":\\NEW.TXT", &error), nullptr);
  EXPECT_FALSE(fs::exists(dir_.path() / "disc2" / "NEW.TXT"));
  const std::vector<FoundEntry> listed = platform->FindFiles(std::string(1, one) + ":\\*", false);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "DISC1.XOL");
  EXPECT_NE(platform->Attributes(std::string(1, two) + ":\\DISC2.XOL") & kAttrReadOnly, 0u);
}

TEST_F(DiscDrivesPlatformTest, AFolderLabelsItselfAndAMissingDiscIsNamed) {
  std::ofstream(dir_.path() / "disc2" / ".windows-label") << "GAME2\r\nsecond line\r\n";
  std::string why;
  std::unique_ptr<Platform> platform =
      WithDiscs(MakeHostPlatform(), {{(dir_.path() / "disc2").string(), std::nullopt}}, &why);
  ASSERT_NE(platform, nullptr) << why;
  EXPECT_NE(LetterOf(*platform, "GAME2"), 0);

  EXPECT_EQ(
      WithDiscs(MakeHostPlatform(), {{(dir_.path() / "nosuch.iso").string(), std::nullopt}}, &why),
      nullptr);
  EXPECT_NE(why.find("nosuch.iso"), std::string::npos) << why;
}

}  // namespace
}  // namespace xolt
