// The Win32 file calls that tests make themselves, to hold a file open as
// another program would or to make files with bits the platform interface
// has no call for. Declared by hand, so that <windows.h> stays inside the
// platform layer.
#ifndef XOLT_TESTS_SUPPORT_WIN32_FILE_CALLS_H_
#define XOLT_TESTS_SUPPORT_WIN32_FILE_CALLS_H_

#if defined(_WIN32)
extern "C" {
__declspec(dllimport) void* __stdcall CreateFileA(const char* name, unsigned long access,
                                                  unsigned long share, void* security,
                                                  unsigned long disposition,
                                                  unsigned long attributes, void* model);
__declspec(dllimport) int __stdcall CloseHandle(void* handle);
__declspec(dllimport) unsigned long __stdcall GetLastError();
}
#endif

#endif  // XOLT_TESTS_SUPPORT_WIN32_FILE_CALLS_H_
