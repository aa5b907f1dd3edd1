/*
 * Checks how a program started through sudo gives up root. invoking_user finds the user from
 * SUDO_UID and SUDO_GID, become changes the process to that user, and drop_root takes the ports
 * first, then drops, and returns what it holds. Fakes replace the identity calls, the port devices
 * and the port I/O and log their calls, so the tests compare order as well as outcome. In the
 * DropRoot fixture the port fakes ask the fake identity for its current uid, so a drop there shows
 * in them at once. Boards opened after the drop get the held ports through a new machine.
 */
#include "platform/sudo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/error.h"
#include "tests/platform/fakes.h"

namespace velnor::platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeDirect;
using testing::FakeIdentity;
using testing::FakePpdev;
using testing::FakeSystem;

using Env = std::map<std::string, std::string>;

TEST(InvokingUser, OnlyRootThroughSudoByAnotherUserHasOne) {
  struct Case {
    uid_t euid;
    Env env;
    std::optional<uid_t> uid;
  };
  const Case cases[] = {
      {0, {{"SUDO_UID", "1000"}, {"SUDO_GID", "1001"}}, 1000},
      {0, {}, std::nullopt},                                     // root itself
      {0, {{"SUDO_UID", "0"}, {"SUDO_GID", "0"}}, std::nullopt},  // sudo by root
      {1000, {{"SUDO_UID", "1000"}, {"SUDO_GID", "1000"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeIdentity identity;
    identity.euid = c.euid;
    identity.env = c.env;
    const auto user = invoking_user(identity);
    // A mismatch has to end the test here, because the lines below dereference c.uid, which is
    // empty in three of the four cases.
    ASSERT_EQ(user.has_value(), c.uid.has_value()) << c.euid;
    if (user) {
      EXPECT_EQ(user->uid, *c.uid);
      // The one case with a user has gid 1001 beside uid 1000, so a swap of the two would show.
      // Another such case would need its own expected gid.
      EXPECT_EQ(user->gid, 1001u);
    }
  }
}

// Broken variables must throw rather than give no user, which would read as root without sudo.
// 99999999999 is beyond a 32-bit uid, whose largest value is 4294967295, and 10x must not pass as
// 10.
TEST(InvokingUser, SudoVariablesThatNameNoUserAreRefused) {
  for (const Env& env : {Env{{"SUDO_UID", "1000"}},
                         Env{{"SUDO_UID", "1000"}, {"SUDO_GID", ""}},
                         Env{{"SUDO_UID", "-1"}, {"SUDO_GID", "1000"}},
                         Env{{"SUDO_UID", "10x"}, {"SUDO_GID", "1000"}},
                         Env{{"SUDO_UID", "99999999999"}, {"SUDO_GID", "1000"}}}) {
    FakeIdentity identity;
    identity.env = env;
    EXPECT_THROW(invoking_user(identity), Error) << env.begin()->second;
  }
}

// The uid goes last because setgroups and setgid need the privilege that setuid gives up. Nothing
// may follow a failed step: when setgid fails, setuid is not tried.
TEST(Become, GroupsThenGidThenUidAndAFailureStopsThere) {
  struct Case {
    const char* failing;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"", {"setgroups 1001", "setgid 1001", "setuid 1000"}},
      {"setgroups", {"setgroups 1001"}},
      {"setgid", {"setgroups 1001", "setgid 1001"}},
      {"setuid", {"setgroups 1001", "setgid 1001", "setuid 1000"}},
  };
  for (const Case& c : cases) {
    FakeIdentity identity;
    identity.errors[c.failing] = EPERM;
    try {
      become(identity, {1000, 1001});
      EXPECT_EQ(std::string(c.failing), "");
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr("cannot drop root to the user who ran sudo (uid 1000"));
      EXPECT_THAT(e.what(), HasSubstr("Operation not permitted"));
    }
    // A failed call is logged too, so the expected list ends with the step that failed.
    EXPECT_EQ(identity.calls, c.calls) << c.failing;
  }
}

// A program started through sudo on a machine whose port devices and port I/O only root
// may use: what the board of each setting needs is taken before the drop, and both ports
// open afterwards, as the user.
class DropRoot : public ::testing::Test {
 protected:
  DropRoot() {
    // 888 is 378 hex and 1912 is 778 hex; the 0 of the next port means it has no second range. So
    // the direct case expects ioperm on 77a, two above 778, for LPT1 and nothing like it for LPT2.
    proc.port(0, "888\t1912\n");
    proc.port(1, "632\t0\n");
    identity.env = {{"SUDO_UID", "1000"}, {"SUDO_GID", "1000"}};
    // The callbacks read identity at the time of use, so the fakes see uid 1000 as soon as the
    // drop is done. They go through the fixture, so a test may assign a fresh FakeIdentity to the
    // member.
    ppdev->euid = [this] { return identity.euid; };
    direct->euid = [this] { return identity.euid; };
  }
  Machine machine(std::shared_ptr<const HeldPorts> held = nullptr) {
    return testing::fake_machine(proc.roots(), ppdev, direct, std::move(held));
  }
  FakeSystem proc;
  FakeIdentity identity;
  std::shared_ptr<FakePpdev> ppdev = std::make_shared<FakePpdev>();
  std::shared_ptr<FakeDirect> direct = std::make_shared<FakeDirect>();
};

TEST_F(DropRoot, TakesEveryPortBeforeTheDropAndOpensThemAfterIt) {
  struct Case {
    const char* setting;
    Backend backend;
    bool ppdev_there;
    const char* opened_as;
    std::vector<std::string> taken;  // ppdev opens, then ioperm calls, before the drop
  };
  const Case cases[] = {
      {"ppdev", Backend::ppdev, true, "ppdev", {"open /dev/parport0", "open /dev/parport1"}},
      {"direct", Backend::direct, true, "direct",
       {"ioperm 378 3", "ioperm 77a 1", "ioperm 278 3"}},
      {nullptr, Backend::automatic, true, "ppdev", {"open /dev/parport0", "open /dev/parport1"}},
      {"auto", Backend::automatic, false, "direct",
       {"open /dev/parport0", "open /dev/parport1", "ioperm 378 3", "ioperm 77a 1",
        "ioperm 278 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    // The case before left the identity at uid 1000. It has to be root again, or drop_root would
    // find no user to drop to.
    identity = FakeIdentity{};
    identity.env = {{"SUDO_UID", "1000"}, {"SUDO_GID", "1000"}};
    ppdev->open_errors.clear();
    if (!c.ppdev_there)
      ppdev->open_errors = {{"/dev/parport0", ENOENT}, {"/dev/parport1", ENOENT}};
    ppdev->forget();
    direct->calls.clear();

    auto held = drop_root(c.setting, identity, machine());
    // Copied before a board opens anything, so the list holds what drop_root took and nothing
    // later.
    std::vector<std::string> taken = ppdev->calls();
    taken.insert(taken.end(), direct->calls.begin(), direct->calls.end());
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(identity.euid, 1000u);

    LinuxBoard board(c.backend, machine(held));
    board.open(Lpt::lpt1).outb(0x378, 0x55);
    board.open(Lpt::lpt2).outb(0x278, 0x66);  // SELECT PORT, after the drop
    EXPECT_EQ(board.name(), c.opened_as);
    if (std::string(c.opened_as) == "ppdev") {
      EXPECT_THAT(ppdev->calls(), ::testing::Contains("PPWDATA 66"));
    } else {
      EXPECT_THAT(direct->calls, ::testing::Contains("outb 278 66"));
    }
  }
  // Without them the user could open neither.
  LinuxBoard unheld(Backend::ppdev, machine());
  EXPECT_THROW(unheld.open(Lpt::lpt1), BoardError);
}

// The board's machine shares ownership with held, so no close may appear when the inner block
// ends. held.reset() then drops the last reference and both devices close.
TEST_F(DropRoot, HeldDevicesStayOpenUntilTheLastBoardLetsGo) {
  auto held = drop_root("ppdev", identity, machine());
  {
    LinuxBoard board(Backend::ppdev, machine(held));
    board.open(Lpt::lpt1);
    board.open(Lpt::lpt1);  // the same device claimed again
  }
  EXPECT_THAT(ppdev->calls(), ::testing::Not(::testing::Contains(HasSubstr("close"))));
  held.reset();
  EXPECT_THAT(ppdev->calls(), ::testing::IsSupersetOf({"close 7", "close 8"}));
}

// A command line may name a port beyond LPT2 by its device: every port the kernel lists
// is held.
TEST_F(DropRoot, APortNamedByItsDeviceIsHeldToo) {
  // 49152 is C000 hex, the address the write below uses.
  proc.port(2, "49152\t0\n");
  auto held = drop_root(nullptr, identity, machine());
  EXPECT_THAT(ppdev->calls(), ::testing::Contains("open /dev/parport2"));
  LinuxBoard board(Backend::automatic, machine(held));
  board.open_parport(2).outb(0xC000, 0x77);
  EXPECT_THAT(ppdev->calls(), ::testing::Contains("PPWDATA 77"));
}

// A setting that needs no port, or is not understood, must still end with root given up. The null
// result means that nothing is held, not that the drop was skipped.
TEST_F(DropRoot, DropsOnEveryPathAndTakesNothingForTheSim) {
  for (const char* setting : {"sim", "sim:chip=4051", "bogus"}) {
    identity = FakeIdentity{};
    identity.env = {{"SUDO_UID", "65534"}, {"SUDO_GID", "65534"}};
    ppdev->forget();
    EXPECT_EQ(drop_root(setting, identity, machine()), nullptr) << setting;
    EXPECT_THAT(identity.calls, ElementsAre("setgroups 65534", "setgid 65534", "setuid 65534"));
    EXPECT_TRUE(ppdev->calls().empty()) << setting;
    EXPECT_TRUE(direct->calls.empty()) << setting;
  }
}

// Root without the sudo variables has no user to become, so even a setting that uses ports takes
// none.
TEST_F(DropRoot, WithoutSudoNothingIsTakenOrChanged) {
  identity.env.clear();
  EXPECT_EQ(drop_root("ppdev", identity, machine()), nullptr);
  EXPECT_TRUE(identity.calls.empty());
  EXPECT_TRUE(ppdev->calls().empty());
}

// setuid fails after the ports were taken, and the exception leaves the caller no handle to
// release them with, so they have to be closed on the way out.
TEST_F(DropRoot, AFailedDropLetsGoOfWhatWasTaken) {
  identity.errors["setuid"] = EPERM;
  EXPECT_THROW(drop_root("ppdev", identity, machine()), Error);
  EXPECT_THAT(ppdev->calls(), ::testing::IsSupersetOf({"close 7", "close 8"}));
}

}  // namespace
}  // namespace velnor::platform
