#include "pack/pack_sources.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>

#include "core/tool_util.h"
#include "src/catalogue/lookup.h"
#include "src/catalogue/volume_layout.h"

namespace xolt::cli {

static_assert(kMaxLibraryPath == PathIndex::kMaxPath,
              "pack stores no path longer than the lookups take");

namespace {

namespace fs = std::filesystem;

// Whether text matches a shell pattern as a path: '*' and '?' match within
// one component, "[...]" a class ("[!...]" its complement, a-z a range), '\\'
// takes the next character as it is, and a leading dot of a component is
// matched only by a dot.
bool MatchesPattern(std::string_view p, std::string_view t) {
  size_t pi = 0, ti = 0;
  size_t star_p = std::string_view::npos, star_t = 0;
  const auto at_component_start = [&](size_t i) { return i == 0 || t[i - 1] == '/'; };
  while (ti < t.size()) {
    bool matched = false;
    size_t next_p = pi;
    if (pi < p.size()) {
      const char c = p[pi];
      if (c == '*') {
        if (!(t[ti] == '.' && at_component_start(ti))) {
          star_p = pi++;
          star_t = ti;
          continue;
        }
      } else if (c == '?') {
        matched = t[ti] != '/' && !(t[ti] == '.' && at_component_start(ti));
        next_p = pi + 1;
      } else if (c == '[') {
        size_t k = pi + 1;
        const bool negate = k < p.size() && (p[k] == '!' || p[k] == '^');
        if (negate) ++k;
        bool in_class = false;
        bool closed = false;
        for (bool first = true; k < p.size(); first = false) {
          if (p[k] == ']' && !first) {
            closed = true;
            break;
          }
          const auto lo = static_cast<unsigned char>(p[k]);
          auto hi = lo;
          if (k + 2 < p.size() && p[k + 1] == '-' && p[k + 2] != ']') {
            hi = static_cast<unsigned char>(p[k + 2]);
            k += 2;
          }
          const auto ch = static_cast<unsigned char>(t[ti]);
          if (ch >= lo && ch <= hi) in_class = true;
          ++k;
        }
        if (closed) {
          matched = t[ti] != '/' && in_class != negate && !(t[ti] == '.' && at_component_start(ti));
          next_p = k + 1;
        } else {
          matched = t[ti] == '[';  // an unclosed bracket stands for itself
          next_p = pi + 1;
        }
      } else if (c == '\\' && pi + 1 < p.size()) {
        matched = t[ti] == p[pi + 1];
        next_p = pi + 2;
      } else {
        matched = t[ti] == c;
        next_p = pi + 1;
      }
    }
    if (matched) {
      pi = next_p;
      ++ti;
    } else if (star_p != std::string_view::npos && t[star_t] != '/') {
      // The latest star takes one more character, never a separator.
      pi = star_p + 1;
      ti = ++star_t;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool Excluded(const std::vector<std::string>& excludes, const std::string& relative,
              const std::string& name) {
  for (const std::string& pattern : excludes) {
    const bool whole_path = pattern.find('/') != std::string::npos;
    std::string p = pattern;
    while (p.size() > 2 && p.compare(0, 2, "./") == 0) p.erase(0, 2);
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    if (MatchesPattern(p, whole_path ? relative : name)) return true;
  }
  return false;
}

// The stored form of one component, or nullopt after a message.
std::optional<std::string> StoredName(const std::string& host, const std::string& name) {
  const std::optional<std::string> ansi = Utf8ToCp1252(name);
  if (!ansi) {
    std::fprintf(stderr, "xolt: %s: the name %s has characters a volume can't hold\n", host.c_str(),
                 name.c_str());
    return std::nullopt;
  }
  // Upper-cased as a lookup upper-cases the name, or no lookup finds it.
  const std::string upper = UpperAnsi(*ansi);
  if (std::any_of(upper.begin(), upper.end(),
                  [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 0x20; })) {
    std::fprintf(stderr, "xolt: %s: the name %s holds a backslash or a control character\n",
                 host.c_str(), Shown(name).c_str());
    return std::nullopt;
  }
  if (upper.size() > xolt::kCatalogNameSize) {
    std::fprintf(stderr, "xolt: %s: the name %s is longer than 64 bytes\n", host.c_str(),
                 name.c_str());
    return std::nullopt;
  }
  if (!upper.empty() && upper.back() == ' ') {
    std::fprintf(stderr, "xolt: %s: a name can't end in a blank\n", host.c_str());
    return std::nullopt;
  }
  return upper;
}

}  // namespace

std::string Absolute(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

std::string CantRead(const std::string& path) {
  return "can't read " + path + ": " +
         (errno == EINVAL ? std::string("it is no longer a regular file") : ErrnoText(errno));
}

namespace {

// What a special file is called when it is named as left out, as tar names
// them.
const char* SpecialKind(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo:
      return "FIFO";
    case fs::file_type::socket:
      return "socket";
    case fs::file_type::block:
      return "block device";
    case fs::file_type::character:
      return "character device";
    default:
      return "special file";
  }
}

class SourceWalk {
 public:
  SourceWalk(const std::string& root, const std::string& skip,
             const std::vector<std::string>& excludes, std::vector<Source>* out)
      : root_(root), skip_(skip), excludes_(excludes), out_(out) {}

  // Our choice: a folder or a file that can't be read is named with the
  // system's reason and the walk goes on, so one run names every such
  // problem; the pack then writes nothing, since a volume that silently
  // lacks files is worse than none (--exclude leaves a folder out on
  // purpose).
  bool Run() {
    std::vector<fs::path> folders{fs::path(root_)};
    while (!folders.empty()) {
      const fs::path folder = std::move(folders.back());
      folders.pop_back();
      std::error_code ec;
      fs::directory_iterator it(folder, fs::directory_options::none, ec);
      if (ec) {
        Problem("can't read " + folder.string() + ": " + ec.message());
        continue;
      }
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        Take(*it, &folders);
      }
      if (ec) Problem("can't read " + folder.string() + ": " + ec.message());
    }
    std::sort(out_->begin(), out_->end(),
              [](const Source& a, const Source& b) { return a.library_path < b.library_path; });
    return ok_;
  }

 private:
  void Problem(const std::string& text) {
    std::fprintf(stderr, "xolt: %s\n", text.c_str());
    ok_ = false;
  }

  void Take(const fs::directory_entry& entry, std::vector<fs::path>* folders) {
    const std::string host = entry.path().string();
    // root is absolute and normal, so this is a matter of text (fs::relative
    // would resolve every link on the way, a dozen system calls a file).
    const std::string relative = entry.path().lexically_relative(root_).generic_string();
    if (Excluded(excludes_, relative, entry.path().filename().string())) return;
    std::error_code ec;
    const fs::file_type type = entry.symlink_status(ec).type();
    if (ec) {
      Problem("can't read " + host + ": " + ec.message());
      return;
    }
    switch (type) {
      case fs::file_type::directory:
        folders->push_back(entry.path());
        return;
      case fs::file_type::symlink:
        // A link may point anywhere; a volume built from a folder holds what
        // is in the folder.
        std::fprintf(stderr, "xolt: skipped the link %s\n", host.c_str());
        return;
      case fs::file_type::regular:
        break;
      default:
        // Only regular files have contents a volume can hold; reading a
        // FIFO or a device would wait or never end.
        std::fprintf(stderr, "xolt: %s: %s ignored\n", host.c_str(), SpecialKind(type));
        return;
    }
    if (host == skip_) return;
    std::string library;
    size_t start = 0;
    for (;;) {
      const size_t slash = relative.find('/', start);
      const std::optional<std::string> part = StoredName(
          host, relative.substr(start, slash == std::string::npos ? slash : slash - start));
      if (!part) {
        ok_ = false;
        return;
      }
      library += (library.empty() ? "" : "\\") + *part;
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    if (library.size() > kMaxLibraryPath) {
      Problem(host + ": the path in the volume is " + std::to_string(library.size()) +
              " characters long; a game opens paths of at most " + std::to_string(kMaxLibraryPath));
      return;
    }
    const std::optional<HostFacts> facts = ReadableFactsOf(host);
    if (!facts) {
      Problem(CantRead(host));
      return;
    }
    auto [where, inserted] = seen_.emplace(library, host);
    if (!inserted) {
      Problem(where->second + " and " + host + " both become " + Cp1252ToUtf8(library) +
              " in upper case");
      return;
    }
    out_->push_back({host, library, facts->size, facts->identity});
  }

  const std::string& root_;
  const std::string& skip_;
  const std::vector<std::string>& excludes_;
  std::vector<Source>* out_;
  std::map<std::string, std::string> seen_;  // library path -> host path
  bool ok_ = true;
};

}  // namespace

bool CollectSources(const std::string& root, const std::string& skip,
                    const std::vector<std::string>& excludes, std::vector<Source>* out) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::fprintf(stderr, "xolt: can't read %s: %s\n", root.c_str(),
                 (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message().c_str());
    return false;
  }
  return SourceWalk(root, skip, excludes, out).Run();
}

}  // namespace xolt::cli
