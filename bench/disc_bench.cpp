// Opening and reading files of a volume that lives on a CD-ROM disc kept as
// an image file (read in place), beside the same volume on a disc kept as a
// folder, through the exports in one start. The image is written by
// genisoimage, as players' images come from other tools.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "xolt32g.h"

namespace fs = std::filesystem;
using xolt::bench::Need;
using xolt::bench::PrintFigure;
using xolt::bench::TargetReport;
using xolt::bench::TreeDir;

namespace {

constexpr int kFiles = 300;
constexpr int kRounds = 11;

// Game data of the usual sizes: mostly small files, some of a few hundred KiB.
std::vector<uint8_t> Content(int index) {
  const size_t size = index % 10 == 0 ? 300000 + index * 97 : 2000 + (index * 7919) % 60000;
  std::vector<uint8_t> bytes(size);
  uint32_t state = 0x9E3779B9u * static_cast<uint32_t>(index + 1);
  for (uint8_t& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  return bytes;
}

std::string FileName(int index) {
  char name[16];
  std::snprintf(name, sizeof name, "F%03d.DAT", index);
  return name;
}

// Reads every file of the folder whole through the exports; false on any
// failure.
bool ReadAll(const std::string& folder, std::vector<uint8_t>& buffer) {
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = folder + "\\" + FileName(i);
    const int32_t handle = xol_fopen(path.c_str(), FOPEN_VOLUMES);
    if (handle < 0) return false;
    const int32_t size = xol_ffilesize(handle);
    if (size < 0 || static_cast<size_t>(size) > buffer.size()) return false;
    const bool whole = xol_fread(handle, buffer.data(), size) == size;
    xol_fclose(handle);
    if (!whole) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  TargetReport report("disc benchmark");
  if (std::system("command -v genisoimage >/dev/null 2>&1") != 0) {
    std::printf("genisoimage is not installed: no image to read\n");
    report.Add("image disc / folder disc, opening and reading", NAN, Need::kAtMost, 1.1);
    report.Print();
    return 0;
  }
  // The drives are read when the library is loaded, so the run that
  // measures is this program started again with its drives named.
  const char* drives_env = getenv("XOLT32G_DRIVES");
  if (drives_env == nullptr) {
    xolt::bench::ScratchDir scratch("xolt_bench_disc");
    const fs::path image_tree = scratch.Path() / "image-tree";
    const fs::path folder_disc = scratch.Path() / "folder-disc";
    const fs::path drives = scratch.Path() / "drives";
    const fs::path game = scratch.Path() / "game";
    for (const fs::path& folder : {image_tree, folder_disc, drives, game}) {
      fs::create_directories(folder);
    }
    // The same files in both volumes, under folders of their own names so
    // that one start serves both.
    for (const char* side : {"IMG", "DIR"}) {
      TreeDir root;
      TreeDir& dir = root.dirs.emplace_back();
      dir.name = side;
      for (int i = 0; i < kFiles; ++i) dir.files.push_back({FileName(i), Content(i)});
      const fs::path where = std::strcmp(side, "IMG") == 0 ? image_tree : folder_disc;
      if (!xolt::bench::WriteVolume(where / (std::string(side) + ".XOL"), root, 100)) {
        std::fprintf(stderr, "can't write the %s volume\n", side);
        return 1;
      }
    }
    const std::string iso = (scratch.Path() / "game.iso").string();
    const std::string make =
        "genisoimage -quiet -V GAME1 -o '" + iso + "' '" + image_tree.string() + "'";
    if (std::system(make.c_str()) != 0) {
      std::fprintf(stderr, "genisoimage failed\n");
      return 1;
    }
    // Both files are put out of the page cache, so that the warm-up reads
    // bring them in as a player's reads from the disk do. Left as written,
    // each file's pages would be cached in the pieces its writer wrote
    // (genisoimage's small ones, our writer's large ones), which is no
    // property of the reader being measured.
    for (const fs::path& file : {fs::path(iso), folder_disc / "DIR.XOL"}) {
      const int fd = open(file.c_str(), O_RDONLY);
      if (fd >= 0) {
        fsync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
      }
    }
    fs::create_symlink(iso, drives / "d:");
    fs::create_symlink(folder_disc, drives / "e:");
    xolt::bench::WriteWholeFile(game / "XOLT.CFG",
                                std::string("[XOLT]\r\nD:\\IMG.XOL\r\nE:\\DIR.XOL\r\n[END]\r\n"));
    fs::current_path(game);
    setenv("XOLT32G_DRIVES", drives.c_str(), 1);
    // The run started again removes the scratch folder when it is done.
    setenv("XOLT_BENCH_DISC_SCRATCH", scratch.Path().c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("execv");
    return 1;
  }

  struct RemoveScratch {
    ~RemoveScratch() {
      if (const char* scratch = getenv("XOLT_BENCH_DISC_SCRATCH")) {
        std::error_code ignored;
        fs::current_path(fs::temp_directory_path(), ignored);
        fs::remove_all(scratch, ignored);
      }
    }
  } remove_scratch;
  if (!xolt::bench::InitAllHere()) return 1;
  std::vector<uint8_t> buffer(1u << 20);
  if (!ReadAll("IMG", buffer) || !ReadAll("DIR", buffer)) {
    std::printf("a file of a disc can't be read\n");
    report.Add("image disc / folder disc, opening and reading", NAN, Need::kAtMost, 1.1);
    report.Print();
    return 0;
  }
  const std::vector<double> t = xolt::bench::InterleavedMedians(
      kRounds, {[&] { ReadAll("DIR", buffer); }, [&] { ReadAll("IMG", buffer); }});
  PrintFigure("300 files opened and read whole, image disc", t[1] * 1e3, "ms");
  PrintFigure("300 files opened and read whole, folder disc", t[0] * 1e3, "ms");
  report.Add("image disc / folder disc, opening and reading", t[1] / t[0], Need::kAtMost, 1.1);
  report.Print();
  xol_exitall();
  return 0;
}
