#ifndef XOLT_INTERFACE_PREFIX_PATH_H_
#define XOLT_INTERFACE_PREFIX_PATH_H_

#include <string>
#include <string_view>

namespace xolt {

// Makes a host's path a path from the root of the merged directory: a first
// backslash roots it (and is dropped), anything else goes behind current_dir.
// Nothing else is touched, so the same text also serves as a disk path.
inline std::string PrefixPath(std::string_view current_dir, std::string_view arg) {
  if (!arg.empty() && arg.front() == '\\') return std::string(arg.substr(1));
  std::string out(current_dir);
  out += arg;
  return out;
}

}  // namespace xolt

#endif  // XOLT_INTERFACE_PREFIX_PATH_H_
