// The mount table and the disc label on any bytes. The input is a mount table,
// optionally followed by two zero bytes and the bytes of an ISO 9660 volume
// descriptor. The table is parsed, read from a file and escaped again; a
// platform built on it answers for its CD drives with the label of an image
// that carries the descriptor.
#include <cstddef>
#include <cstdint>

#ifndef _WIN32

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_folder.h"
#include "platform/platform.h"
#include "platform/posix_mounts.h"
#include "platform/posix_names.h"
#include "platform/posix_platform.h"

namespace {

// Aborting is what makes libFuzzer keep the input as a crash, and unlike assert it works in
// release builds too.
void Require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "mount_table_fuzz: %s\n", what);
    std::abort();
  }
}

// The kernel's escapes for the characters that would break a field.
std::string Escape(std::string_view field) {
  std::string out;
  for (char c : field) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\\') {
      char code[5];
      // Three octal digits, so a space becomes \040 and a backslash \134; these four characters
      // and the terminator just fill code. The backslash has to be escaped as well, or a name that
      // holds the literal text \040 would read back with a space.
      std::snprintf(code, sizeof code, "\\%03o", static_cast<unsigned>(static_cast<uint8_t>(c)));
      out += code;
    } else {
      out += c;
    }
  }
  return out;
}

// Order counts as well as content, since the drive letters checked at the end follow the table's
// order.
bool SameMounts(const std::vector<xolt::posix::OpticalMount>& a,
                const std::vector<xolt::posix::OpticalMount>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].device != b[i].device || a[i].mount_point != b[i].mount_point) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace posix = xolt::posix;
  const std::filesystem::path& folder = xolt::fuzz::FuzzFolder("mount_table");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The length is given because a view made from the bare literal would end at its first zero and
  // be empty, and so match at 0. Without a zero pair, cut is npos and the whole input is the
  // table.
  const size_t cut = input.find(std::string_view("\0\0", 2));
  const std::string_view table = input.substr(0, cut);
  const std::string_view descriptor =
      cut == std::string_view::npos ? std::string_view() : input.substr(cut + 2);

  const std::vector<posix::OpticalMount> mounts = posix::ParseOpticalMounts(table);
  // Starts at one because the last line may lack its newline: "a\nb" has one newline but two
  // lines.
  size_t lines = 1;
  for (char c : table) lines += c == '\n';
  Require(mounts.size() <= lines, "more mounts than lines");
  for (size_t i = 0; i < mounts.size(); ++i) {
    Require(!mounts[i].device.empty(), "empty device");
    Require(!mounts[i].mount_point.empty() && mounts[i].mount_point[0] == '/',
            "mount point not absolute");
    for (size_t k = 0; k < i; ++k) {
      Require(mounts[k].mount_point != mounts[i].mount_point, "mount point listed twice");
    }
  }

  const std::string table_path = (folder / "mounts").string();
  xolt::fuzz::WriteFile(table_path, table);
  Require(SameMounts(posix::ReadOpticalMounts(table_path), mounts), "file and text disagree");

  // Escaped again, every mount reads back as it was.
  std::string escaped;
  for (const posix::OpticalMount& mount : mounts) {
    escaped += Escape(mount.device) + " " + Escape(mount.mount_point) + " iso9660 ro 0 0\n";
  }
  Require(SameMounts(posix::ParseOpticalMounts(escaped), mounts), "escapes do not round-trip");

  // The same mount points, each on the image that carries the descriptor.
  const std::string image_path = (folder / "disc.iso").string();
  // Sixteen sectors of 2048 bytes put the descriptor's first byte at offset 32768, where ISO 9660
  // starts its volume descriptors.
  std::string image(16 * 2048, '\0');
  image.append(descriptor);
  xolt::fuzz::WriteFile(image_path, image);
  std::string on_image;
  for (const posix::OpticalMount& mount : mounts) {
    // Every mount now names the same device and has type udf, so the parser must keep entries that
    // differ only in their mount point.
    on_image += Escape(image_path) + " " + Escape(mount.mount_point) + " udf ro 0 0\n";
  }
  xolt::fuzz::WriteFile(table_path, on_image);

  const std::optional<std::string> label = posix::ReadIso9660Label(image_path);
  // The label field is bytes 40 to 71, hence the 72: a descriptor of 71 bytes must yield no label.
  const bool primary =
      descriptor.size() >= 72 && descriptor[0] == 1 && descriptor.substr(1, 5) == "CD001";
  Require(label.has_value() == primary, "label read from a wrong descriptor");
  if (label) {
    Require(label->size() <= 32, "label longer than its field");
    Require(descriptor.substr(40, label->size()) == *label, "label not from byte 40");
    Require(label->empty() || (label->back() != ' ' && label->back() != '\0'),
            "label keeps trailing blanks");
  }

  xolt::PosixPlatformOptions options;
  options.mount_table = table_path;
  options.user_root = (folder / "c").string();
  options.drives_folder = (folder / "drives").string();
  std::unique_ptr<xolt::Platform> platform = xolt::MakePosixPlatform(options);
  // Mount 0 is D, mount 2 is F; mounts past the 22nd, which would follow Y, are not checked.
  for (char letter = 'D'; letter < 'Z'; ++letter) {
    const size_t index = static_cast<size_t>(letter - 'D');
    const bool is_cd = index < mounts.size();
    Require((platform->KindOfDrive(letter) == xolt::DriveKind::kCdRom) == is_cd,
            "CD drives not lettered from D in table order");
    const std::optional<std::string> shown = platform->VolumeLabel(letter);
    Require(shown.has_value() == is_cd, "a label for no drive");
    // Past this point index is below mounts.size(), so mounts[index] is valid.
    if (!shown) continue;
    Require(shown->size() <= 99, "label overflows the caller's buffer");
    // Presence is tested, not length: a disc with a blank label must show an empty one, not the
    // mount point's name.
    if (label) {
      Require(*shown == *label, "drive does not show the disc's label");
    } else {
      // "/media/DISC/" gives "DISC". The root keeps its only slash, so rfind still finds one and
      // the name comes out empty.
      std::string_view name = mounts[index].mount_point;
      while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
      std::string expected = posix::Utf8ToCp1252(name.substr(name.rfind('/') + 1));
      // Cut after the conversion, since the limit counts CP1252 bytes and a UTF-8 character may
      // take several.
      if (expected.size() > 99) expected.resize(99);
      Require(*shown == expected, "label not named after the mount point");
    }
  }
  return 0;
}

#else

extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }

#endif  // _WIN32
