// A minimal Win32 host: loads Xolt32g.dll as a game does, finds each export
// by name and by ordinal, checks that both lead to the same function, and
// makes a few calls through the pointers. Prints one result line and exits
// 0 only when everything held.
//
// Usage: win32_host [path\to\Xolt32g.dll]   (default: Xolt32g.dll)
// A path beginning with "/" is a Unix path seen from Wine and gets its "Z:".
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "support/export_table.h"
#include "xolt32g.h"

namespace {

using xolt::test::ExportName;
using xolt::test::kExports;

int g_failures = 0;

void Fail(const std::string& what) {
  std::printf("win32_host: FAIL: %s\n", what.c_str());
  ++g_failures;
}

template <typename Function>
Function* Find(HMODULE module, const char* name) {
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "Xolt32g.dll";
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }

  const HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    std::printf("win32_host: FAIL: LoadLibraryA(%s) failed, error %lu\n", path.c_str(),
                GetLastError());
    return 1;
  }

  for (const ExportName& e : kExports) {
    const FARPROC by_name = GetProcAddress(module, e.name);
    const FARPROC by_ordinal = GetProcAddress(module, MAKEINTRESOURCEA(e.ordinal));
    if (by_name == nullptr) Fail(std::string("no export named ") + e.name);
    if (by_ordinal == nullptr) Fail("no export at ordinal " + std::to_string(e.ordinal));
    if (by_name != by_ordinal) {
      Fail(std::string(e.name) + " is not at ordinal " + std::to_string(e.ordinal));
    }
  }
  if (GetProcAddress(module, MAKEINTRESOURCEA(22)) != nullptr) Fail("an export at ordinal 22");

  if (g_failures == 0) {
    const auto get_option = Find<decltype(xol_GetOption)>(module, "xol_GetOption");
    const auto set_option = Find<decltype(xol_setOption)>(module, "xol_setOption");
    const auto get_last_error = Find<decltype(xol_getlasterror)>(module, "xol_getlasterror");
    const auto get_dir = Find<decltype(xol_getdir)>(module, "xol_getdir");

    if (get_option(OPTION_MAXFILES) != 10) Fail("xol_GetOption(0) is not 10");
    if (get_option(OPTION_WHOLEFILELIMIT) != 593920) Fail("xol_GetOption(1) is not 593920");
    if (set_option(7, 1) != -17) Fail("xol_setOption(7, 1) is not -17");
    char text[300];
    std::memset(text, 0x7F, sizeof text);
    if (get_last_error(text) != 0) Fail("xol_getlasterror did not return 0");
    const char* want = "Err: -17: Option ID invalid in function \"xol_setoption\"";
    if (std::strcmp(text, want) != 0 || text[std::strlen(want) + 1] != '\0') {
      Fail(std::string("xol_getlasterror wrote \"") + text + "\"");
    }
    char dir[300];
    std::memset(dir, 0x7F, sizeof dir);
    if (get_dir(dir) != 1 || std::strcmp(dir, "\\") != 0) Fail("xol_getdir at the root");
  }

  FreeLibrary(module);
  if (g_failures != 0) {
    std::printf("win32_host: %d check(s) failed for %s\n", g_failures, path.c_str());
    return 1;
  }
  std::printf("win32_host: OK: %s exports all 21 functions by name and ordinal; calls work\n",
              path.c_str());
  return 0;
}
