// What pack takes from a folder: the files below it with the names a volume
// stores for them, their sizes from the file system, every name that can't
// be stored or that two files would share, all found before a byte is read.
#ifndef XOLT_TOOLS_XOLT_PACK_PACK_SOURCES_H_
#define XOLT_TOOLS_XOLT_PACK_PACK_SOURCES_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xolt::cli {

struct Source {
  std::string host_path;
  std::string library_path;  // upper case, '\' between components, Windows-1252
  uint64_t size = 0;         // as the file system reports it before reading
  dev_t device = 0;
  ino_t inode = 0;
};

// An absolute, lexically normal form of a host path (the path itself when
// that fails).
std::string Absolute(const std::string& path);

// Opens a file to read only if it is still a regular file: one replaced by
// a FIFO since it was listed would otherwise block the open for ever. -1
// (errno set; EINVAL for a file that is no longer regular) on failure.
int OpenRegular(const std::string& path);
// "can't read PATH: why", after OpenRegular or a read failed with errno.
std::string CantRead(const std::string& path);

// Reads up to size bytes at offset, as many as there are; the count read, or
// -1 with errno set.
ssize_t ReadAt(int fd, char* buffer, size_t size, uint64_t offset);

// Collects the regular files below root (an absolute, normal path: see
// Absolute) in library-path order, leaving out links, the file at skip (such
// a path too: the volume being written) and
// whatever an exclude pattern matches. A pattern without '/' is matched
// against every component's name (a folder it matches is left out whole);
// one with '/' against the path relative to root. Patterns take the shell's
// wildcards. false, after a message for each problem, when a name can't be
// stored or two files become one name in upper case.
bool CollectSources(const std::string& root, const std::string& skip,
                    const std::vector<std::string>& excludes, std::vector<Source>* out);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_PACK_PACK_SOURCES_H_
