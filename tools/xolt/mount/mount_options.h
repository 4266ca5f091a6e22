// The mount's options: our own among FUSE's, and the combinations refused
// before anything is mounted.
#ifndef XOLT_TOOLS_XOLT_MOUNT_MOUNT_OPTIONS_H_
#define XOLT_TOOLS_XOLT_MOUNT_MOUNT_OPTIONS_H_

#include <cstddef>
#include <optional>
#include <string>

#include "commands.h"

namespace xolt::cli {

// Our choice: decoded pieces are kept up to 64 MiB by default, and a bound
// below 1 MiB, which could hold no piece between restart points, is refused.
inline constexpr size_t kDefaultCacheBytes = 64 << 20;
inline constexpr size_t kLeastCacheBytes = 1 << 20;

struct FuseSettings {
  size_t cache_bytes = kDefaultCacheBytes;
  std::string fuse_opts;  // for fuse_new's -o
};

// "64M", "1G", "65536": bytes, with K, M or G (of 1024) and an optional "iB" or "B".
std::optional<size_t> ParseSize(const std::string& text);

// The settings for the command's options; nullopt, and *error, when they
// are refused.
std::optional<FuseSettings> ParseMountOptions(const MountCommandOptions& options,
                                              std::string* error);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_MOUNT_MOUNT_OPTIONS_H_
