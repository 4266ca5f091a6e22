// Optical discs on Linux: the mounts of the mount table whose file system is
// iso9660 or udf, and the label that a disc's volume descriptor carries.
#ifndef XOLT_PLATFORM_POSIX_MOUNTS_H_
#define XOLT_PLATFORM_POSIX_MOUNTS_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace xolt::posix {

struct OpticalMount {
  std::string device;       // the block device or image file, as the table names it
  std::string mount_point;  // a Unix path
};

// The optical mounts of a table in /proc/self/mounts form ("device mount-point
// type options ..." a line, with \040 and the like for blanks), in table
// order, each mount point once. Malformed lines are skipped.
std::vector<OpticalMount> ParseOpticalMounts(std::string_view table);
// Reads and parses a mount-table file; an unreadable one lists nothing.
std::vector<OpticalMount> ReadOpticalMounts(const std::string& table_path);

// The volume identifier of an ISO 9660 primary volume descriptor (sector 16,
// "CD001" at byte 1, 32 bytes at byte 40, trailing blanks dropped), or
// nullopt when the device can't be read or carries no such descriptor.
std::optional<std::string> ReadIso9660Label(const std::string& device);

}  // namespace xolt::posix

#endif  // XOLT_PLATFORM_POSIX_MOUNTS_H_
