// The platform of 32-bit Windows: every method is one or two calls of the
// real API in the ANSI code page, with the results the library expects of
// them. MakeHostPlatform() returns this one in the Win32 product.
#ifndef XOLT_PLATFORM_WIN32_PLATFORM_H_
#define XOLT_PLATFORM_WIN32_PLATFORM_H_

#include <memory>

#include "platform/platform.h"

namespace xolt {

std::unique_ptr<Platform> MakeWin32Platform();

}  // namespace xolt

#endif  // XOLT_PLATFORM_WIN32_PLATFORM_H_
