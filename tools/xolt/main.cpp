// xolt: the command-line tool for game folders that hold Xolt32g volumes.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>

#include "commands/commands.h"
#include "core/tool_util.h"

namespace {

using namespace xolt::cli;

constexpr char kCommandFooter[] =
    "Paths: '/' or '\\' between names, any case. Exit status: 0 fine, 1 a problem found, 2 wrong "
    "usage.";

// Called once for the tool itself and once for each folder command, with the same struct each
// time. The options keep references into it, so it must outlive the parse.
void AddMountOptions(CLI::App* command, MountOptions* mount) {
  command->add_option("-C,--directory", mount->folder, "The game folder (default: here)")
      ->check(CLI::ExistingDirectory);
  command->add_option("--discs", mount->discs, "How many discs the product has (xol_initall)")
      ->check(CLI::Range(0, 65535));  // only the low 16 bits reach the library
  command->add_option("--label", mount->label, "The volume-label prefix of the product's discs");
  // One value is expected per use, and TakeAll keeps the value of each repeat: "--disc A --disc B"
  // gives two sources, where the default policy would refuse the second.
  command
      ->add_option("--disc", mount->disc_sources,
                   "A disc image or folder as a CD drive for this run: PATH or PATH=LABEL")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void AddListingFlags(CLI::App* command, ListOptions* list) {
  auto* disk = command->add_flag("--disk", list->disk, "List the disk only");
  auto* both = command->add_flag("--both", list->both, "List the volumes and the disk merged");
  auto* wins = command->add_flag("--disk-wins", list->disk_wins,
                                 "Both, the disk's entry replacing the volumes' of the same name");
  // excludes() works in both directions and returns the option it was called on, so these two
  // lines cover all three pairs: of --disk, --both and --disk-wins, a command line may hold one.
  disk->excludes(both)->excludes(wins);
  both->excludes(wins);
}

// Every command that reads a game folder takes the mount options after its
// name as well as before it.
CLI::App* AddFolderCommand(CLI::App& app, const std::string& name, const std::string& description,
                           MountOptions* global) {
  CLI::App* command = app.add_subcommand(name, description);
  // The values land in the shared struct and not in the command's own options; Main copies them
  // over once the parse is done.
  AddMountOptions(command, global);
  command->footer(kCommandFooter);
  return command;
}

// The first word that is not an option or an option's value: the
// subcommand's name as typed.
std::string CommandWord(int argc, char** argv) {
  // Runs on the raw arguments before CLI11 sees them, so it has to know by itself which options
  // take a separate value. For "-C /g -v ls DATA" it skips -C and /g, passes over -v and returns
  // "ls". An option with a value that is added to the mount options must be added here too, or its
  // value is taken for the command.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return i + 1 < argc ? argv[i + 1] : "";
    // Only the spellings with a separate value are matched. "--directory=/g" and "-C/g" carry
    // theirs inside the word, begin with '-' and are passed over without skipping the next
    // argument.
    if (arg == "-C" || arg == "--directory" || arg == "--discs" || arg == "--label" ||
        arg == "--disc") {
      ++i;  // its value follows
      continue;
    }
    if (arg.empty() || arg[0] != '-') return arg;
  }
  // No command word, as in "xolt --help" or an option whose value is missing; the caller then
  // leaves the matter to the parser.
  return "";
}

// ls and tree take the same arguments; only their help texts differ.
CLI::App* AddListCommand(CLI::App& app, const std::string& name, const std::string& description,
                         const std::string& path_help, const std::string& long_help,
                         MountOptions* global, ListOptions* list) {
  CLI::App* command = AddFolderCommand(app, name, description, global);
  command->add_option("path", list->path, path_help);
  AddListingFlags(command, list);
  command->add_flag("-l,--long", list->long_format, long_help);
  command->add_flag("--json", list->json, "Print JSON for scripts");
  return command;
}

// -v on the commands that have no -v of their own: messages carry the
// library's own text after the reason.
void AddVerboseFlag(CLI::App* command, bool* verbose) {
  // All these commands and the tool itself set the same bool, so it doesn't matter on which side
  // of the command's name the flag stands.
  command->add_flag("-v,--verbose", *verbose, "Messages carry the library's own text too");
}

}  // namespace

namespace {
// Declared ahead so that main, which only guards against exceptions, can stand before the long
// body.
int Main(int argc, char** argv);
}  // namespace

int main(int argc, char** argv) {
  // Our choice: an exception that escapes a command (no memory, a name the
  // runtime can't convert) ends the run with a message and status 1, never
  // with an abort.
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xolt: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "xolt: an unexpected failure\n");
  }
  return xolt::cli::kExitProblem;
}

namespace {

int Main(int argc, char** argv) {
#if defined(_WIN32)
  // FUSE is Linux's: xolt.exe has every command but mount.
  CLI::App app{
      "xolt: list, read, search, extract, check and pack the merged directory of a game "
      "folder's volumes, exactly as the game sees it through the library. Mounting it as a "
      "file system (xolt mount) needs Linux."};
#else
  CLI::App app{
      "xolt: list, read, search, extract, check, pack and mount the merged directory of a game "
      "folder's volumes, exactly as the game sees it through the library."};
#endif
  app.name("xolt");
  // Set after the subcommands, which would inherit it: their help shows
  // their own options and no examples of other commands.
  const std::string footer = std::string(
      "Examples:\n"
      "  xolt -C /games/quest volumes               the volumes, their standing, the map\n"
      "  xolt -C /games/quest ls -l DATA            sizes, packing and supplying volumes\n"
      "  xolt -C /games/quest stat 'DATA\\A.TXT'     where a file comes from, and why\n"
      "  xolt -C /games/quest extract -o out        everything, into out/\n"
      "  xolt -C /games/quest pack mod -o MOD.XOL --patch --changed-only\n"
      "Paths: '/' or '\\' between names, any case; stat takes the path exactly as a game\n"
      "passes it. Exit status: 0 fine, 1 a problem found, 2 wrong usage.");
  app.set_version_flag("--version", std::string("xolt ") + XOLT_VERSION);
  // Exactly one command per run. Once it is read, a later word that equals a command's name is an
  // ordinary argument: "xolt ls find" lists a directory named find.
  app.require_subcommand(1);
  // An option that a command doesn't know is tried on the tool itself. Subcommands inherit this
  // setting when they are created, so it must come before the first of them.
  app.fallthrough();
  // The mount options work before the subcommand and after it alike.
  MountOptions global;
  AddMountOptions(&app, &global);
  bool verbose = false;
  AddVerboseFlag(&app, &verbose);

  // The options below are bound to the fields of these structs by reference; the structs therefore
  // live in this function until the command has run.
  ListOptions ls;
  auto* ls_cmd =
      AddListCommand(app, "ls", "List a directory of the merged directory",
                     "Directory to list (default: the root)",
                     "Size, packed or stored, time and the supplying volume", &global, &ls);
  // Excluding by name looks the option up at once, so --long and --json must be registered
  // already, which AddListCommand has done.
  ls_cmd
      ->add_flag("-0,--null", ls.null,
                 "Names as they are, each ended by a zero byte, for xargs -0 (text output shows "
                 "control characters escaped)")
      ->excludes("--long")
      ->excludes("--json");
  AddVerboseFlag(ls_cmd, &verbose);

  ListOptions tree;
  // RunList serves both commands; this field, which no option sets, is what tells it to go below
  // the first level.
  tree.tree = true;
  auto* tree_cmd = AddListCommand(app, "tree", "Show a directory and everything below it",
                                  "Directory to start at (default: the root)",
                                  "Sizes, packing and volumes too", &global, &tree);
  AddVerboseFlag(tree_cmd, &verbose);

  CatOptions cat;
  auto* cat_cmd = AddFolderCommand(app, "cat", "Write a file's bytes to standard output", &global);
  cat_cmd->add_option("path", cat.path, "File in the merged directory")->required();
  cat_cmd->add_flag("--raw", cat.raw, "A packed file as stored, head included");
  cat_cmd->add_flag("--disk", cat.disk, "Take the disk's file when the volumes lack it");
  AddVerboseFlag(cat_cmd, &verbose);

  StatOptions stat;
  auto* stat_cmd = AddFolderCommand(
      app, "stat", "Where a file comes from, who else holds it and why the winner wins", &global);
  stat_cmd->add_option("path", stat.path, "The path exactly as the game passes it")->required();
  stat_cmd
      ->add_option("--mode", stat.mode,
                   "xol_fopen mode bits: 1 volumes, 2 disk, 4 disk required (default 3)")
      ->check(CLI::Range(0, 31));
  stat_cmd->add_flag("--json", stat.json, "Print JSON for scripts");
  AddVerboseFlag(stat_cmd, &verbose);

  FindOptions find;
  auto* find_cmd =
      AddFolderCommand(app, "find", "Search the merged directory for a file name", &global);
  find_cmd
      ->add_option("name", find.name,
                   "A file name, any case; * matches any run of characters, ? any one")
      ->required();
  find_cmd->add_option("--in", find.in, "Search below this directory (default: the root)");
  // Kept in a variable because the two flags after it both refuse to be combined with it: a JSON
  // listing has no use for a zero byte or a choice of separator.
  auto* find_json = find_cmd->add_flag("--json", find.json, "Print JSON for scripts");
  find_cmd
      ->add_flag("-0,--null", find.null,
                 "Paths as they are, each ended by a zero byte, for xargs -0 (text output shows "
                 "control characters escaped)")
      ->excludes(find_json);
  find_cmd->add_flag("--windows", find.windows, "'\\' between the names, as the game writes them")
      ->excludes(find_json);
  AddVerboseFlag(find_cmd, &verbose);

  VolumesOptions volumes;
  auto* volumes_cmd = AddFolderCommand(
      app, "volumes", "The volumes XOLT.CFG yields and whether the saved map is still valid",
      &global);
  volumes_cmd->add_flag("--json", volumes.json, "Print JSON for scripts");
  AddVerboseFlag(volumes_cmd, &verbose);

  ExtractOptions extract;
  auto* extract_cmd =
      AddFolderCommand(app, "extract", "Copy files or whole subtrees to a folder", &global);
  extract_cmd->add_option(
      "paths", extract.paths,
      "Files, directories or shell patterns such as '*.MID' or 'DATA/*' (* matches '/' too; "
      "default: everything)");
  auto* extract_out =
      extract_cmd->add_option("-o,--output", extract.out_dir, "Folder to write into (-: as -O)");
  // The exclusion looks at whether -o was given, not at its value, so "-O -o -" is a usage error
  // although both ask for standard output.
  extract_cmd
      ->add_flag("-O,--to-stdout", extract.to_stdout,
                 "Write the files' bytes to standard output, one after another")
      ->excludes(extract_out);
  extract_cmd->add_flag("-q,--quiet", extract.quiet, "No summary; problems only");
  // This command's -v has its own field because it also asks for a line per file. "xolt -v
  // extract" sets only the tool's flag and so brings the longer messages without those lines;
  // "xolt extract -v" brings both.
  extract_cmd->add_flag("-v,--verbose", extract.verbose,
                        "A line for each file written; messages carry the library's text");
  // Zero is refused by the parser: "-j 0" is a usage error and not a way to ask for every core.
  // Leaving the option out is.
  extract_cmd->add_option("-j,--jobs", extract.jobs, "Files written at once (default: every core)")
      ->check(CLI::PositiveNumber);
  extract_cmd
      ->add_option("--strip-components", extract.strip_components,
                   "Drop this many leading names from each path written")
      ->check(CLI::NonNegativeNumber);
  extract_cmd->add_flag("--raw", extract.raw, "Packed files as stored");
  extract_cmd->add_flag("--both", extract.both, "Include the files that only the disk holds");
  extract_cmd->add_flag("--force", extract.force,
                        "Replace files of the same name in the output folder");

  VerifyOptions verify;
  auto* verify_cmd = AddFolderCommand(
      app, "verify",
      "Check the structure and packed streams of every configured volume (or those named)",
      &global);
  // Replaces the footer that AddFolderCommand has set, which is why the common text is appended
  // again at the end.
  verify_cmd->footer(
      "The volume format holds no checksums: a flipped bit in stored data, or one that leaves a\n"
      "packed stream decodable, goes unseen, unless the volume has a SHA-256 manifest beside it\n"
      "(made by pack --manifest), which verify then checks.\n" +
      std::string(kCommandFooter));
  verify_cmd->add_option("volumes", verify.volumes, "Volume files (default: those XOLT.CFG lists)");
  verify_cmd->add_flag("-q,--quiet", verify.quiet, "Print problems only");
  AddVerboseFlag(verify_cmd, &verbose);

  PackOptions pack;
  auto* pack_cmd = AddFolderCommand(app, "pack", "Build a volume from a folder", &global);
  pack_cmd->add_option("dir", pack.source_dir, "The folder to pack")
      ->required()
      ->check(CLI::ExistingDirectory);
  pack_cmd->add_option("-o,--output", pack.out, "The volume file to write")->required();
  // The pointer is needed twice later: to refuse --timestamp together with --patch, which picks
  // the time itself, and to see after the parse whether the option was given.
  auto* ts = pack_cmd->add_option("--timestamp", pack.timestamp,
                                  "The volume's Timestamp (default: now, DOS date and time)");
  pack_cmd
      ->add_option("--compress", pack.compress,
                   "auto: pack where it pays; none; all: pack every file")
      ->check(CLI::IsMember({"auto", "none", "all"}));
  // --changed-only needs this flag, so using it alone fails in the parser, before any file is read
  // or compared.
  auto* patch = pack_cmd->add_flag(
      "--patch", pack.patch, "Timestamp newer than every configured volume, so the new one wins");
  pack_cmd
      ->add_flag("--changed-only", pack.changed_only,
                 "Only files whose bytes differ from what the game folder serves now")
      ->needs(patch);
  ts->excludes(patch);
  pack_cmd->add_option("-j,--jobs", pack.jobs, "Threads to pack with (default: every core)")
      ->check(CLI::PositiveNumber);
  pack_cmd->add_flag("-v,--verbose", pack.verbose, "List every file as it is packed");
  pack_cmd->add_flag("-n,--dry-run", pack.dry_run, "Show what would be packed; write nothing");
  pack_cmd->add_flag("--force", pack.force, "Replace the output file if it exists");
  // As with --disc, each -e brings one pattern and repeats add up: "-e '*.BAK' -e TMP" leaves out
  // what matches either.
  pack_cmd
      ->add_option("-e,--exclude", pack.excludes,
                   "Leave out what matches this shell pattern (a name, or a path with /); "
                   "may be repeated")
      ->expected(1)
      ->take_all();
  pack_cmd->add_flag(
      "--manifest", pack.manifest,
      "Write the SHA-256 of every packed file beside the volume, as <volume>.SHA256, "
      "for verify");

#if !defined(_WIN32)
  MountCommandOptions mount;
  // Has no verbose flag of its own; a -v after "mount" falls through to the tool's.
  auto* mount_cmd = AddFolderCommand(
      app, "mount",
      "Serve the merged directory as a read-only FUSE file system in the background "
      "(fusermount3 -u unmounts)",
      &global);
  mount_cmd->add_option("mountpoint", mount.mountpoint, "An empty folder")
      ->required()
      ->check(CLI::ExistingDirectory);
  mount_cmd->add_flag("--both", mount.both, "Show the disk's files too");
  mount_cmd->add_flag("--disk-wins", mount.disk_wins, "Both, the disk's files replacing");
  mount_cmd->add_flag("-f,--foreground", mount.foreground,
                      "Stay in the foreground (Ctrl-C unmounts); messages go to standard error");
  mount_cmd->add_option("-o", mount.fuse_options,
                        "FUSE mount options (allow_other, ...), and cache_size=SIZE: how much "
                        "decoded data of packed files is kept in memory (default 64M)");
#endif

  std::string demo_folder;
  // Not made with AddFolderCommand, since it writes a folder and reads none; it therefore sets the
  // common footer itself.
  auto* demo_cmd =
      app.add_subcommand("demo", "Write a sample game folder to try the other commands on");
  demo_cmd->add_option("dir", demo_folder, "Where to write it")->required();
  demo_cmd->footer(kCommandFooter);
  app.footer(footer);

  // A word that names no command is no path or option: say so plainly.
  if (const std::string word = CommandWord(argc, argv); !word.empty()) {
    const auto known = app.get_subcommands([&](const CLI::App* c) { return c->check_name(word); });
#if defined(_WIN32)
    if (word == "mount") {
      std::fprintf(stderr, "xolt: mount needs Linux (FUSE); xolt.exe has every other command\n");
      return kExitUsage;
    }
#endif
    if (known.empty()) {
      std::fprintf(stderr, "xolt: unknown command: %s\nRun with --help for the commands.\n",
                   word.c_str());
      return kExitUsage;
    }
  }

  // Help and version requests arrive as exceptions derived from ParseError, so their handlers must
  // stand before the general one; there app.exit prints the text and returns 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Called for the message it prints. CLI11's own exit code is dropped, because scripts are
    // promised status 2 for wrong usage.
    app.exit(e);
    return kExitUsage;
  }

  // Must come before a command runs. The two commands with their own -v field are joined in here;
  // another command with such a field would have to be added.
  SetVerboseMessages(verbose || extract.verbose || pack.verbose);
  // The parser has filled only the shared struct, so each command's options get their copy here. A
  // folder command missing from this list would run with default mount options and ignore -C
  // without a word.
  for (MountOptions* m : {&ls.mount, &tree.mount, &cat.mount, &stat.mount, &find.mount,
                          &volumes.mount, &extract.mount, &verify.mount, &pack.mount}) {
    *m = global;
  }
  // A subcommand converts to true when the parse has met it. As exactly one is required, the order
  // of these tests doesn't matter.
  if (*ls_cmd) return RunList(ls);
  if (*tree_cmd) return RunList(tree);
  if (*cat_cmd) return RunCat(cat);
  if (*stat_cmd) return RunStat(stat);
  if (*find_cmd) return RunFind(find);
  if (*volumes_cmd) return RunVolumes(volumes);
  if (*extract_cmd) return RunExtract(extract);
  if (*verify_cmd) return RunVerify(verify);
  if (*pack_cmd) {
    // The value alone can't tell a time that was typed from the field's default, so the count of
    // uses is passed along.
    pack.has_timestamp = ts->count() > 0;
    return RunPack(pack);
  }
#if !defined(_WIN32)
  // Copied apart from the others because this struct exists only in builds with the mount command.
  mount.mount = global;
  if (*mount_cmd) return RunMount(mount);
#endif
  if (*demo_cmd) return RunDemoSample(demo_folder);
  // A successful parse has named one command, so this is reached only when a command is registered
  // without a branch above.
  return kExitUsage;
}

}  // namespace
