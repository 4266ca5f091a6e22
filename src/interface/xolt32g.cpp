// The 21 exports: a thin C shell over one Library. Each turns a null string
// into the empty text, calls one operation and returns its result unchanged.
// No exception crosses an export: the operations turn an allocation that
// fails into their own failure result, and the guard around each call is
// the last line of defence for anything that still escapes.
#include "xolt32g.h"

#include <cstring>
#include <string_view>

#include "fileio/error_state.h"
#include "interface/library.h"
#include "platform/os_errors.h"
#include "platform/platform.h"

namespace {

xolt::Library* g_library = nullptr;  // built by the load hook, deleted by the unload hook

#if defined(XOLT_EXPORTS_IN_PROGRAM)
// In a program that carries the exports, the library is the one the program
// lends (LendLibraryToExports); a call without one fails as a call does
// while the library can't be built.
bool LoadLibraryState() noexcept { return g_library != nullptr; }
#else
// Our choice: a load that can't get the memory for the library's state
// leaves the library unbuilt instead of failing the host's load (which a
// shared object's constructor can't do anyway). Every export then tries to
// build it again first, and answers its failure result while that fails.
bool LoadLibraryState() noexcept {
  try {
    g_library = new xolt::Library(xolt::MakeHostPlatform());
  } catch (...) {
    g_library = nullptr;
  }
  return g_library != nullptr;
}

void UnloadLibraryState() {
  delete g_library;
  g_library = nullptr;
}
#endif

// Building a string_view from a null pointer is undefined, hence the test. The view points at the
// host's own bytes, so it is good only while the host's string lives.
std::string_view Text(const char* s) { return s ? std::string_view(s) : std::string_view(); }

xolt::FileIO& Files() { return g_library->Files(); }
xolt::xolt_fsm& Fsm() { return g_library->Fsm(); }
// A null path becomes the empty text and is then prefixed like any other. Each export prefixes a
// single path and uses it up within the call, so one joined text is enough.
[[gnu::always_inline]] inline std::string_view Prefixed(const char* path) {
  return Fsm().PrefixPath(Text(path));
}

// Runs call and returns its result; when the library can't be built, or
// anything is thrown all the same, returns what failed() gives instead.
// failed() runs only with the library built, or null when it is not.
template <typename Call, typename Failed>
[[gnu::always_inline]] inline int32_t Guarded(Call&& call, Failed&& failed) noexcept {
  if (!g_library && !LoadLibraryState()) [[unlikely]]
    return failed(nullptr);
  try {
    return call();
  } catch (...) {
    return failed(g_library);
  }
}

// The failure of an export that reports one: error 16 with the export's
// name, the message table's text for want of memory.
auto OutOfMemoryIn(const char* function) {
  return [function](xolt::Library* library) {
    if (!library) return -int32_t{xolt::kErrOutOfMemory};
    return library->Files().Errors().ReportError(xolt::kErrOutOfMemory, {function});
  };
}
// The failure of an export that never reports: this value.
auto Answer(int32_t value) {
  return [value](xolt::Library*) { return value; };
}

}  // namespace

#if defined(XOLT_EXPORTS_IN_PROGRAM)
namespace xolt {
// A program that carries the exports inside itself (the xolt tool) builds its
// Library on a platform of its own and lends it here for as long as it calls
// them; null takes it back. No load hook runs: a program has no load.
void LendLibraryToExports(Library* library) { g_library = library; }
}  // namespace xolt
#elif defined(_WIN32)
// Declared by hand so that <windows.h> stays inside the platform layer.
extern "C" int __stdcall DllMain(void*, unsigned long reason, void*) {
  constexpr unsigned long kProcessDetach = 0, kProcessAttach = 1;
  if (reason == kProcessAttach) LoadLibraryState();
  if (reason == kProcessDetach) UnloadLibraryState();
  return 1;
}
#else
__attribute__((constructor)) static void XoltLoad() { LoadLibraryState(); }
__attribute__((destructor)) static void XoltUnload() { UnloadLibraryState(); }
#endif

extern "C" {

XOLT_EXPORT int32_t XOLT_CALL xol_fopen(const char* path, int32_t mode) {
  return Guarded([&] { return Files().OpenFileHandle(Prefixed(path), xolt::MapOpenMode(mode)); },
                 [&](xolt::Library* library) {
                   // As an open that can't get a buffer: error 2 with code 8.
                   if (!library) return -int32_t{xolt::kErrFileNotFound};
                   return library->Files().Errors().ReportError(
                       xolt::kErrFileNotFound, {Text(path), xolt::kOsNotEnoughMemory});
                 });
}
XOLT_EXPORT int32_t XOLT_CALL xol_fclose(int32_t handle) {
  return Guarded([&] { return Files().CloseFileHandle(handle); }, OutOfMemoryIn("xol_fclose"));
}
XOLT_EXPORT int32_t XOLT_CALL xol_fread(int32_t handle, void* buffer, int32_t count) {
  return Guarded([&] { return Files().ReadFileHandle(handle, buffer, count); },
                 OutOfMemoryIn("xol_fread"));
}
XOLT_EXPORT int32_t XOLT_CALL xol_fseek(int32_t handle, int32_t position) {
  return Guarded([&] { return Files().SeekFileHandle(handle, position); },
                 OutOfMemoryIn("xol_fseek"));
}
XOLT_EXPORT int32_t XOLT_CALL xol_fseekrel(int32_t handle, int32_t offset) {
  return Guarded([&] { return Files().SeekFileHandleRel(handle, offset); },
                 OutOfMemoryIn("xol_fseekrel"));
}
XOLT_EXPORT int32_t XOLT_CALL xol_ftell(int32_t handle) {
  return Guarded([&] { return Files().TellFileHandle(handle); }, OutOfMemoryIn("xol_ftell"));
}
// An existence test never fails; one that can't even form its path has seen
// nothing. Its call is inlined into the guard, as the test is the host's
// most frequent call and costs little more than its lookup.
XOLT_EXPORT int32_t XOLT_CALL xol_fexists(const char* path, int32_t mask) {
  return Guarded(
      [&]() __attribute__((always_inline)) { return Fsm().FileExists(Prefixed(path), mask); },
      Answer(0));
}
XOLT_EXPORT int32_t XOLT_CALL xol_fdirexists(const char* path, int32_t mask) {
  return Guarded(
      [&]() __attribute__((always_inline)) { return Fsm().DirExists(Prefixed(path), mask); },
      Answer(0));
}
XOLT_EXPORT int32_t XOLT_CALL xol_changedir(const char* path) {
  return Guarded([&] { return Fsm().ChangeDir(Text(path)); }, OutOfMemoryIn("xol_changedir"));
}
XOLT_EXPORT int32_t XOLT_CALL xol_getdir(char* buffer) {
  return Guarded([&] { return Fsm().GetDir(buffer); },
                 [&](xolt::Library*) {
                   // The root, as after a load: the directory is never changed
                   // while the library is unbuilt.
                   if (buffer) std::memcpy(buffer, "\\", 2);
                   return 1;
                 });
}
XOLT_EXPORT int32_t XOLT_CALL xol_findopen(const char* path, int32_t flags) {
  return Guarded([&] { return Fsm().FindOpen(Prefixed(path), flags); },
                 OutOfMemoryIn("xol_findopen"));
}
XOLT_EXPORT int32_t XOLT_CALL xol_findnext(int32_t handle, FindEntry* entry) {
  return Guarded([&] { return Fsm().FindNext(handle, entry); }, OutOfMemoryIn("xol_findnext"));
}
XOLT_EXPORT int32_t XOLT_CALL xol_findclose(int32_t handle) {
  return Guarded([&] { return Fsm().FindClose(handle); }, OutOfMemoryIn("xol_findclose"));
}
XOLT_EXPORT int32_t XOLT_CALL xol_searchfile(const char* name, char* buffer) {
  return Guarded([&] { return Fsm().SearchFile(Text(name), buffer); },
                 [&](xolt::Library* library) {
                   if (buffer) buffer[0] = '\0';
                   return OutOfMemoryIn("xol_searchfile")(library);
                 });
}
XOLT_EXPORT int32_t XOLT_CALL xol_getlasterror(char* buffer) {
  return Guarded([&] { return Fsm().GetLastError(buffer); },
                 [&](xolt::Library*) {
                   if (buffer) buffer[0] = buffer[1] = '\0';  // the empty text
                   return 0;
                 });
}
XOLT_EXPORT int32_t XOLT_CALL xol_initall(int32_t discCount, const char* labelPrefix,
                                          int32_t* cdDriveCount, int32_t* discsFound) {
  return Guarded(
      [&] { return Fsm().InitAll(discCount, Text(labelPrefix), cdDriveCount, discsFound); },
      [&](xolt::Library* library) {
        // Both counts are always written; a start that fails leaves the
        // library stopped.
        if (cdDriveCount) *cdDriveCount = 0;
        if (discsFound) *discsFound = 0;
        if (!library) return -int32_t{xolt::kErrCantStart};
        library->Fsm().ExitAll();
        return library->Files().Errors().ReportError(xolt::kErrCantStart,
                                                     {xolt::kReasonOutOfMemory});
      });
}
XOLT_EXPORT int32_t XOLT_CALL xol_exitall(void) {
  return Guarded([&] { return Fsm().ExitAll(); }, Answer(0));
}
XOLT_EXPORT int32_t XOLT_CALL xol_ffilesize(int32_t handle) {
  return Guarded([&] { return Files().FileHandleSize(handle); }, OutOfMemoryIn("xol_ffilesize"));
}
XOLT_EXPORT int32_t XOLT_CALL GetFileInfo(int32_t handle, FileInfoRecord* info) {
  return Guarded([&] { return Files().GetFileInfo(handle, info); }, OutOfMemoryIn("GetFileInfo"));
}
XOLT_EXPORT int32_t XOLT_CALL xol_setOption(int32_t id, int32_t value) {
  return Guarded([&] { return Fsm().SetOption(id, value); }, OutOfMemoryIn("xol_setoption"));
}
XOLT_EXPORT int32_t XOLT_CALL xol_GetOption(int32_t id) {
  return Guarded([&] { return Fsm().GetOption(id); }, OutOfMemoryIn("xol_getoption"));
}

}  // extern "C"
