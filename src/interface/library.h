// Everything that lives from load to unload, built on one platform. Members
// are declared in start-up order; C++ releases them in reverse, which is the
// order unload needs.
#ifndef XOLT_INTERFACE_LIBRARY_H_
#define XOLT_INTERFACE_LIBRARY_H_

#include <memory>
#include <utility>

#include "catalogue/xoltcore.h"
#include "fileio/file_io.h"
#include "interface/xolt_fsm.h"
#include "platform/platform.h"

namespace xolt {

class Library {
 public:
  // On a platform the caller keeps alive for the library's life: a test's fake.
  explicit Library(Platform& platform)
      : files_(platform, catalogue_), catalogue_(platform), fsm_(platform, files_, catalogue_) {}
  // On a platform of its own, released after everything built on it: the
  // product's load hook hands over the host's platform.
  explicit Library(std::unique_ptr<Platform> platform) : Library(*platform) {
    owned_platform_ = std::move(platform);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  FileIO& Files() { return files_; }
  XOLTCORE& Catalogue() { return catalogue_; }
  xolt_fsm& Fsm() { return fsm_; }

 private:
  std::unique_ptr<Platform> owned_platform_;  // null when the caller keeps it
  FileIO files_;                              // file table and options first,
  XOLTCORE catalogue_;                        // then the CD drives,
  xolt_fsm fsm_;                              // then the interface's own state.
};

}  // namespace xolt

#endif  // XOLT_INTERFACE_LIBRARY_H_
