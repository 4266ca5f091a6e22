// Discs that a tool adds for one run: a disc image file or a folder of the
// host, served as a CD drive of its own on top of the host's platform, so
// that the library finds the product's discs, their labels and their
// volumes by the same rules as in a drive. The same on every host.
#ifndef XOLT_PLATFORM_DISC_DRIVES_PLATFORM_H_
#define XOLT_PLATFORM_DISC_DRIVES_PLATFORM_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace xolt {

struct AddedDisc {
  std::string path;                  // an image file or a folder, as a path of the host
  std::optional<std::string> label;  // in place of the disc's own (Windows-1252)
};

// The base platform with each disc as a CD drive. A folder's own label is
// the first line of its ".windows-label" (empty without one), an image's the
// volume identifier of its primary descriptor. nullptr, with *why naming the
// disc, when a disc is neither a folder nor a file, or no drive letter is
// left for it.
std::unique_ptr<Platform> WithDiscs(std::unique_ptr<Platform> base,
                                    const std::vector<AddedDisc>& discs, std::string* why);

}  // namespace xolt

#endif  // XOLT_PLATFORM_DISC_DRIVES_PLATFORM_H_
