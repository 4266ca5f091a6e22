/*
 * Wraps a host platform so that added folders and image files answer as read-only CD drives, while
 * paths on other letters go to the host unchanged. WithDiscs gives out the letters once and builds
 * the wrapper; after that, calls that touch a file start with RouteOf, which picks the drive. A
 * folder disc is served by rewriting the path and asking the base again, an image from its parsed
 * tree, through Locate and the disc helpers. The tree is cached in the drive and checked against
 * the image file's identity at each lookup, so even a query may replace it.
 */
#include "platform/disc_drives_platform.h"

#include <ctime>
#include <string_view>
#include <utility>

#include "platform/disc_image.h"
#include "platform/iso9660_image.h"
#include "platform/os_errors.h"
#include "platform/posix_names.h"
#include "util/dos_time.h"

namespace xolt {
namespace {

// A recording time as the host's packed local time; 0 when it has none.
uint32_t PackedLocal(int64_t when) {
  const auto seconds = static_cast<time_t>(when);
  struct tm local {};
#if defined(_WIN32)
  // The two variants take their arguments in opposite order and report failure differently, by a
  // nonzero result or by null. Either failure gives 0, which LastWriteTime turns into no time at
  // all.
  if (localtime_s(&local, &seconds) != 0) return 0;
#else
  if (localtime_r(&seconds, &local) == nullptr) return 0;
#endif
  // struct tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 becomes
  // January 2024.
  return PackDosTime(LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                   local.tm_hour, local.tm_min, local.tm_sec});
}

// The constructor fills drives_ and nothing adds to it later, so the Drive pointers that DriveOf
// and RouteOf hand out stay valid as long as this object. Lookups update the cached trees in
// place, so calls on one object must not overlap.
class DiscDrivesPlatform final : public Platform {
 public:
  struct Drive {
    char letter = 0;
    std::string root;  // the folder or the image, as the base platform names it
    bool folder = false;
    std::optional<std::string> label;
    std::shared_ptr<const iso9660::Image> tree;  // an image's, as last read
    // Also set when that file gave no tree, so tree can be null while this holds a value.
    std::optional<FileIdentity> tree_of;         // the image file it was read from
  };

  DiscDrivesPlatform(std::unique_ptr<Platform> base, std::vector<Drive> drives)
      : base_(std::move(base)), drives_(std::move(drives)) {}

  // On an image, *os_error comes from the first step that fails: no readable tree, a path that
  // doesn't resolve, a directory in place of a file, or an image that no longer opens.
  std::unique_ptr<File> OpenRead(std::string_view path, int32_t* os_error) override {
    Route route = RouteOf(path);
    if (!route.drive) return base_->OpenRead(path, os_error);
    if (route.drive->folder) return base_->OpenRead(route.base_path, os_error);
    const Located located = Locate(route);
    if (!located.found) {
      *os_error = located.error;
      return nullptr;
    }
    // The reference points into the tree that located shares, so located must outlive it, even if
    // the drive's cached tree is replaced meanwhile.
    const iso9660::Entry& entry = located.tree->At(located.entry);
    // Locate finds a file despite a trailing separator, so "E:\A.TXT\" gets this far and is
    // refused here as an invalid name.
    if (entry.directory || located.wants_directory) {
      *os_error = entry.directory ? kOsAccessDenied : kOsInvalidName;
      return nullptr;
    }
    // Each opened file gets an image handle of its own, which OpenEntry takes over. The base's
    // error code is replaced, so that a lost image looks like a drive without a disc.
    std::unique_ptr<File> image = base_->OpenRead(route.drive->root, os_error);
    if (!image) {
      *os_error = kOsNotReady;
      return nullptr;
    }
    return disc::OpenEntry(std::move(image), entry);
  }
  // A disc is read-only.
  std::unique_ptr<WritableFile> CreateNew(std::string_view path, int32_t* os_error) override {
    if (RouteOf(path).drive) {
      *os_error = kOsWriteProtect;
      return nullptr;
    }
    return base_->CreateNew(path, os_error);
  }
  bool ReplaceFile(std::string_view from, std::string_view to) override {
    // One end on an added disc is enough to refuse, since the base doesn't know these letters as
    // ours.
    if (RouteOf(from).drive || RouteOf(to).drive) return false;
    return base_->ReplaceFile(from, to);
  }
  bool RemoveFile(std::string_view path) override {
    return !RouteOf(path).drive && base_->RemoveFile(path);
  }
  std::optional<uint32_t> LastWriteTime(std::string_view path) override {
    Route route = RouteOf(path);
    if (!route.drive) return base_->LastWriteTime(path);
    if (route.drive->folder) return base_->LastWriteTime(route.base_path);
    const Located located = Locate(route);
    if (!located.found) return std::nullopt;
    const int64_t when = located.tree->At(located.entry).write_time;
    // A write_time of 0 means that the disc records none; it must not reach PackedLocal, which
    // would turn it into a date around 1970.
    const uint32_t packed = when == 0 ? 0 : PackedLocal(when);
    if (packed == 0) return std::nullopt;
    return packed;
  }
  bool SetLastWriteTime(std::string_view path, uint32_t dos_time) override {
    return !RouteOf(path).drive && base_->SetLastWriteTime(path, dos_time);
  }
  uint32_t Attributes(std::string_view path) override {
    Route route = RouteOf(path);
    if (!route.drive) return base_->Attributes(path);
    if (route.drive->folder) {
      const uint32_t attributes = base_->Attributes(route.base_path);
      // kNoAttributes is passed on untouched, so that an absent path still compares equal to it.
      return attributes == kNoAttributes ? attributes : attributes | kAttrReadOnly;
    }
    const Located located = Locate(route);
    if (!located.found) return kNoAttributes;
    const iso9660::Entry& entry = located.tree->At(located.entry);
    if (located.wants_directory && !entry.directory) return kNoAttributes;
    return disc::Attributes(entry);
  }
  std::optional<FileIdentity> IdentityOf(std::string_view path) override {
    Route route = RouteOf(path);
    if (!route.drive) return base_->IdentityOf(path);
    if (route.drive->folder) return base_->IdentityOf(route.base_path);
    const Located located = Locate(route);
    if (!located.found || located.wants_directory) return std::nullopt;
    const iso9660::Entry& entry = located.tree->At(located.entry);
    std::optional<FileIdentity> image = base_->IdentityOf(route.drive->root);
    if (entry.directory || !image) return std::nullopt;
    // Built by the same rule as EntryFile::Identity, so that asking by path and asking the open
    // file use the same size and number.
    return disc::EntryIdentity(*image, entry);
  }
  bool OpenFilesBlockReplacing() override { return base_->OpenFilesBlockReplacing(); }
  std::vector<FoundEntry> FindFiles(std::string_view pattern, bool all_kinds) override {
    return Search(pattern, false, all_kinds);
  }
  std::vector<std::string> FindFileNames(std::string_view pattern) override {
    Route route = RouteOf(pattern);
    if (!route.drive) return base_->FindFileNames(pattern);
    if (route.drive->folder) return base_->FindFileNames(route.base_path);
    std::vector<std::string> names;
    // Asks for names only but for all kinds, so hidden files are included while directories and
    // the dot entries are left out.
    for (FoundEntry& entry : Search(pattern, true, true)) names.push_back(std::move(entry.name));
    return names;
  }
  std::optional<std::string> FullPath(std::string_view path) override {
    return base_->FullPath(path);
  }
  std::string CurrentDirectory() override { return base_->CurrentDirectory(); }
  DriveKind KindOfDrive(char letter) override {
    return DriveOf(letter) ? DriveKind::kCdRom : base_->KindOfDrive(letter);
  }
  std::optional<std::string> VolumeLabel(char letter) override {
    Drive* drive = DriveOf(letter);
    if (!drive) return base_->VolumeLabel(letter);
    if (drive->folder) {
      if ((base_->Attributes(drive->root) & kAttrDirectory) == 0) return std::nullopt;
      // A label given with the disc wins over the folder's label file; that file is then not read.
      return drive->label ? drive->label : FolderLabel(*drive);
    }
    std::shared_ptr<const iso9660::Image> tree = Tree(*drive);
    if (drive->label) {
      // A given label names the disc while its image is there to read.
      if (!tree) return std::nullopt;
      return drive->label;
    }
    int32_t ignored = 0;
    // The label is read from the image itself, since the tree isn't asked for it. An image that
    // doesn't open gives no label, which differs from an empty one.
    std::unique_ptr<File> image = base_->OpenRead(drive->root, &ignored);
    if (!image) return std::nullopt;
    return iso9660::ReadLabel(disc::ReaderOf(*image));
  }
  uint32_t SetErrorMode(uint32_t mode) override { return base_->SetErrorMode(mode); }
  uint32_t FreePhysicalMemory() override { return base_->FreePhysicalMemory(); }
  LocalDateTime LocalTime() override { return base_->LocalTime(); }
  uint32_t ProcessId() override { return base_->ProcessId(); }
  std::string UpperAnsi(std::string text) override { return base_->UpperAnsi(std::move(text)); }
  int CompareNoCase(std::string_view a, std::string_view b) override {
    return base_->CompareNoCase(a, b);
  }

 private:
  // The result of RouteOf. A null drive means that the path belongs to the base and the other
  // fields are empty; base_path is filled for folder discs only.
  struct Route {
    Drive* drive = nullptr;
    std::string rest;       // below the drive's root
    std::string base_path;  // a folder disc's path as the base names it
  };
  // The result of Locate. It shares ownership of the tree, so entry, an index into that tree,
  // keeps its meaning after the drive has moved on to another one. When found is false, error
  // holds the reason.
  struct Located {
    std::shared_ptr<const iso9660::Image> tree;
    int32_t error = 0;
    bool found = false;
    bool wants_directory = false;
    uint32_t entry = 0;
  };

  Drive* DriveOf(char letter) {
    // Drive letters are stored in upper case, so 'e' (0x65) is looked up as 'E' (0x45).
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 0x20);
    for (Drive& drive : drives_) {
      if (drive.letter == letter) return &drive;
    }
    return nullptr;
  }
  // Paths name our drives by their letter ("E:\DATA", "e:/data", "E:"); a
  // relative path never leads onto one, since the current directory lies
  // on the host's own drives.
  Route RouteOf(std::string_view path) {
    Route route;
    if (path.size() < 2 || path[1] != ':') return route;
    route.drive = DriveOf(path[0]);
    if (!route.drive) return route;
    route.rest = std::string(path.substr(2));
    if (route.drive->folder) {
      std::string_view rest = route.rest;
      while (!rest.empty() && (rest[0] == '\\' || rest[0] == '/')) rest.remove_prefix(1);
      // Leading separators are dropped first, so with the root "C:\DISC" the path "E:\\DATA"
      // becomes "C:\DISC\DATA".
      route.base_path = route.drive->root + "\\" + std::string(rest);
    }
    return route;
  }
  // The image's tree as it is now, read again when the image file is no
  // longer the one it was read from (a disc swapped).
  std::shared_ptr<const iso9660::Image> Tree(Drive& drive) {
    // The identity is asked at every lookup, because a swapped image is noticed in no other way.
    // When it can't be had, the cache is emptied, so the image is read afresh once it is back.
    const std::optional<FileIdentity> now = base_->IdentityOf(drive.root);
    if (!now) {
      drive.tree.reset();
      drive.tree_of.reset();
      return nullptr;
    }
    if (drive.tree_of == now) return drive.tree;
    drive.tree.reset();
    // Noted before the read, so a file that yields no tree isn't parsed again at each lookup, only
    // once its identity changes.
    drive.tree_of = now;
    int32_t ignored = 0;
    std::unique_ptr<File> image = base_->OpenRead(drive.root, &ignored);
    const int64_t size = image ? image->Size() : -1;
    if (size < 0) return nullptr;
    std::optional<iso9660::Image> read =
        iso9660::Image::Read(disc::ReaderOf(*image), static_cast<uint64_t>(size));
    if (read) drive.tree = std::make_shared<const iso9660::Image>(std::move(*read));
    return drive.tree;
  }
  Located Locate(const Route& route) {
    Located located;
    located.tree = Tree(*route.drive);
    if (!located.tree) {
      located.error = kOsNotReady;
      return located;
    }
    const disc::Found found = disc::Locate(*located.tree, route.rest);
    located.error = found.error;
    located.found = found.found;
    located.wants_directory = found.wants_directory;
    located.entry = found.entry;
    return located;
  }
  std::vector<FoundEntry> Search(std::string_view pattern, bool names_only, bool all_kinds) {
    Route route = RouteOf(pattern);
    if (!route.drive) return base_->FindFiles(pattern, all_kinds);
    if (route.drive->folder) return base_->FindFiles(route.base_path, all_kinds);
    // Splits "\DATA\*.TXT" at index 5 into the folder "\DATA\" and the mask "*.TXT". Without a
    // separator the folder is empty, which Locate resolves to the root.
    const size_t cut = route.rest.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? "" : route.rest.substr(0, cut + 1);
    const std::string mask = route.rest.substr(cut == std::string::npos ? 0 : cut + 1);
    if (mask.empty()) return {};
    Route folder_route = route;
    folder_route.rest = folder;
    const Located located = Locate(folder_route);
    if (!located.found) return {};
    // Entry 0 is the root, for which List leaves out "." and "..".
    return disc::List(*located.tree, located.entry, located.entry == 0, mask, names_only, all_kinds,
                      PackedLocal);
  }
  std::optional<std::string> FolderLabel(const Drive& drive) {
    int32_t ignored = 0;
    std::unique_ptr<File> file = base_->OpenRead(drive.root + "\\" + disc::kLabelFile, &ignored);
    // A missing or empty label file gives an empty label, not nullopt: the disc is there, it just
    // has no name.
    if (!file) return std::string();
    char text[disc::kLabelFileRead];
    const int32_t n = file->ReadAt(text, sizeof text, 0);
    if (n <= 0) return std::string();
    return disc::LabelOfLabelFile(std::string_view(text, static_cast<size_t>(n)));
  }

  std::unique_ptr<Platform> base_;
  std::vector<Drive> drives_;
};

}  // namespace

// Takes base by value, so on failure the base platform is destroyed along with the result and the
// caller can't go on using it.
std::unique_ptr<Platform> WithDiscs(std::unique_ptr<Platform> base,
                                    const std::vector<AddedDisc>& discs, std::string* why) {
  std::vector<DiscDrivesPlatform::Drive> drives;
  // Our choice: the discs take, in the order given, the letters from D: up
  // on which the host has no drive at all, so no drive of the host is
  // hidden and the host's own CD drives keep their letters.
  char letter = 'D';
  for (const AddedDisc& disc : discs) {
    const std::optional<std::string> root = base->FullPath(disc.path);
    const uint32_t attributes = root ? base->Attributes(*root) : kNoAttributes;
    if (attributes == kNoAttributes) {
      if (why) *why = disc.path + ": no such folder or disc image";
      return nullptr;
    }
    while (letter <= 'Y' && base->KindOfDrive(letter) != DriveKind::kNoRoot) ++letter;
    // The letter only moves up and is never reset, so no two discs share one. If the host holds D:
    // and F:, two discs get E: and G:.
    if (letter > 'Y') {
      if (why) *why = disc.path + ": no drive letter is left for it";
      return nullptr;
    }
    DiscDrivesPlatform::Drive drive;
    drive.letter = letter++;
    drive.root = *root;
    // RouteOf adds a backslash of its own, so "C:\DISC\" is cut to "C:\DISC". Three characters are
    // kept, because "C:" without its backslash would mean the current directory of that drive.
    while (drive.root.size() > 3 && (drive.root.back() == '\\' || drive.root.back() == '/')) {
      drive.root.pop_back();
    }
    drive.folder = (attributes & kAttrDirectory) != 0;
    drive.label = disc.label;
    drives.push_back(std::move(drive));
  }
  return std::make_unique<DiscDrivesPlatform>(std::move(base), std::move(drives));
}

}  // namespace xolt
