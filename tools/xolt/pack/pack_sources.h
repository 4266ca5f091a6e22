// What pack takes from a folder: the files below it with the names a volume
// stores for them, their sizes from the file system, every name that can't
// be stored or that two files would share, all found before a byte is read.
#ifndef XOLT_TOOLS_XOLT_PACK_PACK_SOURCES_H_
#define XOLT_TOOLS_XOLT_PACK_PACK_SOURCES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/host_file.h"

namespace xolt::cli {

struct Source {
  std::string host_path;
  std::string library_path;              // upper case, '\' between components, Windows-1252
  uint64_t size = 0;                     // as the file system reports it before reading
  std::optional<HostIdentity> identity;  // nullopt where the system tells none
};

// An absolute, lexically normal form of a host path (the path itself when
// that fails).
std::string Absolute(const std::string& path);

// "can't read PATH: why", after OpenRegular (core/host_file.h) or a read
// failed with errno.
std::string CantRead(const std::string& path);

// The longest path a game can open in a volume: the library's opens and
// existence tests look up a path from the root (components joined by '\\',
// no leading one, Windows-1252 bytes) only when it holds at most 255
// characters, and a component only when it holds at most 64
// (kCatalogNameSize).
inline constexpr size_t kMaxLibraryPath = 255;

// Collects the regular files below root (an absolute, normal path: see
// Absolute) in library-path order, leaving out links and special files
// (FIFOs, sockets, devices; each named on standard error), the file at skip
// (such a path too: the volume being written) and whatever an exclude
// pattern matches. A pattern without '/' is matched against every
// component's name (a folder it matches is left out whole); one with '/'
// against the path relative to root. Patterns take the shell's wildcards.
// false, after a message for each problem, when a folder or a file can't be
// read, a name can't be stored, a path is longer than kMaxLibraryPath, or two
// files become one name in upper case.
bool CollectSources(const std::string& root, const std::string& skip,
                    const std::vector<std::string>& excludes, std::vector<Source>* out);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_PACK_PACK_SOURCES_H_
