// The product's CD-ROM discs on Linux without a drive: declared drives (the
// user's folder of "d:" ... links) whose discs are ISO 9660 images read in
// place or folders with a ".windows-label", met through the exports as a
// game meets real discs.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "abi/product_fixture.h"
#include "authoring/volume_writer.h"
#include "support/iso_builder.h"
#include "xolt32g.h"

namespace xolt {
namespace {

namespace fs = std::filesystem;
using test::IsoBuilder;

// The discs and the drives folder live in the test's folder, and so does the
// user's data folder (drive C:), so no test touches the real home.
class DeclaredDrivesTest : public test::ProductTest {
 public:
  DeclaredDrivesTest() {
    data_ = folder_.path() / "data";
    drives_ = data_ / "xolt32g" / "drives";
    fs::create_directories(drives_);
    fs::create_directories(folder_.path() / "discs");
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    unsetenv("XOLT32G_DRIVES");
  }
  ~DeclaredDrivesTest() override {
    unsetenv("XDG_DATA_HOME");
    unsetenv("XOLT32G_DRIVES");
  }
  // The product is loaded once the drives are declared: they are read at load.
  void SetUp() override {}
  void Load() { ProductTest::SetUp(); }

  fs::path Disc(const std::string& name) const { return folder_.path() / "discs" / name; }
  // An image disc holding the given volumes at its root.
  void ImageDisc(const std::string& name, const std::string& label,
                 const std::vector<std::pair<std::string, std::string>>& volumes) {
    IsoBuilder builder;
    builder.Label(label);
    for (const auto& [volume, bytes] : volumes) builder.File(volume, bytes);
    builder.Build().WriteTo(Disc(name).string());
  }
  void FolderDisc(const std::string& name, const std::string& label,
                  const std::vector<std::pair<std::string, std::string>>& volumes) {
    fs::create_directories(Disc(name));
    if (!label.empty()) std::ofstream(Disc(name) / ".windows-label") << label << "\n";
    for (const auto& [volume, bytes] : volumes) {
      std::ofstream(Disc(name) / volume, std::ios::binary) << bytes;
    }
  }
  void Declare(const std::string& entry, const std::string& disc) {
    fs::create_symlink(Disc(disc), drives_ / entry);
  }
  int32_t StartWith(int32_t disc_count, const char* prefix, int32_t* drives, int32_t* discs) {
    return XOLT_HOST_EXPORT(*library_, xol_initall)(disc_count, prefix, drives, discs);
  }

  fs::path data_, drives_;
};

std::string Volume(int32_t timestamp, const std::string& file, const std::string& text) {
  return authoring::VolumeWriter(timestamp).AddFile(file, text).Build();
}

TEST_F(DeclaredDrivesTest, AnImageAndAFolderServeTheSameTreeAsADisc) {
  const std::string volume = authoring::VolumeWriter(100)
                                 .AddFile("DATA\\INTRO.TXT", "from the disc")
                                 .AddFile("DATA\\BIG.BIN", std::string(100000, 'x'))
                                 .Build();
  for (const bool image : {true, false}) {
    SCOPED_TRACE(image ? "image" : "folder");
    fs::remove_all(drives_);
    fs::create_directories(drives_);
    if (image) {
      ImageDisc("game.iso", "GAME1", {{"GAME.XOL", volume}});
      Declare("d:", "game.iso");
    } else {
      FolderDisc("game", "GAME1", {{"GAME.XOL", volume}});
      Declare("d:", "game");
    }
    WriteConfig({"$:\\GAME.XOL,1"});
    Load();
    int32_t drives = -1, discs = -1;
    ASSERT_EQ(StartWith(1, "GAME", &drives, &discs), 0) << TakeLastError();
    EXPECT_EQ(drives, 1);
    EXPECT_EQ(discs, 1);
    EXPECT_EQ(ReadAll("DATA\\INTRO.TXT", FOPEN_VOLUMES), "from the disc");
    EXPECT_EQ(ReadAll("DATA\\BIG.BIN", FOPEN_VOLUMES), std::string(100000, 'x'));
    EXPECT_EQ(Exists("DATA\\INTRO.TXT"), EXISTS_VOLUME);
    // The disc's files on the drive itself, as a game that opens them by
    // drive letter does.
    EXPECT_EQ(ReadAll("D:\\GAME.XOL", FOPEN_DISK), volume);
    ProductTest::TearDown();
    library_.reset();
    fs::remove("XOLT.DMP");
  }
}

// The image mounted by the kernel, where the machine lets the test (as
// root, with loop devices): the optical mount is a CD drive as before, and
// serves what the declared image serves.
TEST_F(DeclaredDrivesTest, AMountedImageServesWhatTheDeclaredImageServes) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
  const std::string volume = Volume(100, "X.TXT", "mounted");
  ImageDisc("game.iso", "GAME1", {{"GAME.XOL", volume}});
  const fs::path mount_point = folder_.path() / "cdrom";
  fs::create_directories(mount_point);
  const std::string mount = "mount -t iso9660 -o loop,ro '" + Disc("game.iso").string() + "' '" +
                            mount_point.string() + "' 2>/dev/null";
  if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "this machine can't mount an image";
  struct Unmount {
    std::string command;
    ~Unmount() { (void)std::system(command.c_str()); }
  } unmount{"umount '" + mount_point.string() + "'"};
  WriteConfig({"$:\\GAME.XOL,1"});
  Load();
  int32_t drives = -1, discs = -1;
  ASSERT_EQ(StartWith(1, "GAME", &drives, &discs), 0) << TakeLastError();
  EXPECT_GE(drives, 1);
  EXPECT_EQ(discs, 1);
  EXPECT_EQ(ReadAll("X.TXT", FOPEN_VOLUMES), "mounted");
  ProductTest::TearDown();
  library_.reset();
}

TEST_F(DeclaredDrivesTest, AVolumePast4GiBOfAnImageIsServed) {
  // A sparse image: its volume's bytes lie beyond 4 GiB, the rest is a hole.
  IsoBuilder()
      .Label("GAME1")
      .DataFromSector((uint64_t{5} << 30) / 2048)
      .File("GAME.XOL", Volume(100, "X.TXT", "far into the disc"))
      .Build()
      .WriteTo(Disc("dvd.iso").string());
  ASSERT_GT(fs::file_size(Disc("dvd.iso")), uint64_t{5} << 30);
  Declare("d:", "dvd.iso");
  WriteConfig({"$:\\GAME.XOL,1"});
  Load();
  int32_t drives = -1, discs = -1;
  ASSERT_EQ(StartWith(1, "GAME", &drives, &discs), 0) << TakeLastError();
  EXPECT_EQ(ReadAll("X.TXT", FOPEN_VOLUMES), "far into the disc");
}

TEST_F(DeclaredDrivesTest, TwoDiscsAreToldApartByTheirLabels) {
  const struct {
    const char* name;
    const char* label_d;
    const char* label_e;
    int32_t discs_found;
    bool disc1_served;
    bool disc2_served;
  } cases[] = {
      {"disc 1 in D:, disc 2 in E:", "GAME1", "GAME2", 2, true, true},
      {"disc 2 in D:, disc 1 in E:", "GAME2", "GAME1", 2, true, true},
      {"the same disc in both", "GAME1", "GAME1", 2, true, false},
      {"a label that is only the prefix", "GAME", "GAME2", 1, false, true},
  };
  // Disc 1 holds DISC1.XOL, disc 2 DISC2.XOL; a disc labelled with the bare
  // prefix pretends to be disc 1.
  const auto disc = [](const std::string& label) -> std::pair<std::string, std::string> {
    if (label == "GAME2") return {"DISC2.XOL", Volume(100, "TWO.TXT", "two")};
    return {"DISC1.XOL", Volume(100, "ONE.TXT", "one")};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drives_);
    fs::create_directories(drives_);
    ImageDisc("d.iso", c.label_d, {disc(c.label_d)});
    ImageDisc("e.iso", c.label_e, {disc(c.label_e)});
    Declare("d:", "d.iso");
    Declare("e:", "e.iso");
    // Lines for both drives: those naming no file are left out, and the
    // lookup takes each volume to the drive that holds its disc.
    WriteConfig({"D:\\DISC1.XOL,1", "E:\\DISC1.XOL,1", "D:\\DISC2.XOL,2", "E:\\DISC2.XOL,2"});
    Load();
    int32_t drives = -1, discs = -1;
    ASSERT_EQ(StartWith(2, "GAME", &drives, &discs), 0) << TakeLastError();
    EXPECT_EQ(drives, 2);
    EXPECT_EQ(discs, c.discs_found);
    EXPECT_EQ(Exists("ONE.TXT") & EXISTS_VOLUME, c.disc1_served ? EXISTS_VOLUME : 0);
    EXPECT_EQ(Exists("TWO.TXT") & EXISTS_VOLUME, c.disc2_served ? EXISTS_VOLUME : 0);
    if (c.disc1_served) {
      EXPECT_EQ(ReadAll("ONE.TXT", FOPEN_VOLUMES), "one");
    }
    if (c.disc2_served) {
      EXPECT_EQ(ReadAll("TWO.TXT", FOPEN_VOLUMES), "two");
    }
    ProductTest::TearDown();
    library_.reset();
    fs::remove("XOLT.DMP");
  }
}

TEST_F(DeclaredDrivesTest, ADiscVolumeWinsOrLosesByTimestampAgainstTheHardDisk) {
  for (const bool disc_newer : {true, false}) {
    SCOPED_TRACE(disc_newer ? "disc newer" : "disk newer");
    fs::remove_all(drives_);
    fs::create_directories(drives_);
    ImageDisc("game.iso", "GAME1", {{"GAME.XOL", Volume(disc_newer ? 300 : 100, "X.TXT", "disc")}});
    Declare("d:", "game.iso");
    WriteVolume("PATCH.XOL", authoring::VolumeWriter(200).AddFile("X.TXT", "disk"));
    WriteConfig({"$:\\GAME.XOL,1", "PATCH.XOL"});
    Load();
    int32_t drives = -1, discs = -1;
    ASSERT_EQ(StartWith(1, "GAME", &drives, &discs), 0) << TakeLastError();
    EXPECT_EQ(ReadAll("X.TXT", FOPEN_VOLUMES), disc_newer ? "disc" : "disk");
    ProductTest::TearDown();
    library_.reset();
    fs::remove("XOLT.DMP");
  }
}

TEST_F(DeclaredDrivesTest, ADiscSwappedBetweenStartsIsSeenAtTheNextStart) {
  ImageDisc("one.iso", "GAME1", {{"GAME.XOL", Volume(100, "X.TXT", "first disc")}});
  ImageDisc("two.iso", "GAME1", {{"GAME.XOL", Volume(200, "X.TXT", "second disc")}});
  fs::create_symlink(Disc("one.iso"), drives_ / "d:");
  WriteConfig({"$:\\GAME.XOL,1"});
  Load();
  int32_t drives = -1, discs = -1;
  ASSERT_EQ(StartWith(1, "GAME", &drives, &discs), 0) << TakeLastError();
  EXPECT_EQ(ReadAll("X.TXT", FOPEN_VOLUMES), "first disc");
  // The image behind the drive is changed, as a player swaps discs.
  fs::rename(Disc("two.iso"), Disc("one.iso"));
  ASSERT_EQ(StartWith(1, "GAME", &drives, &discs), 0) << TakeLastError();
  EXPECT_EQ(ReadAll("X.TXT", FOPEN_VOLUMES), "second disc");
  // Taken out: the drive is empty, and its volume is gone.
  fs::remove(Disc("one.iso"));
  EXPECT_EQ(StartWith(1, "GAME", &drives, &discs), -1);
  EXPECT_EQ(drives, 1);
  EXPECT_EQ(discs, 0);
}

TEST_F(DeclaredDrivesTest, TheDrivesFolderCanBeNamedForOneRun) {
  const std::string volume = Volume(100, "X.TXT", "named folder");
  ImageDisc("game.iso", "GAME1", {{"GAME.XOL", volume}});
  const fs::path other = folder_.path() / "other-drives";
  fs::create_directories(other);
  fs::create_symlink(Disc("game.iso"), other / "k:");
  setenv("XOLT32G_DRIVES", other.c_str(), 1);
  WriteConfig({"$:\\GAME.XOL,1"});
  Load();
  int32_t drives = -1, discs = -1;
  ASSERT_EQ(StartWith(1, "GAME", &drives, &discs), 0) << TakeLastError();
  EXPECT_EQ(ReadAll("K:\\GAME.XOL", FOPEN_DISK), volume);
  EXPECT_EQ(Exists("D:\\GAME.XOL"), 0);  // the default folder declares nothing now
  EXPECT_EQ(ReadAll("X.TXT", FOPEN_VOLUMES), "named folder");
}

TEST_F(DeclaredDrivesTest, AStartFromADeclaredDriveNeverReusesTheMap) {
  FolderDisc("game", "GAME1", {{"GAME.XOL", Volume(100, "X.TXT", "on the disc")}});
  Declare("d:", "game");
  std::ofstream(Disc("game") / "XOLT.CFG") << "[XOLT]\r\n*.XOL\r\n[END]\r\n";
  // The game is started from its disc.
  const fs::path game_folder = folder_.path();
  fs::current_path(Disc("game"));
  Load();
  int32_t drives = -1, discs = -1;
  ASSERT_EQ(StartWith(1, "GAME", &drives, &discs), 0) << TakeLastError();
  ASSERT_EQ(StartWith(1, "GAME", &drives, &discs), 0) << TakeLastError();
  EXPECT_EQ(ReadAll("X.TXT", FOPEN_VOLUMES), "on the disc");
  // A map on the disc is never trusted: the second start built again, into
  // drive C:.
  EXPECT_TRUE(fs::exists(data_ / "xolt32g" / "c" / "XOLT.DMP"));
  fs::current_path(game_folder);
}

TEST_F(DeclaredDrivesTest, ADamagedImageIsADriveWithoutItsVolumes) {
  const std::string volume = Volume(100, "X.TXT", "sound");
  const struct {
    const char* name;
    const char* record;  // "" the root's, in the descriptor
    size_t at;
    std::string bytes;
  } cases[] = {
      {"no volume descriptor", nullptr, 16 * 2048 + 1, "XXXXX"},
      {"root record not a folder", "", 25, std::string(1, '\0')},
      {"volume's extent past the end", "GAME.XOL", 2, std::string("\xFF\xFF\xFF\x00", 4)},
      {"volume's record cut", "GAME.XOL", 0, std::string(1, '\x05')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(drives_);
    fs::create_directories(drives_);
    IsoBuilder::Built built = IsoBuilder().Label("GAME1").File("GAME.XOL", volume).Build();
    built.Patch(c.record == nullptr ? c.at : built.record_at.at(c.record) + c.at, c.bytes);
    built.WriteTo(Disc("bad.iso").string());
    Declare("d:", "bad.iso");
    WriteConfig({"$:\\GAME.XOL,1"});
    Load();
    int32_t drives = -1, discs = -1;
    EXPECT_EQ(StartWith(1, "GAME", &drives, &discs), -1);
    EXPECT_EQ(TakeLastError(), "Err: -1: Can't start XOL-System (No Files)");
    EXPECT_EQ(drives, 1);
    EXPECT_EQ(Exists("D:\\GAME.XOL"), 0);
    ProductTest::TearDown();
    library_.reset();
  }
}

}  // namespace
}  // namespace xolt

#endif  // _WIN32
