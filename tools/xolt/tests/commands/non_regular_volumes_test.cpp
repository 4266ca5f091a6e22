// verify and volumes when XOLT.CFG names a FIFO or a device: "not a volume",
// exit 1, and never an open that waits for a writer.
#include "cli_fixture.h"

namespace xolt::cli_test {
namespace {

class NonRegularVolumesTest : public GameFolder {};

TEST_F(NonRegularVolumesTest, AFifoOrADeviceInTheConfigurationIsNoVolumeAndNothingWaits) {
  XOLT_SKIP_ON_WINDOWS("FIFOs and device files are POSIX's");
#if !defined(_WIN32)
  VolumeWriter good(1);
  good.AddFile("A.TXT", "a");
  Volume("GOOD.XOL", good);
  ASSERT_EQ(mkfifo(At("PIPE.XOL").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", At("ZERO.XOL"));
  Config({"GOOD.XOL", "PIPE.XOL", "ZERO.XOL"});
  // A regression would wait for ever; timeout ends it and says so (124).
  const auto run = [&](const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/timeout", "20", XOLT_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(dir_, argv);
  };
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> want;
  } cases[] = {
      {{"verify"},
       {"PIPE.XOL: not a volume: a FIFO, not a regular file",
        "ZERO.XOL: not a volume: a device, not a regular file", "GOOD.XOL: ok"}},
      {{"verify", "PIPE.XOL"}, {"PIPE.XOL: not a volume: a FIFO, not a regular file"}},
      {{"volumes"},
       {"PIPE.XOL is listed in XOLT.CFG but is not a volume: a FIFO, not a regular file",
        "ZERO.XOL is listed in XOLT.CFG but is not a volume: a device, not a regular file",
        "GOOD.XOL"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.size() == 1 ? c.args[0] : c.args[0] + " " + c.args[1]);
    const Result r = run(c.args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const std::string& w : c.want) EXPECT_TRUE(Has(r.out, w)) << w << "\n" << r.out;
  }
  // The good volume still serves.
  EXPECT_EQ(run({"cat", "A.TXT"}).out, "a");
#endif
}

}  // namespace
}  // namespace xolt::cli_test
