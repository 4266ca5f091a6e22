// ls, tree and find: the merged directory as the library lists and searches it.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "core/tool_util.h"

namespace xolt::cli {
namespace {

struct Row {
  Listed entry;
  std::string path;  // library path of the entry
  bool have_facts = false;
  FileFacts facts;
  std::vector<Row> children;
};

std::string SourceName(const FileFacts& facts, bool from_volumes) {
  if (!from_volumes) return "disk";
  const size_t bs = facts.src_name.find_last_of("\\/");
  return bs == std::string::npos ? facts.src_name : facts.src_name.substr(bs + 1);
}

std::string TimeText(const Listed& e) {
  const auto value = static_cast<int64_t>(e.time);
  if (e.from_volumes()) {
    // A merged file carries its volume's Timestamp. Volumes made by xolt pack
    // stamp the DOS date and time, so a value that reads as one is shown as a
    // date; any other is shown as the number it is.
    if (e.is_dir()) return "-";
    return DosTimeIso(value) ? FormatDosTime(static_cast<uint32_t>(value))
                             : "T=" + std::to_string(value);
  }
  return FormatDosTime(static_cast<uint32_t>(value));
}

void FillFacts(Session& session, Row& row) {
  if (row.entry.is_dir()) return;
  const int32_t mode = row.entry.from_volumes() ? FOPEN_VOLUMES : FOPEN_DISK;
  row.have_facts = session.Facts(row.path, mode, &row.facts) >= 0;
}

void PrintLong(const Row& row, const std::string& indent) {
  const Listed& e = row.entry;
  std::string name = ShownName(e.name) + (e.is_dir() ? "/" : "");
  if (e.is_dir()) {
    std::printf("%sd %10s %10s %-6s %-16s %-14s %s\n", indent.c_str(), "-", "-", "-",
                TimeText(e).c_str(), e.from_volumes() ? "volumes" : "disk", name.c_str());
    return;
  }
  const std::string size = row.have_facts ? std::to_string(row.facts.size) : "?";
  const std::string stored =
      row.have_facts ? std::to_string(row.facts.stored_size) : std::to_string(e.size);
  const char* how = !row.have_facts ? "?" : row.facts.packed ? "packed" : "stored";
  std::printf("%s- %10s %10s %-6s %-16s %-14s %s\n", indent.c_str(), size.c_str(), stored.c_str(),
              how, TimeText(e).c_str(), Shown(SourceName(row.facts, e.from_volumes())).c_str(),
              name.c_str());
}

std::string JsonRow(const Row& row, bool recursive) {
  const Listed& e = row.entry;
  std::string out = "{\"name\":" + JsonString(e.name) + ",\"path\":" + JsonString(row.path) +
                    ",\"type\":\"" + (e.is_dir() ? "dir" : "file") + "\",\"source\":\"" +
                    (e.from_volumes() ? "volumes" : "disk") +
                    "\",\"attributes\":" + std::to_string(e.attributes) + "," +
                    JsonTime("time", static_cast<int64_t>(e.time));
  if (!e.is_dir()) {
    out += ",\"listed_size\":" + std::to_string(e.size);
    if (row.have_facts) {
      out += ",\"size\":" + std::to_string(row.facts.size) +
             ",\"stored_size\":" + std::to_string(row.facts.stored_size) +
             ",\"packed\":" + (row.facts.packed ? "true" : "false") +
             ",\"src\":" + JsonString(row.facts.src_name);
    }
  }
  if (recursive && e.is_dir()) {
    out += ",\"children\":[";
    for (size_t i = 0; i < row.children.size(); ++i) {
      out += (i ? "," : "") + JsonRow(row.children[i], true);
    }
    out += "]";
  }
  return out + "}";
}

// Lists dir into rows; with recursive also every directory below. Returns
// false with the library's error in *error.
bool Collect(Session& session, const std::string& dir, int32_t flags, bool facts, bool recursive,
             std::vector<Row>* rows, LibraryError* error, int depth = 0) {
  std::vector<Listed> entries;
  const int32_t rc = session.List(dir, flags, &entries);
  if (rc < 0) {
    *error = TakeLibraryError();
    return false;
  }
  for (Listed& e : entries) {
    Row row;
    row.path = dir + e.name + (e.is_dir() ? "\\" : "");
    row.entry = std::move(e);
    if (facts) FillFacts(session, row);
    // A volume may nest directories deeply, but the merged directory is a
    // tree, so the walk ends; the bound only keeps the stack safe.
    if (recursive && row.entry.is_dir() && depth < 256) {
      if (!Collect(session, row.path, flags, facts, true, &row.children, error, depth + 1)) {
        return false;
      }
    }
    rows->push_back(std::move(row));
  }
  return true;
}

void PrintTree(const std::vector<Row>& rows, const std::string& prefix, bool long_format) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool last = i + 1 == rows.size();
    const Row& row = rows[i];
    const std::string branch = prefix + (last ? "`-- " : "|-- ");
    if (long_format) {
      PrintLong(row, branch);
    } else {
      std::printf("%s%s%s\n", branch.c_str(), ShownName(row.entry.name).c_str(),
                  row.entry.is_dir() ? "/" : "");
    }
    PrintTree(row.children, prefix + (last ? "    " : "|   "), long_format);
  }
}

// One entry of a short listing: its name shown on a line of its own, or
// with -0 as it is, ended by a zero byte. A directory's name ends in '/'
// either way, as every command takes it. Our choice: "as it is" is the
// name in UTF-8, the form in which every command takes a name back and the
// disk names the file extract writes; a byte that has no character in
// Windows-1252 crosses as the C1 control of its number and comes back as
// that byte.
void PrintName(const Listed& entry, bool null) {
  const char* mark = entry.is_dir() ? "/" : "";
  if (null) {
    std::printf("%s%s%c", Cp1252ToUtf8(entry.name).c_str(), mark, '\0');
  } else {
    std::printf("%s%s\n", ShownName(entry.name).c_str(), mark);
  }
}

// A listing the library refused: the reason on standard error, and with
// --json an object that says it on standard output as well.
int ListingFailed(const ListOptions& options, const std::string& dir, const LibraryError& error) {
  const std::string words = UserWords(error);
  const std::string typed = options.path.empty() ? "/" : options.path;
  PrintError(typed, words, error.text);
  if (options.json) {
    std::printf("{\"path\":%s,\"error\":%s,\"library_error\":%s}\n", JsonString(dir).c_str(),
                JsonText(words).c_str(), JsonString(error.text).c_str());
  }
  return kExitProblem;
}

}  // namespace

int32_t ListOptions::Flags() const {
  if (disk_wins) return FIND_DISKWINS;
  if (both) return FIND_VOLUMES | FIND_DISK;
  if (disk) return FIND_DISK;
  return FIND_VOLUMES;
}

int RunList(const ListOptions& options) {
  Session session;
  if (!session.Mount(options.mount)) return kExitProblem;
  struct NoteAtEnd {
    Session& session;
    ~NoteAtEnd() { session.NoteSkipped(); }
  } note_at_end{session};
  std::string dir = ToLibraryPath(options.path);
  const bool want_facts = options.long_format || options.json;
  if (!dir.empty() && dir.back() != '\\') {
    // A path that names a file lists that one file, as its directory's
    // listing shows it.
    const std::string parent = ParentOf(dir);
    const std::string leaf = LeafOf(dir);
    std::vector<Listed> siblings;
    if (!options.tree && session.DirExists("\\" + dir, EXISTS_VOLUME | EXISTS_DISK) == 0 &&
        session.List(parent, options.Flags(), &siblings) >= 0) {
      for (Listed& e : siblings) {
        if (e.is_dir() || UpperAnsi(e.name) != leaf) continue;
        Row row;
        row.path = parent + e.name;
        row.entry = std::move(e);
        FillFacts(session, row);
        if (options.json) {
          std::printf("{\"path\":%s,\"entries\":[%s]}\n", JsonString(row.path).c_str(),
                      JsonRow(row, false).c_str());
        } else if (options.long_format) {
          PrintLong(row, "");
        } else {
          PrintName(row.entry, options.null);
        }
        return kExitOk;
      }
    }
    LastErrorText();  // a failed look at the parent is not this listing's error
    dir += '\\';
  }
  std::vector<Row> rows;
  LibraryError error;
  if (!Collect(session, dir, options.Flags(), want_facts, options.tree, &rows, &error)) {
    return ListingFailed(options, dir, error);
  }
  if (options.json) {
    std::string out = "{\"path\":" + JsonString(dir) + ",\"entries\":[";
    for (size_t i = 0; i < rows.size(); ++i) out += (i ? "," : "") + JsonRow(rows[i], options.tree);
    std::printf("%s]}\n", out.c_str());
    return kExitOk;
  }
  if (options.tree) {
    std::printf("%s\n", dir.empty() ? "/" : (UserPath(dir, '/', false)).c_str());
    PrintTree(rows, "", options.long_format);
    return kExitOk;
  }
  if (options.long_format && !rows.empty()) {
    std::printf("%-1s %10s %10s %-6s %-16s %-14s %s\n", "T", "SIZE", "STORED", "HOW", "TIME",
                "SOURCE", "NAME");
  }
  for (const Row& row : rows) {
    if (options.long_format) {
      PrintLong(row, "");
    } else {
      PrintName(row.entry, options.null);
    }
  }
  return kExitOk;
}

namespace {

int PrintFound(const FindOptions& options, const std::string& name, const std::string& in,
               const std::vector<std::string>& paths) {
  if (options.json) {
    std::string out = "{\"name\":" + JsonString(name) +
                      ",\"count\":" + std::to_string(paths.size()) + ",\"paths\":[";
    for (size_t i = 0; i < paths.size(); ++i) out += (i ? "," : "") + JsonString(paths[i]);
    std::printf("%s]}\n", out.c_str());
  } else {
    // Our choice: '/' between the names, the form every command and a shell
    // take; --windows gives the game's own '\\'.
    const char separator = options.windows ? '\\' : '/';
    for (const std::string& p : paths) {
      std::printf("%s%c", UserPath(p, separator, options.null).c_str(), options.null ? '\0' : '\n');
    }
  }
  // Our choice, as grep does: no match is exit status 1, said on standard
  // error, so a script can test it and a person sees why nothing came.
  if (paths.empty()) {
    std::fprintf(stderr, "xolt: nothing named %s below %s\n", Shown(name).c_str(),
                 in.empty() ? "the root" : ("/" + UserPath(in, '/', false)).c_str());
    return kExitProblem;
  }
  return kExitOk;
}

// The files below dir whose names match a pattern, in byte order of their
// paths (the order the library's own search answers in).
bool FindMatching(Session& session, const std::string& dir, const std::string& pattern,
                  std::vector<std::string>* paths) {
  std::vector<Row> rows;
  LibraryError error;
  if (!Collect(session, dir, FIND_VOLUMES, false, true, &rows, &error)) {
    PrintError(UserPath(dir, '/', false), UserWords(error), error.text);
    return false;
  }
  std::vector<const std::vector<Row>*> pending = {&rows};
  while (!pending.empty()) {
    const std::vector<Row>* group = pending.back();
    pending.pop_back();
    for (const Row& row : *group) {
      if (row.entry.is_dir()) {
        pending.push_back(&row.children);
      } else if (WildcardMatch(pattern, row.entry.name)) {
        paths->push_back(row.path);
      }
    }
  }
  std::sort(paths->begin(), paths->end());
  return true;
}

}  // namespace

int RunFind(const FindOptions& options) {
  Session session;
  if (!session.Mount(options.mount)) return kExitProblem;
  std::string in = ToLibraryPath(options.in);
  if (!in.empty() && in.back() != '\\') in += '\\';
  if (!in.empty()) {
    if (session.ChangeDir("\\" + in) < 0) {
      ReportLibraryError(options.in);
      return kExitProblem;
    }
  }
  const std::string name = FromTerminal(options.name);
  std::vector<std::string> paths;
  if (HasWildcard(name)) {
    // The library's search takes one exact name; a pattern is matched here,
    // over the listings of every directory below.
    if (!FindMatching(session, in, name, &paths)) return kExitProblem;
    return PrintFound(options, name, in, paths);
  }
  if (session.SearchFile(name, &paths) < 0) {
    ReportLibraryError(options.name);
    return kExitProblem;
  }
  return PrintFound(options, name, in, paths);
}

}  // namespace xolt::cli
