// End-to-end tests of the mount on hostile but well-formed game folders:
// folders nested past what the library's lookups take, catalogues that
// loop, names the library lists but can't open, a name shared by a folder
// and a file, a volume rewritten in place while mounted, and a mount shared
// with other users. They skip where FUSE can't be used.
#include <dirent.h>

#include <cerrno>
#include <map>
#include <set>

#include "tests/mount/mount_fixture.h"

namespace {

using namespace xolt::cli_test;
using xolt::authoring::Damage;

// What a walk of the mount found: every path it listed (relative, '/'
// between names), and those that stat or open refused.
struct Walk {
  std::vector<std::string> paths;
  std::vector<std::string> unopenable;
  size_t deepest = 0;  // folders below the root
  bool ended = true;   // false: it gave up, the tree had no end in sight
};

void WalkFolder(const std::string& root, const std::string& relative, size_t depth, Walk* walk) {
  DIR* dir = opendir((root + "/" + relative).c_str());
  if (dir == nullptr) {
    walk->unopenable.push_back(relative);
    return;
  }
  walk->deepest = std::max(walk->deepest, depth);
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) {
    if (walk->paths.size() > 5000 || depth > 200) {
      walk->ended = false;
      return;
    }
    const std::string path = relative.empty() ? name : relative + "/" + name;
    walk->paths.push_back(path);
    struct stat st;
    if (stat((root + "/" + path).c_str(), &st) != 0) {
      walk->unopenable.push_back(path);
    } else if (S_ISDIR(st.st_mode)) {
      WalkFolder(root, path, depth + 1, walk);
    } else {
      const int fd = open((root + "/" + path).c_str(), O_RDONLY);
      if (fd < 0) walk->unopenable.push_back(path);
      if (fd >= 0) close(fd);
    }
  }
}

Walk WalkMount(const std::string& root) {
  Walk walk;
  WalkFolder(root, "", 0, &walk);
  return walk;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

using MountViewTest = MountFolder;
using MountRewriteTest = MountFolder;

// A volume's bytes with the same catalogue (at the end) and other data bytes.
std::string OtherDataBytes(std::string bytes) {
  for (size_t i = xolt::authoring::kVolumeDataStart; i + 4 * 80 < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(bytes[i] ^ 0x20);
  }
  return bytes;
}
using MountSharingTest = MountFolder;

TEST_F(MountViewTest, DeepAndLoopingCataloguesShowAFiniteTreeThatOpens) {
  // 80 folders of 64-byte names nested in one another: only the first three
  // fit the 253 characters the library's folder lookups take, the fourth is
  // named once as left out. Catalogues whose folders point back at the root
  // or at themselves show what the library makes of them, and end too.
  std::string deep;
  for (int i = 0; i < 80; ++i) {
    deep +=
        std::string(63, static_cast<char>('A' + i % 26)) + static_cast<char>('0' + i % 10) + "\\";
  }
  const struct {
    const char* name;
    std::vector<Damage> damage;
    size_t deepest;  // folders shown below the root
    size_t lines;    // lines naming what was left out
    bool starts;
  } cases[] = {
      {"80 nested folders", {}, 3, 1, true},
      {"a folder whose group is the root's", {Damage::kChildPointsAtAncestor}, 0, 0, false},
      {"a folder whose group is its own", {Damage::kChildPointsAtItself}, 0, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VolumeWriter volume(1);
    volume.AddFile("TOP\\SHALLOW.TXT", "near the top\n");
    if (c.damage.empty()) volume.AddFile(deep + "BOTTOM.TXT", "deep\n");
    for (const Damage d : c.damage) volume.Damage(d);
    Volume("GAME.XOL", volume);
    Config({"GAME.XOL"});
    const bool up = MountForeground();
    if (!c.starts) {
      // The library's own refusal, at the start, is the clear answer.
      EXPECT_FALSE(up);
      EXPECT_TRUE(Has(Stderr(), "xolt: can't mount")) << Stderr();
      Unmount();
      continue;
    }
    ASSERT_TRUE(up) << Stderr();
    const Walk walk = WalkMount(mnt_);
    EXPECT_TRUE(walk.ended) << walk.paths.size() << " paths, the last " << walk.paths.back();
    EXPECT_TRUE(walk.unopenable.empty()) << walk.unopenable.front();
    if (c.damage.empty()) {
      EXPECT_EQ(walk.deepest, c.deepest);
      EXPECT_EQ(ReadAll(Mnt("TOP/SHALLOW.TXT")), "near the top\n");
    }
    EXPECT_EQ(Unmount(), 0);
    const std::string err = Stderr();
    EXPECT_EQ(Count(err, "left out"), c.lines) << err;
    if (c.lines > 0) {
      EXPECT_TRUE(Has(err, "259 characters")) << err;
    }
  }
}

TEST_F(MountViewTest, EachNameShownOnceAndEveryShownNameOpens) {
  // A folder and a file of one name, the same folder in a volume and on the
  // disk, a volume's lower-case name (which the library's upper-casing
  // lookups never find) and a name holding a backslash (which the library
  // would take for the folder X and its file Y.TXT).
  VolumeWriter volume(1);
  volume.AddFile("DATA\\A.TXT", "alpha\n")
      .AddFile("DATA", "a file named as the folder\n")
      .AddFile("X\\Y.TXT", "the real one\n")
      .AddFileRaw("", "X\\Y.TXT", "a name with a backslash\n")
      .AddFileRaw("", "lower.txt", "lower case\n");
  Volume("GAME.XOL", volume);
  Config({"GAME.XOL"});
  fs::create_directories(At("DATA"));
  WriteAll(At("DATA/DISK.TXT"), "on disk\n");
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> data;  // what DATA shows
  } cases[] = {{{}, {"A.TXT"}}, {{"--both"}, {"A.TXT", "DISK.TXT"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "volumes" : c.args[0]);
    ASSERT_TRUE(MountForeground(c.args)) << Stderr();
    const Walk walk = WalkMount(mnt_);
    EXPECT_TRUE(walk.unopenable.empty()) << walk.unopenable.front();
    std::map<std::string, int> seen;
    for (const std::string& p : walk.paths) ++seen[p];
    for (const auto& [path, times] : seen) EXPECT_EQ(times, 1) << path;
    EXPECT_EQ(seen.count("lower.txt") + seen.count("LOWER.TXT"), 0u);
    std::vector<std::string> data;
    for (const auto& [path, times] : seen) {
      if (path.rfind("DATA/", 0) == 0) data.push_back(path.substr(5));
    }
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(ReadAll(Mnt("DATA/A.TXT")), "alpha\n");
    EXPECT_EQ(ReadAll(Mnt("X/Y.TXT")), "the real one\n");
    EXPECT_EQ(Unmount(), 0);
    const std::string err = Stderr();
    for (const char* named : {"lower.txt", "X\\Y.TXT: a name with '\\'", "DATA: a file"}) {
      EXPECT_EQ(Count(err, named), 1u) << named << " in: " << err;
    }
  }
}

TEST_F(MountRewriteTest, AVolumeRewrittenInPlaceServesOldBytesOrEio) {
  // `cp NEW GAME.XOL` keeps the inode the mount holds open, and writes new
  // bytes at the same places: a read after it must give the old bytes (from
  // the kernel's cache or the mount's) or EIO, never the new ones.
  VolumeWriter volume(1);
  volume.AddFile("READ.TXT", Prose(300000, 1))
      .AddFile("UNREAD.TXT", Prose(300000, 2))
      .AddFile("PACKED.DAT", PackLzu(Prose(3u << 20, 3)));
  const std::string old_bytes = volume.Build();
  const std::string new_bytes = OtherDataBytes(old_bytes);
  WriteAll(At("GAME.XOL"), old_bytes);
  Config({"GAME.XOL"});
  ASSERT_TRUE(MountForeground());
  ASSERT_EQ(ReadAll(Mnt("READ.TXT")), Prose(300000, 1));
  ASSERT_EQ(ReadAt(Mnt("PACKED.DAT"), 0, 1000), Prose(3u << 20, 3).substr(0, 1000));
  {
    // As cp writes: the same file, cut to nothing, then written again.
    std::ofstream out(At("GAME.XOL"), std::ios::binary | std::ios::trunc);
    out << new_bytes;
  }
  const struct {
    const char* path;
    int64_t at;
    std::string old_text;
    bool eio;  // nothing of it was read before, so no old bytes are at hand
  } cases[] = {{"READ.TXT", 1000, Prose(300000, 1).substr(1000, 4096), false},
               {"UNREAD.TXT", 1000, Prose(300000, 2).substr(1000, 4096), true},
               {"PACKED.DAT", 2 << 20, Prose(3u << 20, 3).substr(2 << 20, 4096), true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    int error = 0;
    const std::string got = ReadAt(Mnt(c.path), c.at, 4096, &error);
    if (c.eio || error != 0) {
      EXPECT_EQ(error, EIO);
    } else {
      EXPECT_EQ(got, c.old_text);
    }
  }
  EXPECT_EQ(Unmount(), 0);
  EXPECT_TRUE(Has(Stderr(), "GAME.XOL changed while mounted")) << Stderr();
}

TEST_F(MountRewriteTest, PagesTheKernelKeptGoWhenTheirVolumeIsRewritten) {
  // The kernel answers reads of a file it has read once from its own pages,
  // without asking the mount, and keeps them between opens: after an
  // in-place rewrite it must drop them, or it would serve the old bytes for
  // as long as it likes while the mount's own reads give EIO. It keeps
  // pages apart for each name a file was opened by, and names ignore case.
  const std::string kept = Prose(200000, 4);
  const std::string packed = Prose(1u << 20, 5);
  VolumeWriter volume(1);
  volume.AddFile("KEPT.TXT", kept).AddFile("PACKED.DAT", PackLzu(packed));
  const std::string old_bytes = volume.Build();
  const std::string new_bytes = OtherDataBytes(old_bytes);
  WriteAll(At("GAME.XOL"), old_bytes);
  Config({"GAME.XOL"});
  ASSERT_TRUE(MountForeground());
  const struct {
    const char* path;
    const std::string& old_text;
  } cases[] = {{"KEPT.TXT", kept}, {"kept.txt", kept}, {"PACKED.DAT", packed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Twice: the second read comes from the kernel's pages.
    ASSERT_EQ(ReadAll(Mnt(c.path)), c.old_text);
    ASSERT_EQ(ReadAll(Mnt(c.path)), c.old_text);
  }
  {
    std::ofstream out(At("GAME.XOL"), std::ios::binary | std::ios::trunc);
    out << new_bytes;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The mount hears of the change on its own thread: until then a read
    // may still give the old bytes, never others; then EIO, for good.
    int error = 0;
    for (int tries = 0; tries < 400; ++tries) {
      const std::string got = ReadAt(Mnt(c.path), 1000, 4096, &error);
      if (error != 0) break;
      ASSERT_EQ(got, c.old_text.substr(1000, 4096));
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_EQ(error, EIO);
    ReadAt(Mnt(c.path), 0, 4096, &error);
    EXPECT_EQ(error, EIO);
  }
  EXPECT_EQ(Unmount(), 0);
  EXPECT_TRUE(Has(Stderr(), "GAME.XOL changed while mounted")) << Stderr();
}

TEST_F(MountSharingTest, AllowOtherLetsOthersReadTheVolumesUnderTheKernelsChecks) {
  // Another user reads the volumes' files through a mount with allow_other,
  // and is kept out of one without; the disk's files are never shared
  // (their own modes would be lost), which the options test shows.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to read as another user";
  if (system("runuser -u nobody -- true 2>/dev/null") != 0) {
    GTEST_SKIP() << "runuser can't run a command as nobody here";
  }
  VolumeWriter volume(1);
  volume.AddFile("DATA\\A.TXT", "alpha\n");
  Volume("GAME.XOL", volume);
  Config({"GAME.XOL"});
  const struct {
    std::vector<std::string> args;
    bool others_read;
  } cases[] = {{{"-o", "allow_other"}, true}, {{}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.others_read ? "allow_other" : "private");
    ASSERT_TRUE(MountForeground(c.args)) << Stderr();
    const std::string out = At("nobody-read.txt");
    const int status = system(
        ("runuser -u nobody -- cat '" + Mnt("DATA/A.TXT") + "' >'" + out + "' 2>&1").c_str());
    EXPECT_EQ(status == 0, c.others_read) << ReadAll(out);
    if (c.others_read) {
      EXPECT_EQ(ReadAll(out), "alpha\n");
      EXPECT_TRUE(Has(ReadAll("/proc/self/mounts"), "default_permissions"));
    }
    EXPECT_EQ(Unmount(), 0);
  }
}

}  // namespace
