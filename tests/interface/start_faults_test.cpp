// Faults of the disk met half-way through a start, an open or a stream: every
// read and write that they make fails or is cut short in turn. Whatever the
// outcome, it is a clean one: the start fails with its error, or it serves
// the volumes' files; the configuration and the map on disk are the old ones
// byte for byte unless the start succeeded; and the next start, with the
// disk sound again, succeeds and serves every file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "authoring/lzu_packer.h"
#include "authoring/volume_writer.h"
#include "catalogue/mount_fixture.h"
#include "support/test_data.h"

namespace xolt::test {
namespace {

using authoring::VolumeWriter;

// The file's bytes, or nullopt when there is none.
std::optional<std::string> Contents(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StartFaultsTest : public MountTest {
 protected:
  // A: a few directories (several catalogue groups); B: rebuilt under a new
  // time stamp for the faulty start, so that start reads every catalogue and
  // writes a new map.
  VolumeWriter VolumeA() {
    return VolumeWriter(1)
        .AddFile("DATA\\ONE", "one")
        .AddFile("DATA\\SUB\\TWO", "two")
        .AddFile("SOUND\\A.WAV", "wave")
        .AddFile("TOP", "top");
  }
  VolumeWriter VolumeB(int32_t timestamp) {
    return VolumeWriter(timestamp)
        .AddFile("DATA\\THREE", "three")
        .AddFile("MUSIC\\LONG.BIN", authoring::PackLzu(long_content_))
        .AddFile("B" + std::to_string(timestamp), "b");
  }
  // A map of both volumes from a sound start, then B rebuilt, so the next
  // start must read everything again; without a configuration it reads the
  // default one, which lists both too.
  void Prepare(bool with_config) {
    Forget();
    fake_.ClearFaults();
    SetClock(1);
    WriteVolume("A.XOL", VolumeA());
    WriteVolume("B.XOL", VolumeB(2));
    WriteConfig({"A.XOL", "B.XOL"});
    ASSERT_EQ(Start(), 0) << ErrorText();
    Reload();
    if (!with_config) std::filesystem::remove(dir_.path() / "XOLT.CFG");
    WriteVolume("B.XOL", VolumeB(3));
    SetClock(2);
    old_map_ = Contents(dir_.path() / "XOLT.DMP");
    old_config_ = Contents(dir_.path() / "XOLT.CFG");
  }
  // Every file of both volumes, through the loaded table.
  void ExpectEveryFile() {
    for (const char* path : {"DATA\\ONE", "DATA\\SUB\\TWO", "SOUND\\A.WAV", "TOP", "DATA\\THREE",
                             "MUSIC\\LONG.BIN", "B3"}) {
      EXPECT_NE(Supplier(path), "") << path;
    }
  }

  std::string long_content_ = Noise(300000, 3);
  std::optional<std::string> old_map_;
  std::optional<std::string> old_config_;
};

// A start that meets a fault fails with its error and leaves the map and the
// configuration as they were (a map already replaced by a complete new one
// before the fault stays that one), or it serves every file; either way the
// next start on a sound disk serves every file.
TEST_F(StartFaultsTest, EveryFaultOfAStartEndsCleanAndTheNextStartRecovers) {
  struct Row {
    std::string name;
    std::function<void(FakePlatform&)> arm;
    bool with_config = true;
  };
  std::vector<Row> rows;
  // The configuration (its lines and its checksum), both volumes' headers
  // and catalogue groups, the map (validated, then loaded): each read in turn.
  for (const char* file : {"XOLT.CFG", "A.XOL", "B.XOL", "XOLT.DMP"}) {
    for (int n = 1; n <= 6; ++n) {
      const std::string which = std::string(file) + " read " + std::to_string(n);
      rows.push_back({which + " fails", [=](FakePlatform& f) { f.FailNthRead(file, n); }});
      rows.push_back({which + " cut short", [=](FakePlatform& f) { f.CutNthRead(file, n); }});
    }
  }
  for (const char* file : {"XOLT.DMP", "XOLT.CFG"}) {
    const bool with_config = std::string(file) == "XOLT.DMP";
    const std::string temporary = std::string(file) + ".*.tmp";
    rows.push_back({temporary + " create fails", [=](FakePlatform& f) { f.FailCreate(temporary); },
                    with_config});
    // Each write in turn: the map goes out as its head, then its entries.
    for (int n = 1; n <= 2; ++n) {
      const std::string which = temporary + " write " + std::to_string(n);
      rows.push_back(
          {which + " fails", [=](FakePlatform& f) { f.FailNthWrite(temporary, n); }, with_config});
      rows.push_back({which + " cut short",
                      [=](FakePlatform& f) { f.FailNthWrite(temporary, n, true); }, with_config});
    }
    rows.push_back({std::string(file) + " rename fails", [](FakePlatform& f) { f.FailReplace(); },
                    with_config});
  }
  const std::string default_config = "[XOLT]\r\n*.XOL\r\n[END]\r\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Prepare(row.with_config);
    row.arm(fake_);
    const int32_t rc = Start();
    if (rc == 0) {
      ExpectEveryFile();
    } else {
      EXPECT_EQ(rc, -1);
      const std::string text = ErrorText();
      EXPECT_TRUE(text == "Err: -1: Can't start XOL-System (Map corrupt)" ||
                  text == "Err: -1: Can't start XOL-System (No Files)")
          << text;
    }
    const std::optional<std::string> map = Contents(dir_.path() / "XOLT.DMP");
    const std::optional<std::string> config = Contents(dir_.path() / "XOLT.CFG");
    // A configuration that was there is never touched; a missing one is
    // written whole or not at all.
    if (row.with_config || config) {
      EXPECT_TRUE(config == (row.with_config ? old_config_ : default_config));
    }
    EXPECT_TRUE(dir_.Temporaries().empty());  // nothing half-written is left
    fake_.ClearFaults();
    ASSERT_EQ(Start(), 0) << ErrorText();
    ExpectEveryFile();
    if (rc != 0 && map != old_map_) {
      // Only a map that the sound start then takes as it is.
      EXPECT_TRUE(map == Contents(dir_.path() / "XOLT.DMP"));
    }
  }
}

// After a sound start: an open whose reads of the volume fail or are cut
// short fails with error 2 and the code of the fault; a stream whose refills
// fail delivers what decoded and then fails with code 13. A later open on a
// sound disk reads the file whole, and the next start succeeds.
TEST_F(StartFaultsTest, FaultsOfAnOpenOrAStreamRefillFailOnlyThatHandle) {
  Prepare(true);
  ASSERT_EQ(Start(), 0) << ErrorText();
  FileIO& files = Lib().Files();
  files.SetWholeFileLimit(1);  // LONG.BIN streams
  fake_.SetFreeMemory(0);
  const struct {
    const char* name;
    const char* path;
    bool cut;
    bool after_open;  // the fault is armed once the open has read its part
    const char* open_error;
  } rows[] = {
      {"open read fails", "DATA\\THREE", false, false, "Code: 30"},
      {"open read cut short", "DATA\\THREE", true, false, "Code: 38"},
      {"stream open read fails", "MUSIC\\LONG.BIN", false, false, "Code: 30"},
      {"stream refill fails", "MUSIC\\LONG.BIN", false, true, nullptr},
      {"stream refill cut short", "MUSIC\\LONG.BIN", true, true, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto arm = [&] {
      for (int n = 1; n <= (row.cut ? 1 : 20); ++n) {
        row.cut ? fake_.CutNthRead("B.XOL", n) : fake_.FailNthRead("B.XOL", n);
      }
    };
    if (!row.after_open) arm();
    const int32_t h = files.OpenFileHandle(row.path, OPEN_VOLUME);
    if (row.open_error) {
      EXPECT_EQ(h, -2);
      EXPECT_EQ(files.Errors().TakeLastError(),
                std::string("Err: -2: Can't find file: ") + row.path + " " + row.open_error);
    } else {
      ASSERT_GE(h, 0);
      arm();
      std::string got, buffer(65536, '\0');
      int32_t n = 0;
      while ((n = files.ReadFileHandle(h, buffer.data(), 65536)) > 0) got.append(buffer, 0, n);
      EXPECT_EQ(n, -2);
      EXPECT_EQ(files.Errors().TakeLastError(),
                std::string("Err: -2: Can't find file: ") + row.path + " Code: 13");
      EXPECT_LT(got.size(), long_content_.size());
      EXPECT_TRUE(got == long_content_.substr(0, got.size()));
      files.CloseFileHandle(h);
    }
    fake_.ClearFaults();
    const std::string want = std::string(row.path) == "DATA\\THREE" ? "three" : long_content_;
    const int32_t again = files.OpenFileHandle(row.path, OPEN_VOLUME);
    ASSERT_GE(again, 0);
    std::string whole(want.size() + 1, '\0');
    EXPECT_EQ(files.ReadFileHandle(again, whole.data(), static_cast<int32_t>(whole.size())),
              static_cast<int32_t>(want.size()));
    EXPECT_TRUE(whole.substr(0, want.size()) == want);
    files.CloseFileHandle(again);
  }
  ASSERT_EQ(Start(), 0) << ErrorText();
  ExpectEveryFile();
}

}  // namespace
}  // namespace xolt::test
