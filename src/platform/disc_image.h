// A disc image's tree served as a drive serves its disc: paths below the
// drive's root found without regard to case, read-only attributes, folder
// listings as the directory search gives them, and files read from inside
// the image through the image's own open file. The same answers on every
// host: the POSIX platform's declared image drives and the drives that a
// tool adds for one run (disc_drives_platform.h) both come from here.
#ifndef XOLT_PLATFORM_DISC_IMAGE_H_
#define XOLT_PLATFORM_DISC_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/iso9660_image.h"
#include "platform/platform.h"

namespace xolt::disc {

// Where a path below a disc's root (the text after "X:\") leads in its tree.
struct Found {
  int32_t error = 0;  // a Windows error number when not found
  bool found = false;
  bool wants_directory = false;  // the path ended in a separator
  uint32_t entry = 0;            // when found
};
Found Locate(const iso9660::Image& tree, std::string_view rest);

// The kAttr* bits of an entry: read-only, as a CD file system shows them.
uint32_t Attributes(const iso9660::Entry& entry);

// The entries of a folder that match a mask, as the directory search gives
// them: sorted by name without case, one entry per name (the one a lookup of
// it takes), "." and ".." in front below the root; hidden entries only with
// all_kinds; with names_only the files alone, with only their names set.
// packed_time turns a recording time (seconds since 1970) into the packed
// local time of the host (0 when it has none).
std::vector<FoundEntry> List(const iso9660::Image& tree, uint32_t folder, bool is_root,
                             std::string_view mask, bool names_only, bool all_kinds,
                             const std::function<uint32_t(int64_t)>& packed_time);

// A file inside the image, read through the image's own open file, which it
// takes over. Its identity is the image's, told apart by where the file lies.
std::unique_ptr<File> OpenEntry(std::unique_ptr<File> image, const iso9660::Entry& entry);
FileIdentity EntryIdentity(const FileIdentity& image, const iso9660::Entry& entry);

// Reads an image through an open file of it.
iso9660::ReadAt ReaderOf(File& image);

// A folder disc names its label in the file kLabelFile at its root, as Wine
// does: the first line of it, without its line end, in UTF-8. A label is at
// most 32 characters on a disc, so only its first kLabelFileRead bytes are
// read, and a huge or endless file costs nothing.
inline constexpr char kLabelFile[] = ".windows-label";
inline constexpr size_t kLabelFileRead = 256;
// The label those first bytes give, as Windows-1252, at most
// kLongestVolumeLabel bytes.
std::string LabelOfLabelFile(std::string_view first_bytes);

}  // namespace xolt::disc

#endif  // XOLT_PLATFORM_DISC_IMAGE_H_
