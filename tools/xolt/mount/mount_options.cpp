#include "mount/mount_options.h"

#include <cctype>
#include <cstdint>

#include "tool_util.h"

namespace xolt::cli {

std::optional<size_t> ParseSize(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  if (digits == 0 || digits > 12) return std::nullopt;
  uint64_t value = std::stoull(text.substr(0, digits));
  std::string unit = UpperAscii(text.substr(digits));
  if (unit.size() > 1 && (unit.ends_with("IB") || unit.ends_with("B"))) {
    unit.erase(unit.size() - (unit.ends_with("IB") ? 2 : 1));
  }
  const int shift = unit == "" ? 0 : unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : -1;
  if (shift < 0 || value > (uint64_t{1} << (40 - shift))) return std::nullopt;
  return static_cast<size_t>(value << shift);
}

std::optional<FuseSettings> ParseMountOptions(const MountCommandOptions& options,
                                              std::string* error) {
  FuseSettings settings;
  settings.fuse_opts = "ro,fsname=xolt,subtype=xolt";
  bool shared = false;  // others than the mounting user may come in
  bool kernel_checks = false;
  for (const std::string& group : options.fuse_options) {
    size_t from = 0;
    while (from <= group.size()) {
      size_t comma = group.find(',', from);
      if (comma == std::string::npos) comma = group.size();
      const std::string o = group.substr(from, comma - from);
      from = comma + 1;
      if (o.empty()) continue;
      if (o.rfind("cache_size=", 0) == 0) {
        std::optional<size_t> size = ParseSize(o.substr(11));
        if (!size || *size < kLeastCacheBytes) {
          *error = "cache_size wants a size of 1M or more, like 64M: " + o;
          return std::nullopt;
        }
        settings.cache_bytes = *size;
        continue;
      }
      if (o == "allow_other" || o == "allow_root") shared = true;
      if (o == "default_permissions") kernel_checks = true;
      settings.fuse_opts += "," + o;
    }
  }
  // Our choice: the disk's files are refused to a shared mount rather than
  // shown with modes of their own. The mount serves every file as the
  // mounting user, so a file its owner keeps to himself on disk would be
  // anyone's through the mount.
  if (shared && (options.both || options.disk_wins)) {
    *error = std::string(options.both ? "--both" : "--disk-wins") +
             " shows the disk's files, which allow_other and allow_root would open to other "
             "users whatever their own modes; mount without it, or without the disk's files";
    return std::nullopt;
  }
  // With others let in, the kernel checks each caller against the modes
  // shown: the mount itself checks nobody.
  if (shared && !kernel_checks) settings.fuse_opts += ",default_permissions";
  return settings;
}

}  // namespace xolt::cli
