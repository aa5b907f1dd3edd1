// velnor started as root through sudo, for the user nobody: every file the run writes
// belongs to that user, whichever board the run is on. Each run is a child of its own,
// since the drop cannot be undone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/board.h"
#include "platform/sudo.h"
#include "platform/trace.h"
#include "sim/sim_board.h"
#include "tests/platform/fakes.h"
#include "tests/support/temp_dir.h"
#include "tests/velnor/velnor_fixture.h"
#include "velnor/velnor.h"

namespace velnor::app {
namespace {

namespace fs = std::filesystem;
using platform::testing::FakeDirect;
using platform::testing::FakePpdev;
using platform::testing::FakeSystem;

constexpr uid_t nobody = 65534;

enum class Path { sim, ppdev, no_port };

struct Case {
  const char* name;
  Path path;
  const char* setting;  // VELNOR_BOARD, for what is taken before the drop
  bool port_opens;      // SELECT PORT starts LPT1, and velnor.cfg names it
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

const Case cases[] = {
    {"sim", Path::sim, "sim", true},
    {"ppdev", Path::ppdev, "ppdev", true},
    {"no_port", Path::no_port, nullptr, false},
};

class Privileges : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to drop to nobody";
    fs::permissions(dir.path(), fs::perms::all);
    proc.port(0, "888\t1912\n");
    proc.port(1, "632\t0\n");
  }

  // The kernel's side of a machine whose devices and port I/O only root may use; for the
  // no-port path, one without ports.
  platform::Machine machine(std::shared_ptr<const platform::HeldPorts> held = nullptr) const {
    auto ppdev = std::make_shared<FakePpdev>();
    ppdev->euid = [] { return ::geteuid(); };
    if (GetParam().path == Path::no_port)
      ppdev->open_errors = {{"/dev/parport0", ENOENT}, {"/dev/parport1", ENOENT}};
    auto direct = std::make_shared<FakeDirect>();
    direct->euid = [] { return ::geteuid(); };
    return platform::testing::fake_machine(
        GetParam().path == Path::no_port ? empty_proc.roots() : proc.roots(), ppdev, direct,
        std::move(held));
  }

  std::unique_ptr<platform::Board> make_board(std::shared_ptr<const platform::HeldPorts> held) {
    const std::string trace = (dir / "trace.txt").string();
    if (GetParam().path == Path::sim) {
      return platform::make_board(
          ("sim:chip=2051,clock=virtual,state=" + (dir / "chip").string()).c_str(),
          trace.c_str(), [](std::string_view options) { return sim::make_sim_board(options); },
          nullptr, std::move(held));
    }
    const auto backend =
        GetParam().path == Path::ppdev ? platform::Backend::ppdev : platform::Backend::automatic;
    return std::make_unique<platform::TraceBoard>(
        std::make_unique<platform::LinuxBoard>(backend, machine(std::move(held))), trace,
        platform::make_text_trace);
  }

  // The keys of the run: WRITE BIN, SELECT PORT LPT1 (with its power prompts where it
  // opens), QUIT TO DOS.
  void script(testing::ShotKeyboard& keys) const {
    keys.type("abc");  // no velnor.cfg, then the power prompts
    keys.choose("WRITE BIN FILE").type("out.bin\r").type("k");
    keys.choose("SELECT PORT").type("\r").type(GetParam().port_opens ? "ab" : "k");
    keys.choose("QUIT TO DOS").type("z");
  }

  // In the child: as root through sudo for nobody, the whole run. Its exit status is
  // velnor's; 100 when the drop was refused, 101 when the keys ran out, 103 when some
  // were left.
  [[noreturn]] void child() {
    if (::chdir(dir.path().c_str()) != 0) ::_exit(102);
    ::setenv("SUDO_UID", "65534", 1);
    ::setenv("SUDO_GID", "65534", 1);
    std::shared_ptr<platform::HeldPorts> held;
    try {
      held = platform::drop_root(GetParam().setting, *platform::make_identity_sys(), machine());
    } catch (const Error&) {
      ::_exit(100);
    }
    console::Screen screen;
    testing::ShotKeyboard keys(screen);
    script(keys);
    Services services;
    services.make_board = [&] { return make_board(held); };
    int status = 101;
    {
      Velnor program(screen, keys, std::move(services));
      try {
        status = program.main();
      } catch (const console::ScriptEnded&) {
      }
      if (program.board() != nullptr) program.board()->finish();
    }
    ::_exit(keys.empty() ? status : 103);
  }

  int run_child() {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) child();
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  test_support::TempDir dir;
  FakeSystem proc;
  FakeSystem empty_proc;
};

TEST_P(Privileges, EveryFileWrittenIsTheUsers) {
  ASSERT_EQ(run_child(), 0);
  std::vector<std::string> expected = {"out.bin", "trace.txt"};
  if (GetParam().port_opens) expected.push_back("velnor.cfg");
  if (GetParam().path == Path::sim) expected.push_back("chip");
  std::vector<std::string> written;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename();
    written.push_back(name);
    struct stat info {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, nobody) << name;
    EXPECT_EQ(info.st_gid, nobody) << name;
  }
  std::sort(written.begin(), written.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(written, expected);
  if (GetParam().port_opens) {
    EXPECT_EQ(dir.read("velnor.cfg"), "1");
  }
  // The trace holds the port's accesses wherever a port was opened.
  EXPECT_EQ(dir.read("trace.txt").empty(), !GetParam().port_opens);
}

INSTANTIATE_TEST_SUITE_P(Boards, Privileges, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& c) {
                           return std::string(c.param.name);
                         });

}  // namespace
}  // namespace velnor::app
