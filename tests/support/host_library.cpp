#include "support/host_library.h"

#if defined(_WIN32)
#include <cstdint>
// Declared by hand, as the library's own entry point is, so that <windows.h>
// stays inside the platform layer.
extern "C" {
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) unsigned long __stdcall GetLastError();
}
#else
#include <dlfcn.h>
#endif

namespace xolt::test {

#if defined(_WIN32)

HostLibrary::HostLibrary(const std::string& path) {
  handle_ = LoadLibraryA(path.c_str());
  if (!handle_)
    error_ = "LoadLibraryA(" + path + ") failed, error " + std::to_string(GetLastError());
}

HostLibrary::~HostLibrary() {
  if (handle_) FreeLibrary(handle_);
}

void* HostLibrary::Find(const char* name) const {
  return handle_ ? GetProcAddress(handle_, name) : nullptr;
}

void* HostLibrary::FindOrdinal(int ordinal) const {
  // MAKEINTRESOURCEA: an ordinal travels as a "name" below 0x10000.
  if (!handle_ || ordinal <= 0 || ordinal > 0xFFFF) return nullptr;
  return GetProcAddress(handle_, reinterpret_cast<const char*>(static_cast<uintptr_t>(ordinal)));
}

std::string HostLibrary::ProductPath() {
  std::string path = XOLT_SHARED_LIBRARY;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  // Built on the Unix side of Wine: its root is drive Z:.
  if (!path.empty() && path[0] == '\\') path = "Z:" + path;
  return path;
}

#else

HostLibrary::HostLibrary(const std::string& path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = why ? why : "dlopen failed";
  }
}

HostLibrary::~HostLibrary() {
  if (handle_) dlclose(handle_);
}

void* HostLibrary::Find(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

void* HostLibrary::FindOrdinal(int) const { return nullptr; }

std::string HostLibrary::ProductPath() { return XOLT_SHARED_LIBRARY; }

#endif

}  // namespace xolt::test
