/*
 * Finds mounted optical discs and reads their labels using plain POSIX calls. ReadOpticalMounts
 * loads a mount table into memory and hands it to ParseOpticalMounts, which splits each line into
 * fields, keeps ISO 9660 and UDF entries and decodes their paths. The device of such an entry is
 * the kind of path ReadIso9660Label expects. Failures to open yield an empty list or nullopt, and
 * no state is kept between calls.
 */
#include "platform/posix_mounts.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace xolt::posix {
namespace {

// Undoes the octal escapes (\040 blank, \011 tab, \012 newline, \134
// backslash) with which the kernel writes odd characters in the table.
std::string Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // Four characters must remain, so field[i + k] stays in range. For \040 the value runs 0, 4,
    // 32, a blank.
    if (field[i] == '\\' && field.size() - i >= 4) {
      int value = 0;
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) {
        const char digit = field[i + k];
        if (digit < '0' || digit > '7') octal = false;
        value = value * 8 + (digit - '0');
      }
      // A zero or a value above 255, such as \400, is no usable byte, so the backslash is copied
      // as it stands.
      if (octal && value > 0 && value < 256) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// The views point into the caller's table, which must outlive them. Splitting comes before
// unescaping, so a blank written as \040 stays inside its field.
std::vector<std::string_view> SplitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace

std::vector<OpticalMount> ParseOpticalMounts(std::string_view table) {
  std::vector<OpticalMount> mounts;
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    const std::vector<std::string_view> fields = SplitFields(table.substr(start, end - start));
    // Advanced before the checks below, since their continue would otherwise repeat the same line
    // forever.
    start = end + 1;
    if (fields.size() < 3) continue;
    if (fields[2] != "iso9660" && fields[2] != "udf") continue;
    OpticalMount mount{Unescape(fields[0]), Unescape(fields[1])};
    if (mount.mount_point.empty() || mount.mount_point[0] != '/') continue;
    // A disc mounted twice on one folder is one drive; the later mount is
    // the one that shows, so it supplies the device.
    auto same = std::find_if(mounts.begin(), mounts.end(), [&](const OpticalMount& m) {
      return m.mount_point == mount.mount_point;
    });
    if (same != mounts.end()) {
      same->device = mount.device;
    } else {
      mounts.push_back(std::move(mount));
    }
  }
  return mounts;
}

std::vector<OpticalMount> ReadOpticalMounts(const std::string& table_path) {
  const int fd = open(table_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string table;
  char chunk[4096];
  // The kernel's table is small; a runaway file is cut rather than read whole.
  constexpr size_t kMaxTable = 4u << 20;
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the loop like the end of the file, and whatever arrived is still parsed.
    if (n <= 0) break;
    table.append(chunk, static_cast<size_t>(n));
    if (table.size() > kMaxTable) break;
  }
  close(fd);
  return ParseOpticalMounts(table);
}

std::optional<std::string> ReadIso9660Label(const std::string& device) {
  constexpr off_t kDescriptorAt = 16 * 2048;
  const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // The label field ends at 40 + 32 = 72, so nothing further is read.
  uint8_t descriptor[72];
  ssize_t n;
  do {
    n = pread(fd, descriptor, sizeof descriptor, kDescriptorAt);
  } while (n < 0 && errno == EINTR);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof descriptor)) return std::nullopt;
  // Type 1 is the primary volume descriptor.
  if (descriptor[0] != 1 ||
      std::string_view(reinterpret_cast<const char*>(descriptor + 1), 5) != "CD001") {
    return std::nullopt;
  }
  // Padding is trimmed, so a blank label gives an empty string, distinct from nullopt.
  std::string label(reinterpret_cast<const char*>(descriptor + 40), 32);
  while (!label.empty() && (label.back() == ' ' || label.back() == '\0')) label.pop_back();
  return label;
}

}  // namespace xolt::posix
