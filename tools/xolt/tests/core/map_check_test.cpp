// A volume packed again under its old Timestamp: a map that keeps the
// volumes' fingerprints is stale, and the next start builds it again; one
// written without them (Reserved 0, as by an older library) is reused, as the
// library must, and serves the new volume's bytes at the old offsets.
// volumes finds that out by the map's entries.
#include <cstring>

#include "cli_fixture.h"

namespace {

using namespace xolt::cli_test;

using MapCheckTest = GameFolder;

// The bytes a game started in folder reads for path, or an error text.
std::string GameReads(const std::string& folder, const std::string& path) {
  std::string out;
  PlayGame(folder, [&](GameExports&) {
    const int32_t handle = xol_fopen(path.c_str(), FOPEN_VOLUMES);
    char chunk[4096];
    int32_t got = 0;
    while (handle >= 0 && (got = xol_fread(handle, chunk, sizeof chunk)) > 0) {
      out.append(chunk, static_cast<size_t>(got));
    }
    if (handle < 0 || got < 0) {
      char text[1024] = {};
      xol_getlasterror(text);
      out += text;
    }
    if (handle >= 0) xol_fclose(handle);
  });
  return out;
}

TEST_F(MapCheckTest, AVolumeRebuiltUnderItsTimestampIsNamed) {
  MakeStandardGame();
  StartGame();
  Result r = Xolt({"volumes"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(Has(r.out, "disagrees")) << r.out;

  // The same Timestamp 20, other contents: a file in front moves the title.
  VolumeWriter rebuilt(20);
  rebuilt.AddFile("AAA.TXT", "in front\n").AddFile("DATA\\TITLE.TXT", "title 2.0, rebuilt\n");
  Volume("PATCH.XOL", rebuilt);
  r = Xolt({"volumes"});
  EXPECT_TRUE(Has(r.out, "map XOLT.DMP: stale: volume ")) << r.out;
  EXPECT_TRUE(Has(r.out, "PATCH.XOL was written again since the map was built")) << r.out;

  // The map as one written without fingerprints, its date kept.
  const auto map_time = fs::last_write_time(At("XOLT.DMP"));
  std::string map = ReadAll(At("XOLT.DMP"));
  const auto volumes = static_cast<uint8_t>(map[24]);
  for (size_t i = 0; i < volumes; ++i) map.replace(32 + 20 * i + 12, 4, 4, '\0');
  WriteAll(At("XOLT.DMP"), map);
  fs::last_write_time(At("XOLT.DMP"), map_time);

  // The tool serves what a game serves: the map is reused, so the new
  // volume's bytes come from the old offset and length.
  const std::string game_reads = GameReads(dir_, "DATA\\TITLE.TXT");
  EXPECT_NE(game_reads, "title 2.0, rebuilt\n");
  r = Xolt({"cat", "-v", "DATA/TITLE.TXT"});
  if (r.status == 0) {
    EXPECT_EQ(r.out, game_reads);
  } else {
    EXPECT_TRUE(Has(r.err, "(" + game_reads + ")\n")) << r.err << " vs " << game_reads;
  }

  r = Xolt({"volumes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.out, "map XOLT.DMP: valid")) << r.out;
  EXPECT_TRUE(Has(r.out, "map XOLT.DMP disagrees with " + At("PATCH.XOL") + ": DATA\\TITLE.TXT: "))
      << r.out;
  EXPECT_TRUE(Has(
      r.out, "disagrees with " + At("PATCH.XOL") + ": AAA.TXT: in the volume, but not in the map"))
      << r.out;
  EXPECT_FALSE(Has(r.out, "disagrees with " + At("BASE.XOL"))) << r.out;
  r = Xolt({"volumes", "--json"});
  EXPECT_EQ(r.status, 1);
  std::string patch_json;  // the path as JSON writes it: its backslashes doubled
  for (char c : At("PATCH.XOL")) patch_json += c == '\\' ? std::string(2, c) : std::string(1, c);
  EXPECT_TRUE(Has(r.out, "\"disagreements\":[{\"volume\":\"" + patch_json +
                             "\",\"path\":\"DATA\\\\TITLE.TXT\""))
      << r.out;

  // A file the volume lost is named too.
  VolumeWriter shrunk(20);
  shrunk.AddFile("OTHER.TXT", "no title here\n");
  Volume("PATCH.XOL", shrunk);
  r = Xolt({"volumes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(r.out, "DATA\\TITLE.TXT: in the map, but the volume holds no such file"))
      << r.out;

  // Once a start rebuilds the map, all agrees again.
  fs::remove(At("XOLT.DMP"));
  StartGame();
  r = Xolt({"volumes"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Xolt({"cat", "OTHER.TXT"}).out, "no title here\n");
}

}  // namespace
