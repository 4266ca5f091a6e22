// CD drives that the user declares on Linux, in the shape of a Wine prefix's
// dosdevices folder: entries "d:" to "y:", each a link to a folder or to an
// ISO 9660 image file. A folder's label is the first line of its
// ".windows-label"; an image is served from inside, without being mounted.
#ifndef XOLT_PLATFORM_POSIX_DRIVES_H_
#define XOLT_PLATFORM_POSIX_DRIVES_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/iso9660_image.h"

namespace xolt::posix {

// The folder behind the user's data: $XDG_DATA_HOME, else ~/.local/share
// (the home from $HOME, else the password database). Empty when none can be
// named.
std::string DataHome();
// Where declared drives are read from: $XOLT32G_DRIVES for one run, else
// DataHome()/xolt32g/drives, beside drive C's folder.
std::string DefaultDrivesFolder();

struct DeclaredDrive {
  char letter = 0;         // 'D' to 'Y'
  std::string target;      // the folder or the image, links resolved
  bool is_folder = false;  // else an image file
};

// The entries of a drives folder that name a drive and lead to a folder or a
// regular file, by letter. Entries named otherwise ("d::", which Wine uses
// for a raw device, "c:", "z:"), dangling links, and links to anything
// else are left out. A folder that can't be read declares nothing.
std::vector<DeclaredDrive> ReadDeclaredDrives(const std::string& folder);

// The label of a folder disc: the first line of the file ".windows-label"
// at its root, without its line end, as Windows-1252; empty without that
// file. nullopt when the folder itself is gone.
std::optional<std::string> FolderLabel(const std::string& folder);

// A disc image as a drive's disc. The tree is read when first asked for and
// again whenever the image file is no longer the one it was read from (a
// disc swapped between two starts), and shared with whoever still holds
// the old one.
class ImageDisc {
 public:
  explicit ImageDisc(std::string image_path) : image_path_(std::move(image_path)) {}

  const std::string& ImagePath() const { return image_path_; }
  // The tree of the image as it is now; nullptr when the image is missing,
  // unreadable or no ISO 9660 image (a drive with no disc in it).
  std::shared_ptr<const iso9660::Image> Tree();
  // The label of the image as it is now; nullopt as for Tree.
  std::optional<std::string> Label();

  // What tells one image file from another: a disc swapped, or the file
  // rewritten, reads differently.
  struct Stamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t write_time = 0;   // 100-ns ticks since 1970
    int64_t change_time = 0;  // 100-ns ticks since 1970
    friend bool operator==(const Stamp&, const Stamp&) = default;
  };
  // The stamp the current tree was read under.
  std::optional<Stamp> TreeStamp();

 private:
  std::string image_path_;
  std::optional<Stamp> stamp_;
  std::shared_ptr<const iso9660::Image> tree_;
};

// Reads an open image file through pread.
iso9660::ReadAt ReaderOf(int fd);

}  // namespace xolt::posix

#endif  // XOLT_PLATFORM_POSIX_DRIVES_H_
