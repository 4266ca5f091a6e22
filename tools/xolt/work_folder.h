// The private folder in which the tool starts the library. A start reads
// XOLT.CFG and writes XOLT.DMP in the current directory; the tool must leave
// the game folder as it was, and work where that folder is read-only. So the
// start runs in a folder of its own, whose XOLT.CFG names the game's volumes
// through a link to the game folder, and when the game's own map would be reused by a game start,
// a copy of it is reused there, so that the tool serves what a game serves,
// a stale-but-reused map included.
#ifndef XOLT_TOOLS_XOLT_WORK_FOLDER_H_
#define XOLT_TOOLS_XOLT_WORK_FOLDER_H_

#include <string>
#include <vector>

namespace xolt::cli {

class WorkFolder {
 public:
  WorkFolder() = default;
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  ~WorkFolder();  // removes the folder and what the library wrote into it

  // Makes the folder for the game folder that is the current directory.
  // false after a message on standard error.
  bool Prepare();
  const std::string& path() const { return path_; }
  // Whether the game's map was copied for reuse.
  bool map_copied() const { return map_copied_; }
  // A volume path as a game start in the game folder spells it: the
  // library names the volumes through the link.
  std::string GameSpelling(const std::string& library_path) const;

 private:
  std::string path_;
  std::string folder_;  // the game folder's full path as a game start forms it
  std::string via_;     // the link's full path, as the library forms it
  bool map_copied_ = false;
};

// The library's full path of a host folder, with a closing backslash
// ("/games/quest" is "Z:\games\quest\"); empty when a name in it has no
// Windows-1252 form.
std::string LibraryFolderPath(const std::string& host_absolute);

// A volume line of the game's configuration (cleaned) as a line that names
// the same volumes from the working folder: a path relative to the game
// folder gets game (the link's relative path, with a closing backslash) in
// front.
std::string AnchoredVolumeLine(const std::string& line, const std::string& game);

}  // namespace xolt::cli

#endif  // XOLT_TOOLS_XOLT_WORK_FOLDER_H_
