/*
 * Checks SHA-256 digests against known values and piecewise against whole hashing, then takes a
 * manifest through formatting, parsing and comparison. The digests in the manifest half are runs
 * of one letter, so those checks cover the text format without depending on the hash. A malformed
 * manifest must give an error that begins with the number of the offending line.
 */
#include "authoring/manifest.h"

#include <gtest/gtest.h>

#include "authoring/sha256.h"

namespace xolt::authoring {
namespace {

TEST(Sha256Test, KnownDigests) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: two blocks
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input.size());
    EXPECT_EQ(Sha256Hex(c.input), c.digest);
  }
  // Fed in pieces that straddle the 64-byte blocks, the same digest.
  const std::string text(1000, 'q');
  for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{333}}) {
    SCOPED_TRACE(piece);
    Sha256 sha;
    // The last piece may be short, since substr stops at the end of the text: with pieces of 333
    // bytes the fourth starts at 999 and holds one byte.
    for (size_t at = 0; at < text.size(); at += piece)
      sha.Update(std::string_view(text).substr(at, piece));
    std::string hex;
    for (uint8_t b : sha.Finish()) {
      static constexpr char kHex[] = "0123456789abcdef";
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    EXPECT_EQ(hex, Sha256Hex(text));
  }
}

TEST(ManifestTest, RoundTripsAndNamesEveryDifference) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  const Digests digests = {{"DATA\\CAF\xC9.TXT", a}, {"README.TXT", b}};
  const std::string text = FormatManifest(digests);
  EXPECT_EQ(text, a + "  DATA\\CAF\xC9.TXT\n" + b + "  README.TXT\n");
  Digests read;
  std::string error;
  ASSERT_TRUE(ParseManifest(text, &read, &error)) << error;
  EXPECT_EQ(read, digests);
  // CRLF endings, an empty line and a name with a blank inside are accepted. read still holds the
  // two entries parsed above, so the comparison also shows that a parse replaces them.
  ASSERT_TRUE(ParseManifest(a + "  A B.TXT\r\n\n", &read, &error)) << error;
  EXPECT_EQ(read, (Digests{{"A B.TXT", a}}));

  EXPECT_TRUE(CompareWithManifest(digests, digests).empty());
  // The first argument is the manifest, the second the volume: the manifest's own entries are
  // reported first, then NEW.TXT, which only the volume has.
  const std::vector<std::string> differences =
      CompareWithManifest(digests, {{"README.TXT", c}, {"NEW.TXT", a}});
  EXPECT_EQ(differences, (std::vector<std::string>{
                             "DATA\\CAF\xC9.TXT: listed in the manifest, but not in the volume",
                             "README.TXT: its content differs from the manifest's SHA-256",
                             "NEW.TXT: in the volume, but not in the manifest"}));

  const struct {
    std::string text;
    const char* error;
  } bad[] = {
      {a + " README.TXT\n", "line 1 is not"},
      {b + "  X\n" + std::string(63, 'a') + "  README.TXT\n", "line 2 is not"},
      {std::string(64, 'A') + "  README.TXT\n", "line 1 is not"},  // upper-case hex
      {a + "  \n", "line 1 is not"},
      {a + "  X\n" + b + "  X\n", "line 2 lists X a second time"},
  };
  for (const auto& c2 : bad) {
    SCOPED_TRACE(c2.error);
    EXPECT_FALSE(ParseManifest(c2.text, &read, &error));
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(error.rfind(c2.error, 0), 0u) << error;
  }
}

}  // namespace
}  // namespace xolt::authoring
