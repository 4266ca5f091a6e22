// Windows error numbers, as a failed open shows them in its "Code: %d" text
// on every host: the Windows platform passes on the system's own, the POSIX
// platform and the fake translate to these, and the file access uses a few
// where it fails an open itself.
#ifndef XOLT_PLATFORM_OS_ERRORS_H_
#define XOLT_PLATFORM_OS_ERRORS_H_

#include <cstdint>

namespace xolt {

inline constexpr int32_t kOsFileNotFound = 2;
inline constexpr int32_t kOsPathNotFound = 3;
inline constexpr int32_t kOsTooManyOpenFiles = 4;
inline constexpr int32_t kOsAccessDenied = 5;
inline constexpr int32_t kOsNotEnoughMemory = 8;  // also: a buffer of ours can't be had
inline constexpr int32_t kOsInvalidData = 13;     // damaged packed data or sizes
inline constexpr int32_t kOsWriteProtect = 19;
inline constexpr int32_t kOsNotReady = 21;    // a drive whose disc is out
inline constexpr int32_t kOsSeekFailed = 25;  // the data's offset can't be reached
inline constexpr int32_t kOsReadFault = 30;   // a read of the data failed
inline constexpr int32_t kOsGenFailure = 31;
inline constexpr int32_t kOsSharingViolation = 32;
inline constexpr int32_t kOsHandleEof = 38;  // the file ends before its data does
inline constexpr int32_t kOsFileExists = 80;
inline constexpr int32_t kOsInvalidParameter = 87;
inline constexpr int32_t kOsDiskFull = 112;
inline constexpr int32_t kOsInvalidName = 123;
inline constexpr int32_t kOsNameTooLong = 206;
inline constexpr int32_t kOsFileTooLarge = 223;  // larger than a signed 32-bit size
inline constexpr int32_t kOsFileChanged = 1006;  // a volume altered since the table was loaded
inline constexpr int32_t kOsIoDevice = 1117;
inline constexpr int32_t kOsCantResolveName = 1921;

}  // namespace xolt

#endif  // XOLT_PLATFORM_OS_ERRORS_H_
