// With no port base, or no opened port, nothing may reach an I/O address.
#include <functional>
#include <vector>

#include "tests/driver/driver_fixture.h"

namespace velnor::driver::testing {
namespace {

struct Operation {
  const char* name;
  std::function<void(Driver&)> run;
};

// The arguments are ones the driver accepts when a port is there, such as lock bit 1, so a missing
// port is the one reason left for a throw. The 0x12 bytes are not erased, so write_data would have
// something to program.
const Operation operations[] = {
    {"set_port_mode", [](Driver& d) { d.set_port_mode(); }},
    {"sendport", [](Driver& d) { d.sendport(Port8255::port_b, 0x42); }},
    {"getport", [](Driver& d) { d.getport(Port8255::port_c); }},
    {"set_control", [](Driver& d) { d.set_control(CTRL_RESET); }},
    {"increment", [](Driver& d) { d.increment(); }},
    {"reset_chip", [](Driver& d) { d.reset_chip(); }},
    {"init_programmer", [](Driver& d) { d.init_programmer(); }},
    {"release_chip", [](Driver& d) { d.release_chip(); }},
    {"wait_ready", [](Driver& d) { d.wait_ready(); }},
    {"read_signature", [](Driver& d) { d.read_signature(); }},
    {"chip_erase", [](Driver& d) { d.chip_erase(); }},
    {"write_data", [](Driver& d) { d.write_data(std::vector<std::uint8_t>(16, 0x12), nullptr); }},
    {"verify", [](Driver& d) { d.verify(std::vector<std::uint8_t>(16, 0x12), nullptr); }},
    {"blank_check", [](Driver& d) { d.blank_check(16, nullptr); }},
    {"read_data", [](Driver& d) { d.read_data(16, nullptr); }},
    {"program_lock_bit", [](Driver& d) { d.program_lock_bit(1); }},
};

TEST_F(DriverTest, EveryBusOperationRefusesWithoutAPort) {
  struct Setting {
    const char* name;
    int port;
    bool attached;
  };
  // A port number that is set does not help without an open port, nor the reverse. 0x10000 needs
  // 17 bits: cut to the 16 bits that PortIo takes, it would become address 0.
  for (const Setting s : {Setting{"port 0", 0, true}, Setting{"no port open", BASE, false},
                          Setting{"base beyond the I/O space", 0x10000, true}}) {
    for (const Operation& op : operations) {
      SCOPED_TRACE(std::string(s.name) + ": " + op.name);
      driver.set_port(s.port);
      driver.attach(s.attached ? &io : nullptr);
      progress.clear();
      EXPECT_THROW(op.run(driver), NoPortError);
      // The message is built only when the check fails, so front() is never called on an empty
      // log.
      EXPECT_TRUE(log.events.empty()) << "I/O or a wait: " << to_string(log.events.front());
      // The same driver goes through all 48 combinations, so a control word recorded before the
      // port check would still show here in the later ones.
      EXPECT_EQ(driver.current_control(), 0);
    }
  }
}

// The base given to set_port outlives a detach: attach alone is enough to go on. The list holds
// one write, so the refused call was neither logged nor kept for later.
TEST_F(DriverTest, ReattachingResumesTheBus) {
  driver.attach(nullptr);
  EXPECT_THROW(driver.release_chip(), NoPortError);
  driver.attach(&io);
  driver.release_chip();
  EXPECT_EQ(bus(), (Ops{"b 80"}));
}

}  // namespace
}  // namespace velnor::driver::testing
