// --disc: a disc image or a folder serves as a CD drive for one run, so the
// tool shows and serves the volumes of the product's discs without a drive,
// on Linux and in xolt.exe under Wine alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "cli_fixture.h"
#include "support/iso_builder.h"

namespace xolt::cli_test {
namespace {

class DiscTest : public GameFolder {
 public:
  void SetUp() override {
    GameFolder::SetUp();
    xolt::test::IsoBuilder()
        .Label("QUEST1")
        .File("DISC1.XOL", VolumeWriter(100).AddFile("INTRO.TXT", "from the image").Build())
        .Build()
        .WriteTo(At("disc1.iso"));
    fs::create_directories(At("disc2"));
    std::ofstream(At("disc2/DISC2.XOL"), std::ios::binary)
        << VolumeWriter(100).AddFile("OUTRO.TXT", "from the folder").Build();
    // The disc's volume on whichever drive holds it.
    Config({"$:\\DISC1.XOL,1"});
  }
};

TEST_F(DiscTest, AnImageServesItsVolumes) {
  const std::vector<std::string> disc = {"--discs", "1",      "--label",
                                         "QUEST",   "--disc", At("disc1.iso")};
  const auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), disc.begin(), disc.end());
    return Xolt(args);
  };
  const Result cat = with({"cat", "INTRO.TXT"});
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out, "from the image");
  const Result volumes = with({"volumes"});
  EXPECT_EQ(volumes.status, 0) << volumes.err;
  EXPECT_NE(volumes.out.find(":\\DISC1.XOL"), std::string::npos) << volumes.out;
  EXPECT_NE(volumes.out.find("  1      1 "), std::string::npos) << volumes.out;  // 1 file, 1 win
  const Result listed = with({"ls"});
  EXPECT_NE(listed.out.find("INTRO.TXT"), std::string::npos) << listed.out << listed.err;
}

TEST_F(DiscTest, AFolderNamedByItsGivenLabelServesItsVolumes) {
  Config({"$:\\DISC2.XOL,1"});
  const Result cat = Xolt(
      {"--discs", "1", "--label", "QUEST", "--disc", At("disc2") + "=QUEST1", "cat", "OUTRO.TXT"});
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out, "from the folder");
}

#if !defined(_WIN32)
TEST_F(DiscTest, TheMountServesADiscImagesVolumes) {
  std::string why;
  if (!FuseUsable(&why)) GTEST_SKIP() << why;
  const MountedGame mount(dir_, {"--discs", "1", "--label", "QUEST", "--disc", At("disc1.iso")},
                          "INTRO.TXT");
  ASSERT_TRUE(mount.up());
  EXPECT_EQ(ReadAll(mount.At("INTRO.TXT")), "from the image");
}
#endif

TEST_F(DiscTest, WithoutTheDiscItsVolumesAreNotThere) {
  const Result missing = Xolt({"--discs", "1", "--label", "QUEST", "cat", "INTRO.TXT"});
  EXPECT_NE(missing.status, 0);
  const Result wrong_label = Xolt({"--discs", "1", "--label", "QUEST", "--disc",
                                   At("disc1.iso") + "=OTHER1", "cat", "INTRO.TXT"});
  EXPECT_NE(wrong_label.status, 0);
}

// A relative --disc counts from where the tool was started, not from the
// game folder that -C names.
TEST_F(DiscTest, ARelativeDiscPathCountsFromWhereTheToolStarted) {
  const Result result = RunXolt(At(""), {"-C", At(""), "--discs", "1", "--label", "QUEST", "--disc",
                                         "disc1.iso", "cat", "INTRO.TXT"});
  EXPECT_EQ(result.out, "from the image") << result.err;
  fs::create_directories(At("elsewhere"));
  const Result from_elsewhere =
      RunXolt(At("elsewhere"), {"-C", At(""), "--discs", "1", "--label", "QUEST", "--disc",
                                "../disc1.iso", "cat", "INTRO.TXT"});
  EXPECT_EQ(from_elsewhere.out, "from the image") << from_elsewhere.err;
}

TEST_F(DiscTest, ADiscThatIsNotThereIsNamed) {
  const Result result = Xolt({"--disc", At("nosuch.iso"), "ls"});
  EXPECT_NE(result.status, 0);
  EXPECT_NE(result.err.find("nosuch.iso"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace xolt::cli_test
