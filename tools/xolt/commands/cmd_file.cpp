// cat and stat: one file's bytes, and where it comes from and why.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "commands/commands.h"
#include "core/game_config.h"
#include "core/tool_util.h"

namespace xolt::cli {
namespace {

// Finds a file by a path of names compared without regard to ASCII case;
// *stored receives the path as the volume spells it.
const authoring::VolumeEntry* FindNoCase(const std::vector<authoring::VolumeEntry>& group,
                                         std::string_view path, std::string* stored) {
  // Each call peels off one name. For "DATA\A.TXT" the first level looks for a directory DATA,
  // then calls itself with "A.TXT", which has no backslash left and so must name a file.
  const size_t bs = path.find('\\');
  const std::string part = UpperAnsi(std::string(path.substr(0, bs)));
  const bool last = bs == std::string_view::npos;
  for (const authoring::VolumeEntry& e : group) {
    // The second test drops the wrong kind of entry: a directory when this is the last name, a
    // file when more names follow.
    if (UpperAnsi(e.name) != part || e.is_dir == last) continue;
    if (last) {
      *stored += e.name;
      return &e;
    }
    // The spelling is built in a copy, so a branch that leads nowhere leaves *stored as it was and
    // the loop can go on to a sibling whose name differs only in case.
    std::string deeper = *stored + e.name + "\\";
    if (const auto* found = FindNoCase(e.children, path.substr(bs + 1), &deeper)) {
      *stored = deeper;
      return found;
    }
  }
  return nullptr;
}

// One place that has the path, either a volume or the disk. A disk holder keeps index -1, a null
// volume and offset 0, so is_disk must be tested before volume is followed.
struct Holder {
  bool is_disk = false;
  int index = -1;  // volume index
  const ConfiguredVolume* volume = nullptr;
  std::string where;  // host path (disk) or stored name (volume)
  uint32_t offset = 0;
  uint32_t stored_size = 0;
  bool winner = false;
  // Why this holder was not the one opened. It stays empty for the winner, and for every holder
  // when no winner was determined.
  std::string note;
};

std::string VolumeLabel(const ConfiguredVolume& v) {
  const size_t slash = v.host_path.rfind('/');
  return slash == std::string::npos ? v.host_path : v.host_path.substr(slash + 1);
}

// Bit k of media stands for disc k + 1, except bit 7, which is skipped. A value of 5 has bits 0
// and 2 set and gives "disc 1,3"; 128 has only the skipped bit and gives the "no disc" text with
// the number.
std::string DiscText(int32_t media) {
  std::string discs;
  for (int k = 0; k < 16; ++k) {
    if (k == 7) continue;
    if (media >> k & 1) discs += (discs.empty() ? "" : ",") + std::to_string(k + 1);
  }
  return discs.empty() ? "no disc (media value " + std::to_string(media) + ")" : "disc " + discs;
}

}  // namespace

// Copies the file to standard output in pieces of up to 65536 bytes, so its size doesn't matter to
// memory. Once the file is open, every way out of the loop passes through the Close and the flush
// below, with status carrying the result.
int RunCat(const CatOptions& options) {
  Session session;
  if (!session.Mount(options.mount)) return kExitProblem;
  const std::string path = ToLibraryPath(options.path);
  int32_t mode = FOPEN_VOLUMES;
  if (options.disk) mode |= FOPEN_DISK;
  if (options.raw) mode |= FOPEN_RAW;
  const int32_t handle = session.Open(path, mode);
  if (handle < 0) {
    // Taken before DirExists is asked, so the message is about the failed open and not about the
    // directory check.
    const LibraryError error = TakeLibraryError();
    // The library finds no file of a directory's name; a user is told what
    // it is instead.
    const bool is_dir =
        !path.empty() && session.DirExists("\\" + path, EXISTS_VOLUME | EXISTS_DISK) != 0;
    TakeLibraryError();
    PrintError(options.path, is_dir ? "Is a directory" : UserWords(error), error.text);
    return kExitProblem;
  }
  constexpr int32_t kChunk = 1 << 16;
  std::unique_ptr<char[]> chunk(new (std::nothrow) char[kChunk]);
  int status = kExitOk;
  for (;;) {
    // Tested inside the loop so that a failed allocation leaves by the same break as the other
    // failures and the handle is still closed.
    if (!chunk) {
      status = kExitProblem;
      break;
    }
    const int32_t got = session.Read(handle, chunk.get(), kChunk);
    if (got < 0) {
      ReportLibraryError(options.path);
      status = kExitProblem;
      break;
    }
    // Zero bytes is the end of the file, and for an empty file it comes on the first read, leaving
    // status at success.
    if (got == 0) break;
    if (std::fwrite(chunk.get(), 1, static_cast<size_t>(got), stdout) != static_cast<size_t>(got)) {
      // EPIPE means the reader of the pipe has gone, as when output is piped to head. That gets no
      // message, but the exit status still reports a problem.
      if (errno != EPIPE) std::fprintf(stderr, "xolt: can't write: %s\n", ErrnoText(errno).c_str());
      status = kExitProblem;
      break;
    }
  }
  session.Close(handle);
  // Output is buffered, so a write error such as a full disk may show only here; without this
  // check a cut-off copy could exit with success.
  if (std::fflush(stdout) != 0) status = kExitProblem;
  return status;
}

// Works from two sides. The library says whether the path opens and from which source, while the
// catalogues and the disk are searched separately for every holder. Matching the source to a
// holder gives the winner, and from the winner the rule and the other holders' notes are worked
// out. A path that isn't found gets near misses instead.
int RunStat(const StatOptions& options) {
  Session session;
  if (!session.Mount(options.mount)) return kExitProblem;
  const GameConfig config = ReadGameConfig();
  const std::string path = FromTerminal(options.path);  // otherwise exactly as a game passes it
  FileFacts facts;
  // A failure here doesn't end the command: the rest of the function goes on to explain it, and
  // facts.error is printed further down.
  const bool found = session.Facts(path, options.mode, &facts, true) >= 0;

  // Every holder of the path: each volume's catalogue, then the disk.
  std::string key = path;
  while (!key.empty() && key[0] == '\\') key.erase(0, 1);
  // Only this key loses its leading backslashes and is upper-cased, so "\data\a.txt" is looked up
  // as "DATA\A.TXT". The path itself stays as typed for the library and the output.
  key = UpperAnsi(key);
  std::vector<Holder> holders;
  std::vector<std::string> misses;
  for (size_t i = 0; i < config.volumes.size(); ++i) {
    const ConfiguredVolume& v = config.volumes[i];
    const authoring::VolumeTree* tree = CatalogueOf(v);
    // A volume with no catalogue to read is passed over, so it appears neither among the holders
    // nor among the near misses.
    if (tree == nullptr) continue;
    std::string stored;
    // The exact lookup comes first. Only when it fails is the tree searched without regard to
    // case, and a hit there is a near miss and not a holder, so it can never be chosen as winner.
    if (const auto* e = authoring::FindEntry(*tree, key)) {
      Holder h;
      h.index = static_cast<int>(i);
      // Points into config.volumes, which is const and outlives the holders, so the pointer stays
      // valid to the end of the function.
      h.volume = &v;
      h.where = key;
      h.offset = e->offset;
      h.stored_size = e->size;
      holders.push_back(h);
    } else if (FindNoCase(tree->root, key, &stored) != nullptr) {
      misses.push_back(VolumeLabel(v) + " holds it as '" + Cp1252ToUtf8(stored) +
                       "', a name no lookup finds, since lookups upper-case the path");
    }
  }
  std::string disk_path;
  {
    std::optional<std::string> on_disk = ResolveNoCase(".", path);
    std::error_code ec;
    // A directory of that name is not a holder. The error_code overload reports failure as false
    // instead of throwing.
    if (on_disk && std::filesystem::is_regular_file(*on_disk, ec)) {
      disk_path = *on_disk;
      if (disk_path.rfind("./", 0) == 0) disk_path.erase(0, 2);
      Holder h;
      h.is_disk = true;
      h.where = disk_path;
      h.stored_size = static_cast<uint32_t>(std::filesystem::file_size(*on_disk, ec));
      holders.push_back(h);
    }
  }

  // Which holder served the open, and the rule that made it win.
  int winner = -1;
  std::string rule;
  if (found) {
    const std::optional<std::string> src = HostPathOf(facts.src_name);
    // Left empty when the source has no host path. The loop then matches nothing, winner stays -1,
    // and no rule is given although the file was found.
    const std::string src_canonical = src ? Canonical(*src) : "";
    for (size_t i = 0; i < holders.size(); ++i) {
      const Holder& h = holders[i];
      const std::string host = h.is_disk ? h.where : h.volume->host_path;
      // A volume is matched by the path of the volume file itself, a disk holder by the path of
      // the file. Both sides are made canonical, so two spellings of one path compare equal.
      if (!src_canonical.empty() && Canonical(host) == src_canonical) {
        winner = static_cast<int>(i);
        break;
      }
    }
  }
  // FOPEN_DISKREQUIRED counts as looking in both places, since it needs a copy on disk as well as
  // one in a volume.
  const bool looks_in_volumes = (options.mode & (FOPEN_VOLUMES | FOPEN_DISKREQUIRED)) != 0;
  const bool looks_on_disk = (options.mode & (FOPEN_DISK | FOPEN_DISKREQUIRED)) != 0;
  // True only when the session found no disc at all; with any disc found, no volume is called
  // absent here.
  auto disc_absent = [&](const Holder& h) {
    return !h.is_disk && !h.volume->on_fixed_storage() && session.discs_found() == 0;
  };
  if (winner >= 0) {
    Holder& w = holders[static_cast<size_t>(winner)];
    w.winner = true;
    if (w.is_disk) {
      // all_absent starts out true and would stay so with no volume among the holders, which is
      // why any_volume is tested first below.
      bool any_volume = false, all_absent = true;
      for (const Holder& h : holders) {
        if (h.is_disk) continue;
        any_volume = true;
        if (!disc_absent(h)) all_absent = false;
      }
      if (!any_volume) {
        rule = "only the disk holds it";
      } else if (!looks_in_volumes) {
        rule =
            "open-mode bits: mode " + std::to_string(options.mode) + " doesn't look in the volumes";
      } else if (all_absent) {
        rule = "disc absent: the volumes that hold it are on a disc in no drive";
      } else {
        rule = "the merged directory does not serve it (is XOLT.DMP stale?)";
      }
    } else {
      // Finds the greatest Timestamp among the other volumes. With a winner at 300 and others at
      // 200 and 250, best_other is 250 and the rule reads "greater Timestamp: 300 over 250".
      int32_t best_other = INT32_MIN;
      bool others = false, tie = false;
      for (const Holder& h : holders) {
        if (h.is_disk || &h == &w) continue;
        others = true;
        if (h.volume->timestamp == w.volume->timestamp) tie = true;
        if (h.volume->timestamp > best_other) best_other = h.volume->timestamp;
      }
      if (!others) {
        rule = "the only volume that holds it";
      } else if (tie) {
        rule = "later in the list: equal Timestamp " + std::to_string(w.volume->timestamp) +
               ", and the volume listed later wins";
      } else if (best_other < w.volume->timestamp) {
        rule = "greater Timestamp: " + std::to_string(w.volume->timestamp) + " over " +
               std::to_string(best_other);
      } else {
        // Reached only when some other volume has a greater Timestamp and none has an equal one,
        // so Timestamps alone can't explain the win.
        rule = "the other holders are not available";
      }
    }
    // Gives each loser one reason, the first that applies. An absent disc is tested before the
    // Timestamps, because a volume in no drive loses whatever its Timestamp is.
    for (Holder& h : holders) {
      if (h.winner) continue;
      if (h.is_disk) {
        if (!looks_on_disk) {
          h.note = "not looked at: mode " + std::to_string(options.mode) + " has no disk bit";
        } else if (options.mode & FOPEN_DISKREQUIRED) {
          h.note = "required and present, but the volumes' copy is the one opened";
        } else {
          h.note = "not used: the volumes' copy comes first";
        }
      } else if (disc_absent(h)) {
        h.note = "on " + DiscText(h.volume->media_flags) + ", which is in no drive";
      } else if (w.is_disk) {
        h.note = "not used";
      } else if (h.volume->timestamp < w.volume->timestamp) {
        h.note = "shadowed: smaller Timestamp";
      } else if (h.volume->timestamp == w.volume->timestamp) {
        h.note = "shadowed: equal Timestamp, listed earlier";
      } else {
        h.note = "not served although its Timestamp is greater";
      }
    }
  } else if (!found) {
    // Near misses: what the game may have meant.
    std::string as_dir = path;
    while (!as_dir.empty() && as_dir.back() == '\\') as_dir.pop_back();
    // Trailing backslashes are removed before asking, and a path made only of backslashes is not
    // asked about at all.
    if (!as_dir.empty() && session.DirExists(as_dir, EXISTS_VOLUME | EXISTS_DISK) != 0) {
      misses.push_back("a directory of that name exists: list it with xolt ls");
    }
    if (path.find('/') != std::string::npos) {
      std::string alt = path;
      for (char& c : alt) {
        if (c == '/') c = '\\';
      }
      // Separate facts, so this second lookup, made with the same mode, changes neither the result
      // nor the error reported for the path as typed.
      FileFacts alt_facts;
      if (session.Facts(alt, options.mode, &alt_facts) >= 0) {
        misses.push_back("'/' written for '\\': " + Cp1252ToUtf8(alt) + " is found (in " +
                         Cp1252ToUtf8(alt_facts.src_name) + ")");
      }
    }
    // The path failed although these places hold it, so each one is set against the mode bits
    // first: a place the mode never looks in needs no further reason.
    for (const Holder& h : holders) {
      if (h.is_disk) {
        if (!looks_on_disk) {
          misses.push_back("the disk holds it as " + h.where + ", but mode " +
                           std::to_string(options.mode) + " doesn't look at the disk");
        } else if (h.where != path) {
          misses.push_back("the disk holds it in another case: " + h.where);
        }
      } else if (!looks_in_volumes) {
        misses.push_back(VolumeLabel(*h.volume) + " holds it, but mode " +
                         std::to_string(options.mode) + " doesn't look in the volumes");
      } else if (!h.volume->on_fixed_storage()) {
        misses.push_back("only " + VolumeLabel(*h.volume) + " holds it, on " +
                         DiscText(h.volume->media_flags) + ", which is in no drive");
      } else if (options.mode & FOPEN_DISKREQUIRED) {
        misses.push_back(VolumeLabel(*h.volume) +
                         " holds it, but mode 4 requires a copy on disk too");
      } else {
        misses.push_back(VolumeLabel(*h.volume) +
                         " holds it, but the merged directory doesn't serve it");
      }
    }
  }

  // Null when the path was not found, and also when it was found but its source matched no holder,
  // so each use below tests it first.
  const Holder* w = winner >= 0 ? &holders[static_cast<size_t>(winner)] : nullptr;
  if (options.json) {
    std::string out = "{\"path\":" + JsonString(path) +
                      ",\"mode\":" + std::to_string(options.mode) +
                      ",\"found\":" + (found ? "true" : "false");
    if (found) {
      out += ",\"src\":" + JsonString(facts.src_name) + ",\"source\":\"" +
             (w && w->is_disk ? "disk" : "volume") + "\"";
      if (w && !w->is_disk) out += ",\"offset\":" + std::to_string(w->offset);
      out += ",\"stored_size\":" + std::to_string(facts.stored_size) +
             ",\"size\":" + std::to_string(facts.size) +
             ",\"packed\":" + (facts.packed ? "true" : "false") +
             ",\"method\":" + std::to_string(facts.method) +
             ",\"served_as\":" + JsonString(MethodText(facts.method, facts.size, facts.packed)) +
             ",\"rule\":" + JsonString(rule);
    } else {
      out += ",\"error\":" + JsonText(UserWords(ParseLibraryError(facts.error))) +
             ",\"library_error\":" + JsonString(facts.error);
    }
    // Both arrays are written whether or not the path was found, and are empty when there is
    // nothing to list, so a script can rely on the keys.
    out += ",\"holders\":[";
    for (size_t i = 0; i < holders.size(); ++i) {
      const Holder& h = holders[i];
      out += std::string(i ? "," : "") + "{\"kind\":\"" + (h.is_disk ? "disk" : "volume") + "\"";
      if (h.is_disk) {
        out += ",\"path\":" + JsonText(h.where);
      } else {
        out += ",\"index\":" + std::to_string(h.index) +
               ",\"volume\":" + JsonText(h.volume->host_path) + "," +
               JsonTime("timestamp", h.volume->timestamp) +
               ",\"media\":" + std::to_string(h.volume->media_flags) +
               ",\"offset\":" + std::to_string(h.offset);
      }
      out += ",\"stored_size\":" + std::to_string(h.stored_size) +
             ",\"winner\":" + (h.winner ? "true" : "false") + ",\"note\":" + JsonText(h.note) + "}";
    }
    out += "],\"near_misses\":[";
    for (size_t i = 0; i < misses.size(); ++i) out += (i ? "," : "") + JsonText(misses[i]);
    std::printf("%s]}\n", out.c_str());
    return found ? kExitOk : kExitProblem;
  }

  std::printf("%s\n", Cp1252ToUtf8(path).c_str());
  if (found) {
    if (w && !w->is_disk) {
      std::printf("  from        volume #%d %s\n", w->index, Cp1252ToUtf8(facts.src_name).c_str());
      std::printf("  offset      %u\n", w->offset);
    } else {
      std::printf("  from        disk %s\n", Cp1252ToUtf8(facts.src_name).c_str());
    }
    std::printf("  stored      %s%s\n", Counted(facts.stored_size, "byte").c_str(),
                facts.packed ? ", LZU packed" : "");
    std::printf("  size        %s\n", Counted(facts.size, "byte").c_str());
    std::printf("  served as   %s\n", MethodText(facts.method, facts.size, facts.packed).c_str());
    if (!rule.empty()) std::printf("  why         %s\n", rule.c_str());
  } else {
    const LibraryError error = ParseLibraryError(facts.error);
    // The joined string is a temporary that lasts until the whole printf call is done, so the
    // pointer from c_str() is still valid when it is printed.
    std::printf("  not found   %s%s\n", UserWords(error).c_str(),
                VerboseMessages() ? (" (" + Shown(error.text) + ")").c_str() : "");
  }
  if (!holders.empty()) {
    std::printf("holders:\n");
    for (const Holder& h : holders) {
      if (h.is_disk) {
        // The star marks the holder that was opened; the others get a space, which keeps the
        // columns in line.
        std::printf("  %s disk        %-32s %10u bytes", h.winner ? "*" : " ", h.where.c_str(),
                    h.stored_size);
      } else {
        std::printf("  %s #%-2d %-14s Timestamp %-11d media %-5d %10u bytes at %u",
                    h.winner ? "*" : " ", h.index, VolumeLabel(*h.volume).c_str(),
                    h.volume->timestamp, h.volume->media_flags, h.stored_size, h.offset);
      }
      std::printf("%s%s\n", h.note.empty() ? "" : "  ", h.note.c_str());
    }
  }
  // These can appear for a found path too, since a volume that stores the name in another case is
  // noted while the holders are gathered.
  if (!misses.empty()) {
    std::printf("near misses:\n");
    for (const std::string& m : misses) std::printf("  %s\n", m.c_str());
  }
  return found ? kExitOk : kExitProblem;
}

}  // namespace xolt::cli
