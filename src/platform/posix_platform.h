// Windows behaviour on Linux: drive Z: is the Unix root, C: a per-user
// folder, declared drives (folders and disc images) and optical mounts are
// CD drives from D: up; names cross to and from the disk as Windows-1252
// <-> UTF-8.
#ifndef XOLT_PLATFORM_POSIX_PLATFORM_H_
#define XOLT_PLATFORM_POSIX_PLATFORM_H_

#include <optional>
#include <string>

#include "platform/platform.h"

namespace xolt {

struct PosixPlatformOptions {
  std::string mount_table = "/proc/self/mounts";  // where optical mounts are found
  std::string user_root;  // the folder behind C:; empty: the per-user default
  // The folder of declared drives ("d:" ... links to folders and disc
  // images); nullopt: $XOLT32G_DRIVES, else the per-user default beside C:.
  std::optional<std::string> drives_folder;
};

std::unique_ptr<Platform> MakePosixPlatform(PosixPlatformOptions options = {});

}  // namespace xolt

#endif  // XOLT_PLATFORM_POSIX_PLATFORM_H_
