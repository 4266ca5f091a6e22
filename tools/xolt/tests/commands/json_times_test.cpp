// Times in JSON: the raw DOS-packed value, and beside it its ISO 8601 text
// when the value is a DOS date and time; a Timestamp that is none stays a
// number alone.
#include <utime.h>

#include <ctime>

#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;

using JsonTimesTest = GameFolder;

int32_t Dos(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<int32_t>(static_cast<uint32_t>((year - 1980) << 9 | month << 5 | day) << 16 |
                              static_cast<uint32_t>(hour << 11 | minute << 5 | second / 2));
}

TEST_F(JsonTimesTest, RawValueAndIsoText) {
  const int32_t dated = Dos(2024, 5, 17, 12, 34, 56);
  VolumeWriter stamped(dated);
  stamped.AddFile("DIR\\DATED.TXT", "d");
  Volume("DATED.XOL", stamped);
  const struct {
    const char* name;
    int32_t timestamp;
  } undated[] = {
      {"PLAIN.XOL", 20},
      {"FEB30.XOL", Dos(2023, 2, 30, 1, 2, 4)},
      {"FEB29.XOL", Dos(2023, 2, 29, 1, 2, 4)},  // 2023 is no leap year
      {"NEGATIVE.XOL", -5},
  };
  std::vector<std::string> lines = {"DATED.XOL"};
  for (const auto& u : undated) {
    VolumeWriter v(u.timestamp);
    v.AddFile(std::string(u.name) + ".TXT", "u");
    Volume(u.name, v);
    lines.push_back(u.name);
  }
  Config(lines);
  // A disk file of a known local time.
  WriteAll(At("DISK.TXT"), "on disk\n");
  struct tm local = {};
  local.tm_year = 2023 - 1900;
  local.tm_mon = 10;
  local.tm_mday = 5;
  local.tm_hour = 8;
  local.tm_min = 9;
  local.tm_sec = 10;
  local.tm_isdst = -1;
  struct utimbuf times = {mktime(&local), mktime(&local)};
  ASSERT_EQ(utime(At("DISK.TXT").c_str(), &times), 0);

  const std::string dated_json =
      "\"time\":" + std::to_string(dated) + ",\"time_iso\":\"2024-05-17T12:34:56\"";
  Result r = Xolt({"tree", "--both", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "\"name\":\"DATED.TXT\"")) << r.out;
  EXPECT_TRUE(Has(r.out, dated_json)) << r.out;
  EXPECT_TRUE(Has(r.out, "\"time\":" + std::to_string(Dos(2023, 11, 5, 8, 9, 10)) +
                             ",\"time_iso\":\"2023-11-05T08:09:10\""))
      << r.out;
  EXPECT_TRUE(Has(r.out, "\"time\":20,\"listed_size\"")) << r.out;
  for (const auto& u : undated) {
    SCOPED_TRACE(u.name);
    EXPECT_TRUE(Has(r.out, "\"time\":" + std::to_string(u.timestamp) + ",\"listed_size\""))
        << r.out;
  }
  EXPECT_TRUE(Has(r.out, "\"type\":\"dir\",\"source\":\"volumes\",\"attributes\":80,\"time\":0,"))
      << r.out;

  r = Xolt({"volumes", "--json"});
  EXPECT_TRUE(Has(r.out, "\"timestamp\":" + std::to_string(dated) +
                             ",\"timestamp_iso\":\"2024-05-17T12:34:56\",\"media\""))
      << r.out;
  EXPECT_TRUE(Has(r.out, "\"timestamp\":20,\"media\"")) << r.out;
  r = Xolt({"stat", "--json", "DIR\\DATED.TXT"});
  EXPECT_TRUE(Has(r.out, "\"timestamp\":" + std::to_string(dated) +
                             ",\"timestamp_iso\":\"2024-05-17T12:34:56\""))
      << r.out;
}

}  // namespace
