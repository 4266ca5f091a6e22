// demo: writes a small game folder with the authoring kit, for the
// quick start and for trying the other subcommands: three volumes (packed and
// stored files, a patch that overrides one of them) and files only on disk.

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "authoring/lzu_packer.h"
#include "authoring/volume_writer.h"
#include "commands/commands.h"
#include "core/tool_util.h"

namespace xolt::cli {
namespace {

// Generates all sample content from loop counters and fixed seeds, with fixed timestamps, so the
// data is the same on each run. Repetitive text goes through PackLzu, while the palette and the
// noise are added as they are. RunDemoSample fills three writers, then writes the volumes, the
// configuration that names them and the loose files.
std::string LevelText(int level, int rows) {
  std::string text;
  for (int r = 0; r < rows; ++r) {
    text += "ROW " + std::to_string(r) + " LEVEL " + std::to_string(level) +
            ": ####....####....##..##....####....####\r\n";
  }
  return text;
}

// 256 entries of three bytes, 768 in all. The casts keep the low eight bits: entry 40 is 40, 215
// and 24, since 280 - 256 = 24.
std::string Palette() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) {
    bytes += static_cast<char>(i);
    bytes += static_cast<char>(255 - i);
    bytes += static_cast<char>(i * 7);
  }
  return bytes;
}

// A linear congruential generator that relies on unsigned wraparound. The top byte is taken
// because the low bits of such a generator repeat after short periods. Seed 7 steps to 1025555898,
// whose top byte is 61.
std::string Noise(size_t length, uint32_t seed) {
  std::string bytes(length, '\0');
  for (char& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<char>(seed >> 24);
  }
  return bytes;
}

bool Write(const std::string& path, const authoring::VolumeWriter& writer) {
  if (writer.WriteTo(path)) return true;
  std::fprintf(stderr, "xolt: can't write %s: %s\n", path.c_str(), writer.LastError().c_str());
  return false;
}

}  // namespace

int RunDemoSample(const std::string& folder) {
  std::error_code ec;
  // Makes only the last component, so the parent must exist. A folder that is already there is no
  // error, and files of the same names are then written anew.
  std::filesystem::create_directory(folder, ec);
  if (ec) {
    std::fprintf(stderr, "xolt: can't create %s: %s\n", folder.c_str(), ec.message().c_str());
    return kExitProblem;
  }
  const std::string dir = folder + "/";
  using authoring::PackLzu;

  authoring::VolumeWriter base(100);
  // Names inside a volume use a backslash between components, doubled here for C++; host paths
  // further down use '/'.
  base.AddFile("README.TXT", "Sample game data for the xolt quick start.\r\n")
      .AddFile("DATA\\TITLE.TXT", PackLzu("Sample Quest, version 1.0\r\n" + LevelText(0, 40)))
      .AddFile("DATA\\LEVEL1.MAP", PackLzu(LevelText(1, 2000)))
      .AddFile("DATA\\LEVEL2.MAP", PackLzu(LevelText(2, 2000)))
      .AddFile("GFX\\PALETTE.PAL", Palette())
      .AddFile("SOUND\\NOISE.RAW", Noise(64 * 1024, 7));

  // Shares timestamp 100 with base, which decides nothing because the two have no name in common.
  authoring::VolumeWriter music(100);
  music.AddFile("MUSIC\\THEME.MID", PackLzu(LevelText(9, 300)))
      .AddFile("MUSIC\\CREDITS.MID", Noise(4096, 11));

  // Newer Timestamp: its TITLE.TXT wins over the base volume's.
  authoring::VolumeWriter patch(200);
  // LEVEL3.MAP is in no other volume, so the patch shows an added file as well as a replaced one.
  patch
      .AddFile("DATA\\TITLE.TXT",
               PackLzu("Sample Quest, version 1.1 (patched)\r\n" + LevelText(0, 40)))
      .AddFile("DATA\\LEVEL3.MAP", PackLzu(LevelText(3, 1000)));

  // Stops at the first failure; volumes written before it stay in the folder.
  if (!Write(dir + "BASE.XOL", base) || !Write(dir + "MUSIC.XOL", music) ||
      !Write(dir + "PATCH.XOL", patch)) {
    return kExitProblem;
  }
  // Written after the volumes, so the configuration never names one that failed to be written.
  if (!authoring::WriteBytes(dir + "XOLT.CFG",
                             authoring::ConfigText({"BASE.XOL", "MUSIC.XOL", "PATCH.XOL"})) ||
      !authoring::WriteBytes(dir + "SETUP.INI", "[Game]\r\nDetail=High\r\n")) {
    std::fprintf(stderr, "xolt: can't write into %s\n", folder.c_str());
    return kExitProblem;
  }
  std::filesystem::create_directory(dir + "SAVES", ec);
  authoring::WriteBytes(dir + "SAVES/SLOT1.SAV", "saved game, only on disk\r\n");
  std::printf("sample game folder written to %s\n", folder.c_str());
  return kExitOk;
}

}  // namespace xolt::cli
