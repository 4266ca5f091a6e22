// pack: builds a volume from a folder with the authoring kit.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "authoring/volume_writer.h"
#include "commands.h"
#include "game_config.h"
#include "lzu_check.h"
#include "pack_codec.h"
#include "tool_util.h"
#include "volume_manifest.h"

namespace xolt::cli {
namespace {

namespace fs = std::filesystem;

// Offsets and sizes in a volume are signed 32-bit values.
constexpr uint64_t kMaxVolumeBytes = 0x7FFFFFFFu;

// Builds one volume file from a host folder. CollectSources walks the folder and turns each file
// name into a catalogue path; RunPack then reads, encodes and adds the files in that order, and
// replaces the output only once the writer has written a complete temporary file. Bad names are
// all reported in one walk, while a read, encoding or size error ends the run at once. With
// --patch the configured volumes must be read before the writer is made, because its constructor
// takes the timestamp.
struct Source {
  std::string host_path;
  std::string library_path;  // upper case, '\' between components, Windows-1252
};

// Normalizes by text alone, so "a/../b" becomes "<current folder>/b" without resolving links. When
// the current folder can't be determined the path comes back unchanged.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

// Binary mode keeps line ends as they are on disk. An empty file is a success with empty bytes.
bool ReadHostFile(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Collects the files below root in name order. false after a message when a
// name can't be stored.
bool CollectSources(const std::string& root, const std::string& skip, std::vector<Source>* out) {
  std::map<std::string, std::string> seen;  // library path -> host path
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) {
    std::fprintf(stderr, "xolt: can't read %s: %s\n", root.c_str(), ec.message().c_str());
    return false;
  }
  bool ok = true;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) {
      std::fprintf(stderr, "xolt: can't read below %s: %s\n", root.c_str(), ec.message().c_str());
      return false;
    }
    const fs::directory_entry& entry = *it;
    const std::string host = entry.path().string();
    if (entry.is_symlink(ec)) {
      // A link may point anywhere; a volume built from a folder holds what
      // is in the folder.
      std::fprintf(stderr, "xolt: skipped the link %s\n", host.c_str());
      if (entry.is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    // Directories get no entry of their own, so an empty one leaves no trace in the volume.
    // Devices, sockets and pipes are passed over silently.
    if (entry.is_directory(ec) || !entry.is_regular_file(ec)) continue;
    // The output may lie inside the source folder; without this test an earlier volume would be
    // packed into the new one. Both sides come from Absolute, so the plain text comparison works.
    if (Absolute(host) == skip) continue;
    const std::string relative = fs::relative(entry.path(), root, ec).generic_string();
    std::string library;
    std::string part;
    // Converts one path component, checks it and appends it to library. A refused component clears
    // ok and is not appended, so library must not be used once ok is false.
    auto add_part = [&](const std::string& name) {
      const std::optional<std::string> ansi = Utf8ToCp1252(name);
      if (!ansi) {
        std::fprintf(stderr, "xolt: %s: the name %s has characters a volume can't hold\n",
                     host.c_str(), name.c_str());
        ok = false;
        return;
      }
      std::string upper = *ansi;
      for (char& ch : upper) {
        auto b = static_cast<unsigned char>(ch);
        // Windows-1252 keeps these lower case letters 0x20 above their capitals: 0xE9 (é) becomes
        // 0xC9 (É). 0xF7 is the division sign, and subtracting would turn it into the
        // multiplication sign 0xD7. Letters outside these ranges, such as 0xFF (ÿ), stay as they
        // are.
        if ((b >= 'a' && b <= 'z') || (b >= 0xE0 && b <= 0xFE && b != 0xF7)) {
          ch = static_cast<char>(b - 0x20);
        }
      }
      // A backslash inside a name would read as a separator in the library path and split one
      // component into two.
      if (std::any_of(upper.begin(), upper.end(),
                      [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20; })) {
        std::fprintf(stderr, "xolt: %s: the name %s holds a backslash or a control character\n",
                     host.c_str(), Shown(name).c_str());
        ok = false;
        return;
      }
      // The limit holds for each component, not the whole path, and counts Windows-1252 bytes: 64
      // letters é take 128 bytes in UTF-8 but just fit here.
      if (upper.size() > xolt::kCatalogNameSize) {
        std::fprintf(stderr, "xolt: %s: the name %s is longer than 64 bytes\n", host.c_str(),
                     name.c_str());
        ok = false;
        return;
      }
      if (!upper.empty() && upper.back() == ' ') {
        std::fprintf(stderr, "xolt: %s: a name can't end in a blank\n", host.c_str());
        ok = false;
        return;
      }
      library += (library.empty() ? "" : "\\") + upper;
    };
    for (char ch : relative) {
      if (ch == '/') {
        add_part(part);
        part.clear();
      } else {
        part += ch;
      }
    }
    // The last component has no '/' after it, so the loop leaves it in part.
    add_part(part);
    // ok is never set back to true, so after one bad name the walk goes on only to report other
    // bad names and collects nothing more.
    if (!ok) continue;
    // Host names that differ only in case meet here: a.txt and A.TXT both become A.TXT. emplace
    // keeps the first, whose host path the message needs.
    auto [where, inserted] = seen.emplace(library, host);
    if (!inserted) {
      std::fprintf(stderr, "xolt: %s and %s both become %s in upper case\n", where->second.c_str(),
                   host.c_str(), Cp1252ToUtf8(library).c_str());
      ok = false;
      continue;
    }
    out->push_back({host, library});
  }
  // Directory iteration has no defined order; sorting makes the order of files in the volume
  // repeatable. Paths are unique by now, so there are no ties.
  std::sort(out->begin(), out->end(),
            [](const Source& a, const Source& b) { return a.library_path < b.library_path; });
  return ok;
}

}  // namespace

int RunPack(const PackOptions& options) {
  // Both paths are fixed before EnterFolder, so a later change of the working directory can't
  // redirect them.
  const std::string source = Absolute(options.source_dir);
  const std::string out = Absolute(options.out);
  std::vector<Source> sources;
  if (!CollectSources(source, out, &sources)) return kExitProblem;

  // Our choice: without --timestamp a volume is stamped with the DOS date and
  // time of its making, so a volume packed later wins over an older one.
  int32_t timestamp =
      options.has_timestamp ? options.timestamp : static_cast<int32_t>(DosTimeNow());
  Session session;
  if (options.patch) {
    if (!EnterFolder(options.mount.folder)) return kExitProblem;
    const GameConfig config = ReadGameConfig();
    // Held in 64 bits so that newest + 1 below can't overflow before the check against INT32_MAX.
    int64_t newest = INT32_MIN;
    for (const ConfiguredVolume& v : config.volumes)
      newest = std::max<int64_t>(newest, v.timestamp);
    if (config.volumes.empty()) {
      std::fprintf(stderr, "xolt: --patch: XOLT.CFG in %s lists no volume\n",
                   options.mount.folder.c_str());
      return kExitProblem;
    }
    if (newest == INT32_MAX) {
      std::fprintf(stderr, "xolt: --patch: a volume has the greatest Timestamp there is\n");
      return kExitProblem;
    }
    // One above the newest configured volume, so 200 gives 201. This replaces a value given with
    // --timestamp.
    timestamp = static_cast<int32_t>(newest + 1);
    if (options.changed_only && !session.Mount(options.mount)) return kExitProblem;
  }

  authoring::VolumeWriter writer(timestamp);
  uint64_t total = 0;
  int stored_files = 0, packed_files = 0, unchanged = 0;
  bool failed = false;
  {
    Progress progress("pack", sources.size());
    for (const Source& s : sources) {
      progress.Advance(0, s.library_path);
      std::string bytes;
      if (!ReadHostFile(s.host_path, &bytes)) {
        std::fprintf(stderr, "xolt: can't read %s\n", s.host_path.c_str());
        failed = true;
        break;
      }
      if (options.changed_only) {
        std::string served;
        // Compares the source bytes before encoding. A negative result or different contents means
        // the file is packed.
        if (session.ReadWhole(s.library_path, FOPEN_VOLUMES, &served) >= 0 && served == bytes) {
          ++unchanged;
          progress.Advance(1, s.library_path);
          continue;
        }
      }
      std::string error;
      std::optional<std::string> stored = EncodeForVolume(bytes, options.compress, &error);
      if (!stored) {
        std::fprintf(stderr, "xolt: %s: %s\n", s.host_path.c_str(), error.c_str());
        failed = true;
        break;
      }
      // Judged by the stored bytes rather than by options.compress, so the summary counts what
      // really went into the volume.
      const bool packed = stored->size() >= 16 && stored->compare(0, 4, "#LZU") == 0;
      (packed ? packed_files : stored_files)++;
      total += stored->size();
      if (total > kMaxVolumeBytes) {
        std::fprintf(stderr, "xolt: the volume would be larger than 2 GiB\n");
        failed = true;
        break;
      }
      // stored is moved from here, so its size and prefix have to be read above.
      writer.AddFile(s.library_path, std::move(*stored));
      progress.Advance(1, s.library_path);
    }
  }
  if (failed) return kExitProblem;
  // An empty source file still counts as stored, so a folder holding just one such file does give
  // a volume.
  if (stored_files + packed_files == 0) {
    std::fprintf(stderr, "xolt: nothing to pack%s\n",
                 options.changed_only ? ": every file is served unchanged already" : "");
    return kExitProblem;
  }
  // The temporary file sits beside the target, so rename stays within one file system and replaces
  // an older volume in one step.
  const std::string temp = out + ".xolt-tmp";
  if (!writer.WriteTo(temp) || rename(temp.c_str(), out.c_str()) != 0) {
    std::fprintf(stderr, "xolt: can't write %s%s%s\n", out.c_str(),
                 writer.LastError().empty() ? "" : ": ", writer.LastError().c_str());
    unlink(temp.c_str());
    return kExitProblem;
  }
  // The manifest is made from the finished file. If it fails the status is a problem, but the new
  // volume stays in place.
  if (options.manifest && !WriteManifestFor(out)) return kExitProblem;
  std::fprintf(stderr, "packed %d file%s (%d LZU, %d stored) into %s, Timestamp %d",
               stored_files + packed_files, stored_files + packed_files == 1 ? "" : "s",
               packed_files, stored_files, options.out.c_str(), timestamp);
  if (options.changed_only) std::fprintf(stderr, "; %d unchanged left out", unchanged);
  std::fprintf(stderr, "\n");
  return kExitOk;
}

}  // namespace xolt::cli
