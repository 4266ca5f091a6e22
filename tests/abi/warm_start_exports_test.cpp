// Starts of the product over a map it wrote before, after a volume changed
// between two runs of the host or stayed as it was. Through the exports, a
// kept map shows as XOLT.DMP left byte for byte, a rebuilt one as new bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "abi/product_fixture.h"
#include "authoring/volume_writer.h"
#include "catalogue/volume_layout.h"
#include "xolt32g.h"

namespace xolt {
namespace {

namespace fs = std::filesystem;

class WarmStartExportsTest : public test::ProductTest {
 public:
  // B's last-write time on a whole second, which both products can put
  // back exactly.
  void SetUp() override {
    ProductTest::SetUp();
    WriteVolume("A.XOL", authoring::VolumeWriter(100).AddFile("A.TXT", "in a"));
    WriteVolume("B.XOL", authoring::VolumeWriter(200).AddFile("B.TXT", "in b"));
    WriteConfig({"A.XOL", "B.XOL"});
    b_time_ = std::chrono::floor<std::chrono::seconds>(fs::last_write_time(Path("B.XOL"))) -
              std::chrono::hours(1);
    fs::last_write_time(Path("B.XOL"), b_time_);
  }
  fs::path Path(const char* name) const { return folder_.path() / name; }

  fs::file_time_type b_time_;
};

TEST_F(WarmStartExportsTest, OnlyAVolumeWhoseSizeOrTimeChangedRebuildsTheMap) {
  const auto write_b = [](WarmStartExportsTest& t, const std::string& bytes) {
    std::ofstream(t.Path("B.XOL"), std::ios::binary | std::ios::trunc) << bytes;
  };
  const std::string other = authoring::VolumeWriter(300).AddFile("B.TXT", "in c").Build();
  const struct {
    const char* name;
    std::function<void(WarmStartExportsTest&)> change;
    bool rebuilds;
    const char* b_now;  // what B.TXT reads after the start
  } cases[] = {
      {"nothing changed", [](WarmStartExportsTest&) {}, false, "in b"},
      // A new Timestamp in B's header would have made a start that read it
      // build again: left unseen, it shows that the header was not read.
      // The write moved B's change time, which the map must not hold.
      {"a new Timestamp written into the header, size and time kept",
       [](WarmStartExportsTest& t) {
         std::fstream file(t.Path("B.XOL"), std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(kHeaderOffset + 8);
         file.write("\x2C\x01\0\0", 4);
         file.close();
         fs::last_write_time(t.Path("B.XOL"), t.b_time_);
       },
       false, "in b"},
      {"its size changed, its time kept",
       [](WarmStartExportsTest& t) {
         std::ofstream(t.Path("B.XOL"), std::ios::binary | std::ios::app) << "tail";
         fs::last_write_time(t.Path("B.XOL"), t.b_time_);
       },
       true, "in b"},
      {"its time changed, its bytes kept",
       [](WarmStartExportsTest& t) {
         fs::last_write_time(t.Path("B.XOL"), t.b_time_ + std::chrono::seconds(2));
       },
       true, "in b"},
      {"replaced by another volume of the same size",
       [&](WarmStartExportsTest& t) {
         ASSERT_EQ(fs::file_size(t.Path("B.XOL")), other.size());
         write_b(t, other);
         fs::last_write_time(t.Path("B.XOL"), t.b_time_ + std::chrono::seconds(2));
       },
       true, "in c"},
#ifndef _WIN32
      {"replaced by a FIFO",
       [](WarmStartExportsTest& t) {
         fs::remove(t.Path("B.XOL"));
         ASSERT_EQ(mkfifo(t.Path("B.XOL").c_str(), 0644), 0);
       },
       true, "open failed: Err: -2: Can't find file: B.TXT Code: 255"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Start(), 0) << TakeLastError();
    EXPECT_EQ(ReadAll("B.TXT", FOPEN_VOLUMES), "in b");
    XOLT_HOST_EXPORT(*library_, xol_exitall)();  // nothing holds a volume open
    const std::string map = folder_.Read("XOLT.DMP");
    c.change(*this);
    ASSERT_EQ(Start(), 0) << TakeLastError();
    EXPECT_EQ(folder_.Read("XOLT.DMP") != map, c.rebuilds);
    EXPECT_EQ(ReadAll("A.TXT", FOPEN_VOLUMES), "in a");
    EXPECT_EQ(ReadAll("B.TXT", FOPEN_VOLUMES), c.b_now);
    XOLT_HOST_EXPORT(*library_, xol_exitall)();
    fs::remove(Path("XOLT.DMP"));
    fs::remove(Path("B.XOL"));
    WriteVolume("B.XOL", authoring::VolumeWriter(200).AddFile("B.TXT", "in b"));
    fs::last_write_time(Path("B.XOL"), b_time_);
  }
}

}  // namespace
}  // namespace xolt
