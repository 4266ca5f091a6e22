// The 21 exports: a thin C shell over one Library. Each turns a null string
// into the empty text, calls one operation and returns its result unchanged.
// No exception crosses an export: the modules don't throw.
#include "xolt32g.h"

#include <string_view>

#include "interface/library.h"
#include "platform/platform.h"

namespace {

xolt::Library* g_library = nullptr;  // built by the load hook, deleted by the unload hook

// Has to run before the first export is called, because Files and Fsm dereference the pointer
// without testing it.
void LoadLibraryState() { g_library = new xolt::Library(xolt::MakeHostPlatform()); }

void UnloadLibraryState() {
  delete g_library;
  // With the pointer back at null, a repeated unload deletes nothing.
  g_library = nullptr;
}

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

}  // namespace

#if defined(_WIN32)
// Declared by hand so that <windows.h> stays inside the platform layer.
extern "C" int __stdcall DllMain(void*, unsigned long reason, void*) {
  // The loader also calls in with the thread reasons 2 and 3, which match neither test and leave
  // the library alone.
  constexpr unsigned long kProcessDetach = 0, kProcessAttach = 1;
  if (reason == kProcessAttach) LoadLibraryState();
  if (reason == kProcessDetach) UnloadLibraryState();
  // A nonzero result on process attach tells the loader that the load succeeded; zero would make
  // it fail.
  return 1;
}
#else
// GCC and Clang run a constructor function when the shared object is loaded and a destructor
// function when it is unloaded or the process exits normally.
__attribute__((constructor)) static void XoltLoad() { LoadLibraryState(); }
__attribute__((destructor)) static void XoltUnload() { UnloadLibraryState(); }
#endif

extern "C" {

XOLT_EXPORT int32_t XOLT_CALL xol_fopen(const char* path, int32_t mode) {
  return Files().OpenFileHandle(Prefixed(path), xolt::MapOpenMode(mode));
}
XOLT_EXPORT int32_t XOLT_CALL xol_fclose(int32_t handle) { return Files().CloseFileHandle(handle); }
XOLT_EXPORT int32_t XOLT_CALL xol_fread(int32_t handle, void* buffer, int32_t count) {
  return Files().ReadFileHandle(handle, buffer, count);
}
XOLT_EXPORT int32_t XOLT_CALL xol_fseek(int32_t handle, int32_t position) {
  return Files().SeekFileHandle(handle, position);
}
XOLT_EXPORT int32_t XOLT_CALL xol_fseekrel(int32_t handle, int32_t offset) {
  return Files().SeekFileHandleRel(handle, offset);
}
XOLT_EXPORT int32_t XOLT_CALL xol_ftell(int32_t handle) { return Files().TellFileHandle(handle); }
XOLT_EXPORT int32_t XOLT_CALL xol_fexists(const char* path, int32_t mask) {
  return Fsm().FileExists(Prefixed(path), mask);
}
XOLT_EXPORT int32_t XOLT_CALL xol_fdirexists(const char* path, int32_t mask) {
  return Fsm().DirExists(Prefixed(path), mask);
}
// Unlike the paths of xol_fopen or xol_findopen, this one is handed on without the prefix.
XOLT_EXPORT int32_t XOLT_CALL xol_changedir(const char* path) {
  return Fsm().ChangeDir(Text(path));
}
XOLT_EXPORT int32_t XOLT_CALL xol_getdir(char* buffer) { return Fsm().GetDir(buffer); }
XOLT_EXPORT int32_t XOLT_CALL xol_findopen(const char* path, int32_t flags) {
  return Fsm().FindOpen(Prefixed(path), flags);
}
XOLT_EXPORT int32_t XOLT_CALL xol_findnext(int32_t handle, FindEntry* entry) {
  return Fsm().FindNext(handle, entry);
}
XOLT_EXPORT int32_t XOLT_CALL xol_findclose(int32_t handle) { return Fsm().FindClose(handle); }
// The name isn't prefixed: SearchFile compares it with single table names and starts from the
// current directory itself, so a joined path would match nothing.
XOLT_EXPORT int32_t XOLT_CALL xol_searchfile(const char* name, char* buffer) {
  return Fsm().SearchFile(Text(name), buffer);
}
XOLT_EXPORT int32_t XOLT_CALL xol_getlasterror(char* buffer) { return Fsm().GetLastError(buffer); }
// Both count pointers may be null. InitAll fills those given before it checks for volumes, so they
// are written even when the start then fails with no files.
XOLT_EXPORT int32_t XOLT_CALL xol_initall(int32_t discCount, const char* labelPrefix,
                                          int32_t* cdDriveCount, int32_t* discsFound) {
  return Fsm().InitAll(discCount, Text(labelPrefix), cdDriveCount, discsFound);
}
// Frees the table and closes the volume files, but the Library stays until the unload hook, so the
// host can call xol_initall again.
XOLT_EXPORT int32_t XOLT_CALL xol_exitall(void) { return Fsm().ExitAll(); }
XOLT_EXPORT int32_t XOLT_CALL xol_ffilesize(int32_t handle) {
  return Files().FileHandleSize(handle);
}
XOLT_EXPORT int32_t XOLT_CALL GetFileInfo(int32_t handle, FileInfoRecord* info) {
  return Files().GetFileInfo(handle, info);
}
XOLT_EXPORT int32_t XOLT_CALL xol_setOption(int32_t id, int32_t value) {
  return Fsm().SetOption(id, value);
}
XOLT_EXPORT int32_t XOLT_CALL xol_GetOption(int32_t id) { return Fsm().GetOption(id); }

}  // extern "C"
