// A shared library loaded the way a host program loads it: dlopen on POSIX,
// LoadLibraryA on Windows. Destroying the object unloads the library, so the
// next load starts from the library's load-time state.
#ifndef XOLT_TESTS_SUPPORT_HOST_LIBRARY_H_
#define XOLT_TESTS_SUPPORT_HOST_LIBRARY_H_

#include <string>

namespace xolt::test {

class HostLibrary {
 public:
  // The path as the host system spells it; check loaded() afterwards.
  explicit HostLibrary(const std::string& path);
  ~HostLibrary();
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }  // why the load failed

  // The export of that name, or nullptr.
  void* Find(const char* name) const;
  // The export of that ordinal, or nullptr. Only Windows numbers its
  // exports; elsewhere this is always nullptr.
  void* FindOrdinal(int ordinal) const;

  template <typename Function>
  Function* Get(const char* name) const {
    return reinterpret_cast<Function*>(Find(name));
  }

  // The product built beside the tests (XOLT_SHARED_LIBRARY), spelled for
  // the loader of this system: a Unix path seen from Wine gets its "Z:".
  static std::string ProductPath();

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace xolt::test

// The export `name` of a HostLibrary, typed as <xolt32g.h> declares it, so
// that a call through it uses the declared arguments and calling convention.
#define XOLT_HOST_EXPORT(library, name) ((library).Get<decltype(name)>(#name))

#endif  // XOLT_TESTS_SUPPORT_HOST_LIBRARY_H_
