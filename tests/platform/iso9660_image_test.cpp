// The disc image reader serves the POSIX platform's declared drives.
#ifndef _WIN32
#include "platform/iso9660_image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "platform/posix_drives.h"
#include "platform/posix_platform.h"
#include "support/iso_builder.h"
#include "support/temp_dir.h"

namespace xolt::iso9660 {
namespace {

using test::IsoBuilder;

// Reads a built image where its bytes lie, zeros between them, as a sparse
// image file reads.
ReadAt Over(const IsoBuilder::Built& built) {
  // Holds a reference, so `built` must outlive the returned reader.
  return [&built](void* buffer, size_t count, uint64_t offset) -> size_t {
    // Also keeps the subtraction below from wrapping. A read that crosses the end is shortened,
    // one that starts at or past it gives 0.
    if (offset >= built.size) return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, built.size - offset));
    auto* out = static_cast<uint8_t*>(buffer);
    std::fill(out, out + count, 0);
    for (const auto& [at, bytes] : built.chunks) {
      // The part of the chunk that falls inside the request. For ten bytes at 2048 and a read of 8
      // at 2052, from is 2052 and to is 2058: chunk bytes 4 to 9 go to the front of the buffer and
      // the last two bytes stay zero.
      const uint64_t from = std::max(at, offset);
      const uint64_t to = std::min<uint64_t>(at + bytes.size(), offset + count);
      if (from < to)
        std::copy(bytes.begin() + (from - at), bytes.begin() + (to - at), out + (from - offset));
    }
    return count;
  };
}

// Joins the extents in their order. The reader's count is not looked at: a short read leaves zeros
// in the piece, which then fails the comparison with the expected text.
std::string Content(const IsoBuilder::Built& built, const Entry& entry) {
  std::string bytes;
  for (const Extent& extent : entry.extents) {
    std::string piece(static_cast<size_t>(extent.size), '\0');
    Over(built)(piece.data(), piece.size(), extent.offset);
    bytes += piece;
  }
  return bytes;
}

// Follows a backslash path one name at a time from the root; an empty path gives the root itself.
// The result points into the image, so it is valid only while the image lives, and is null as soon
// as one name is not found.
const Entry* Walk(const Image& image, std::string_view path) {
  const Entry* at = &image.Root();
  while (!path.empty()) {
    const size_t end = path.find('\\');
    // With no backslash left, end is npos and substr takes the whole rest as the last name.
    const std::optional<uint32_t> child = image.Find(*at, path.substr(0, end));
    if (!child) return nullptr;
    at = &image.At(*child);
    path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
  }
  return at;
}

TEST(Iso9660ImageTest, ServesTheTreeAndEachFilesBytes) {
  // 5000 bytes need three sectors of 2048, so the content check goes beyond a single sector.
  const std::string big(5000, 'b');
  const IsoBuilder::Built built = IsoBuilder()
                                      .Label("GAME1")
                                      .File("GAME.XOL", "volume bytes")
                                      .File("DATA/SOUND/A.WAV", big)
                                      .File("DATA/README", "no extension")
                                      .File("DATA/PIECES.DAT", "one file in three extents", 3)
                                      .Folder("EMPTY")
                                      .Build();
  std::string why;
  const std::optional<Image> image = Image::Read(Over(built), built.size, &why);
  ASSERT_TRUE(image) << why;
  EXPECT_EQ(image->Label(), "GAME1");
  const struct {
    const char* path;
    bool directory;
    std::string content;
  } cases[] = {
      {"GAME.XOL", false, "volume bytes"},
      {"game.xol", false, "volume bytes"},  // without regard to case
      {"DATA\\SOUND\\A.WAV", false, big},
      {"DATA\\README", false, "no extension"},  // "README.;1" on the disc
      {"DATA\\PIECES.DAT", false, "one file in three extents"},
      {"DATA\\SOUND", true, ""},
      {"EMPTY", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Entry* entry = Walk(*image, c.path);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->directory, c.directory);
    if (!c.directory) {
      // The size is that of the whole file, also where its bytes are spread over several extents.
      EXPECT_EQ(entry->size, c.content.size());
      EXPECT_EQ(Content(built, *entry), c.content);
    }
  }
  // The pieces are kept as separate extents, not merged into one.
  EXPECT_EQ(Walk(*image, "DATA\\PIECES.DAT")->extents.size(), 3u);
  // The version suffix on the disc is not part of the name that Find matches.
  EXPECT_EQ(Walk(*image, "GAME.XOL;1"), nullptr);
  EXPECT_EQ(Walk(*image, "DATA\\NOSUCH"), nullptr);
  EXPECT_EQ(Walk(*image, "EMPTY")->children, 0u);
  // 2024-05-06 07:08:09 at UTC+1.
  EXPECT_EQ(Walk(*image, "GAME.XOL")->write_time, 1714975689);
}

TEST(Iso9660ImageTest, JolietNamesWinOverTheShortOnes) {
  const IsoBuilder::Built built =
      IsoBuilder().Joliet().File("Long Folder Name/Mixed Case File.txt", "joliet").Build();
  const std::optional<Image> image = Image::Read(Over(built), built.size);
  ASSERT_TRUE(image);
  EXPECT_TRUE(image->Joliet());
  // Case is ignored for the folder and the file alike, while the entry below keeps the spelling of
  // the disc.
  const Entry* entry = Walk(*image, "LONG FOLDER NAME\\mixed case file.TXT");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->name, "Mixed Case File.txt");
  EXPECT_EQ(Content(built, *entry), "joliet");
}

TEST(Iso9660ImageTest, FilesPast4GiBAreAddressedIn64Bits) {
  // 4 GiB is 2097152 sectors, plus 16 gives 2097168. The sector number fits in 32 bits, but its
  // byte offset, 4295000064, does not and would wrap to 32768.
  constexpr uint64_t kPast4GiB = (uint64_t{4} << 30) / 2048 + 16;
  const IsoBuilder::Built built =
      IsoBuilder().DataFromSector(kPast4GiB).File("FAR.XOL", "far away").Build();
  // Makes sure the builder really put the data beyond 4 GiB; otherwise the test would prove
  // nothing. The image stays small in memory because Over supplies the gaps.
  ASSERT_GT(built.size, uint64_t{4} << 30);
  const std::optional<Image> image = Image::Read(Over(built), built.size);
  ASSERT_TRUE(image);
  const Entry* entry = Walk(*image, "FAR.XOL");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->extents.at(0).offset, kPast4GiB * 2048);
  EXPECT_EQ(Content(built, *entry), "far away");
}

TEST(Iso9660ImageTest, NamesMatchWithoutCaseAndTheExactSpellingWins) {
  const IsoBuilder::Built built =
      IsoBuilder().Joliet().File("file.txt", "lower").File("FILE.TXT", "upper").Build();
  const std::optional<Image> image = Image::Read(Over(built), built.size);
  ASSERT_TRUE(image);
  // The upper-case file comes first on the disc, so without the preference for an exact match this
  // would give "upper".
  EXPECT_EQ(Content(built, *Walk(*image, "file.txt")), "lower");
  EXPECT_EQ(Content(built, *Walk(*image, "FILE.TXT")), "upper");
  // Spelt neither way: the first in the disc's order, which sorts byte for
  // byte, so upper case first.
  EXPECT_EQ(Content(built, *Walk(*image, "File.txt")), "upper");
}

// Damage that makes the image unreadable as a whole, and damage below the
// root that costs only what it touches.
TEST(Iso9660ImageTest, DamagedImagesGiveCleanAnswers) {
  // Lowest byte first: 0x00FFFFFF becomes FF FF FF 00. ISO 9660 records hold their numbers in both
  // byte orders, the little-endian copy first, and the cases change that copy.
  const auto le32 = [](uint32_t v) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
    return bytes;
  };
  const IsoBuilder base = IsoBuilder()
                              .File("A.XOL", "a")
                              .File("SUB/B.XOL", "b")
                              .File("SUB/DEEP/C.XOL", "c")
                              .File("LOOSE.DAT", "loose");
  const struct {
    const char* name;
    const char* path;  // the record to damage ("" the root's, in the descriptor)
    // In an ISO 9660 directory record, byte 0 is the record's length, 2 the first sector, 10 the
    // size in bytes, 25 the flags, 26 the unit size of an interleaved file and 32 the length of
    // the name.
    size_t at;         // where in that record
    // Left empty to ask for the root folder's sector, which is known only once the image is built.
    std::string bytes;
    bool readable;
    std::vector<const char*> present;
    // How far damage reaches depends on the field. A bad record length also hides the records
    // after it, since the length leads to the next record; a bad name length costs that one entry.
    std::vector<const char*> absent;
  } cases[] = {
      {"no descriptor", "", 0, std::string("\x01XXXXX", 6), false, {}, {}},
      {"root past the end", "", 2, le32(0x00FFFFFF), false, {}, {}},
      {"root not a folder", "", 25, std::string(1, '\0'), false, {}, {}},
      {"root record too short", "", 0, std::string(1, '\x10'), false, {}, {}},
      {"root larger than the bound", "", 10, le32(0xFFFFFFF0), false, {}, {}},
      {"file past the end",
       "LOOSE.DAT",
       2,
       le32(0x00FFFFFF),
       true,
       {"A.XOL", "SUB\\B.XOL"},
       {"LOOSE.DAT"}},
      {"file size past the end", "LOOSE.DAT", 10, le32(0xFFFFFFFF), true, {"A.XOL"}, {"LOOSE.DAT"}},
      {"folder leads back to the root",
       "SUB",
       2,
       std::string(),
       true,
       {"A.XOL", "SUB"},
       {"SUB\\B.XOL"}},
      {"record shorter than a record can be",
       "A.XOL",
       0,
       std::string(1, '\x10'),
       true,
       {},
       {"A.XOL", "LOOSE.DAT"}},
      {"name longer than its record", "A.XOL", 32, std::string(1, '\xF0'), true, {}, {"A.XOL"}},
      {"interleaved file", "LOOSE.DAT", 26, std::string(1, '\x01'), true, {"A.XOL"}, {"LOOSE.DAT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built afresh for each case, so one case's damage does not carry over into the next.
    IsoBuilder::Built built = base.Build();
    std::string bytes = c.bytes;
    if (std::string(c.name) == "no descriptor") {
      // Sector 16 holds the first volume descriptor. This case overwrites its start, so the path
      // and offset in its row go unused.
      built.Patch(16 * 2048, bytes);
    } else if (bytes.empty()) {
      // The folder's record takes the root folder's place.
      const uint64_t root_record = built.record_at.at("");
      std::string root_lba(4, '\0');
      for (const auto& [at, chunk] : built.chunks) {
        // Six bytes cover the record's start through its sector field: two bytes to skip, then the
        // four that are copied.
        if (root_record >= at && root_record + 6 <= at + chunk.size()) {
          std::memcpy(root_lba.data(), chunk.data() + (root_record - at) + 2, 4);
        }
      }
      // SUB now lists the root, which contains SUB again. The reader has to end on this loop; the
      // case expects SUB to remain, but without B.XOL below it.
      built.Patch(built.record_at.at(c.path) + c.at, root_lba);
    } else {
      built.Patch(built.record_at.at(c.path) + c.at, bytes);
    }
    std::string why;
    const std::optional<Image> image = Image::Read(Over(built), built.size, &why);
    ASSERT_EQ(image.has_value(), c.readable) << why;
    if (!image) {
      // A refused image must come with a reason.
      EXPECT_FALSE(why.empty());
      continue;
    }
    for (const char* path : c.present) EXPECT_NE(Walk(*image, path), nullptr) << path;
    for (const char* path : c.absent) EXPECT_EQ(Walk(*image, path), nullptr) << path;
    // However damaged, every folder's children lie inside the table.
    for (size_t i = 0; i < image->EntryCount(); ++i) {
      const Entry& entry = image->At(static_cast<uint32_t>(i));
      // Added in 64 bits, so that large values cannot wrap around and pass the check.
      EXPECT_LE(uint64_t{entry.first_child} + entry.children, image->EntryCount());
    }
  }
}

// Images as another tool writes them (with path tables, Rock Ridge fields
// behind the names, Joliet or not), read through a file as a drive reads them.
TEST(Iso9660ImageTest, ReadsImagesThatAnotherToolWrote) {
  // The shell's exit status tells whether the tool can be found; without it the test is skipped,
  // not failed.
  if (std::system("command -v genisoimage >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "genisoimage is not installed";
  }
  test::TempDir dir;
  const std::string big(300000, 'q');
  dir.Write("src/DATA/SOUND/A.WAV", "sound bytes");
  dir.Write("src/BIG.BIN", big);
  dir.Write("src/Long Mixed Name.txt", "joliet only");
  const struct {
    const char* options;
    // Whether the reader should report Joliet names. Rock Ridge alone, "-R", does not count as
    // Joliet.
    bool joliet;
  } cases[] = {{"", false}, {"-J -R", true}, {"-R", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    // The same file name for all three runs, so each image replaces the one before.
    const std::string image = (dir.path() / "disc.iso").string();
    const std::string command = std::string("genisoimage -quiet -V GAME1 ") + c.options + " -o '" +
                                image + "' '" + (dir.path() / "src").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Stays open until the end of the loop body, because the lambda below reads file contents
    // through it as well.
    const int fd = open(image.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::string why;
    const std::optional<Image> read =
        Image::Read(posix::ReaderOf(fd), std::filesystem::file_size(image), &why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(read->Label(), "GAME1");
    EXPECT_EQ(read->Joliet(), c.joliet);
    // Reads straight from the image file at the extents' offsets, which shows that these are plain
    // byte positions in the file.
    const auto content = [&](const char* path) {
      const Entry* entry = Walk(*read, path);
      if (entry == nullptr) return std::string("missing");
      std::string bytes;
      for (const Extent& extent : entry->extents) {
        std::string piece(static_cast<size_t>(extent.size), '\0');
        EXPECT_EQ(pread(fd, piece.data(), piece.size(), static_cast<off_t>(extent.offset)),
                  static_cast<ssize_t>(piece.size()));
        bytes += piece;
      }
      return bytes;
    };
    EXPECT_EQ(content("DATA\\SOUND\\A.WAV"), "sound bytes");
    EXPECT_EQ(content("BIG.BIN"), big);
    // The long name is found only by way of Joliet. With "-R" the image carries it in the Rock
    // Ridge fields, which the reader does not use for names.
    EXPECT_EQ(content("Long Mixed Name.txt"), c.joliet ? "joliet only" : "missing");
    close(fd);
  }
}

// What the platform answers of a path on a declared image drive: listings
// as the disk's (sorted without case, one entry per name), read-only
// attributes, the recorded time, bytes from inside, and no writing.
TEST(Iso9660ImageTest, AnImageDriveAnswersAsADiscDoes) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "drives");
  // "b.txt" and "B.TXT" differ only by case, to show which of them a listing keeps and which can
  // still be opened.
  IsoBuilder::Built built = IsoBuilder()
                                .Label("GAME1")
                                .Joliet()
                                .File("b.txt", "lower b")
                                .File("B.TXT", "upper B")
                                .File("A.XOL", "volume")
                                .File("SUB/C.DAT", "c")
                                .Build();
  built.WriteTo((dir.path() / "disc.iso").string());
  // A link named by letter and colon in the drives folder declares the drive; its target is the
  // image file.
  std::filesystem::create_symlink(dir.path() / "disc.iso", dir.path() / "drives" / "d:");
  PosixPlatformOptions options;
  // All three locations lie in the temporary folder, so the machine's own mounts and drives do not
  // affect the answers.
  options.mount_table = (dir.path() / "mounts").string();
  options.user_root = (dir.path() / "c").string();
  options.drives_folder = (dir.path() / "drives").string();
  std::unique_ptr<Platform> platform = MakePosixPlatform(options);

  EXPECT_EQ(platform->KindOfDrive('D'), DriveKind::kCdRom);
  EXPECT_EQ(platform->VolumeLabel('d'), "GAME1");
  std::vector<std::string> names;
  for (const FoundEntry& entry : platform->FindFiles("D:\\*", false)) {
    names.push_back(entry.name);
    EXPECT_NE(entry.attributes & kAttrReadOnly, 0u) << entry.name;
  }
  // Compared without sorting, so the order is checked too. "b.txt" is missing because "B.TXT"
  // already stands for that name.
  EXPECT_EQ(names, (std::vector<std::string>{"A.XOL", "B.TXT", "SUB"}));
  EXPECT_EQ(platform->FindFileNames("D:\\*.TXT"), std::vector<std::string>{"B.TXT"});
  EXPECT_EQ(platform->Attributes("D:\\SUB"), kAttrDirectory | kAttrReadOnly);
  EXPECT_EQ(platform->Attributes("D:\\sub\\c.dat"), kAttrArchive | kAttrReadOnly);
  EXPECT_EQ(platform->Attributes("D:\\NOSUCH"), kNoAttributes);
  EXPECT_TRUE(platform->LastWriteTime("D:\\A.XOL").has_value());
  int32_t error = 0;
  // The listing leaves this file out, yet its exact spelling still opens it and not "B.TXT".
  std::unique_ptr<File> file = platform->OpenRead("D:\\b.txt", &error);
  ASSERT_NE(file, nullptr) << error;
  char text[16] = {};
  // Seven bytes of sixteen; the zeroed buffer supplies the terminator that the string comparison
  // below needs.
  EXPECT_EQ(file->Read(text, sizeof text), 7);
  EXPECT_STREQ(text, "lower b");
  EXPECT_EQ(platform->OpenRead("D:\\SUB", &error), nullptr);
  EXPECT_EQ(error, kOsAccessDenied);
  EXPECT_EQ(platform->CreateNew("D:\\NEW.TXT", &error), nullptr);
  // Creating on the image fails as write-protected, unlike opening a folder, which is refused as
  // access denied.
  EXPECT_EQ(error, kOsWriteProtect);
  EXPECT_FALSE(platform->RemoveFile("D:\\A.XOL"));
  // The disc taken out: the drive is there, with no disc in it.
  std::filesystem::remove(dir.path() / "disc.iso");
  // Only the image is deleted. The link in the drives folder remains and leads nowhere, so the
  // drive keeps its kind while its label and files are gone, although both were read successfully
  // before.
  EXPECT_EQ(platform->VolumeLabel('D'), std::nullopt);
  EXPECT_EQ(platform->OpenRead("D:\\A.XOL", &error), nullptr);
  EXPECT_EQ(error, kOsNotReady);
  EXPECT_EQ(platform->KindOfDrive('D'), DriveKind::kCdRom);
}

TEST(Iso9660ImageTest, LabelComesFromThePrimaryDescriptorAlone) {
  IsoBuilder::Built built = IsoBuilder().Label("QUEST_2").File("A", "a").Build();
  // Taken without reading the tree, so no image size is needed.
  EXPECT_EQ(ReadLabel(Over(built)), "QUEST_2");
  // A tree beyond repair still has its label, as a drive shows one.
  built.Patch(built.record_at.at("") + 25, std::string(1, '\0'));
  // The cleared flags byte makes the root record no folder, which is enough for Read to refuse the
  // image.
  EXPECT_FALSE(Image::Read(Over(built), built.size));
  EXPECT_EQ(ReadLabel(Over(built)), "QUEST_2");
  // Skips the descriptor's type byte and overwrites the five-character identifier after it.
  // Without that mark the sector is no volume descriptor, so there is no label either.
  built.Patch(16 * 2048 + 1, "XXXXX");
  EXPECT_EQ(ReadLabel(Over(built)), std::nullopt);
}

}  // namespace
}  // namespace xolt::iso9660
#endif  // _WIN32
