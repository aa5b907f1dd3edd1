// Any bytes as velnor.cfg: '1' first chooses LPT1 and '2' LPT2, with the port base from
// the table; anything else, and an empty file, chooses nothing and leaves the port as it
// was. Only the first character counts, no bus access is made, and nothing is thrown.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "driver/driver.h"
#include "image/image.h"
#include "platform/board.h"
#include "platform/clock.h"
#include "tests/support/temp_dir.h"

namespace {

using velnor::driver::PortChoice;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "config_fuzz: %s\n", what);
  std::abort();
}

const velnor::test_support::TempDir& scratch() {
  static const velnor::test_support::TempDir folder;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const auto config = scratch() / "velnor.cfg";
  const int fd = ::open(config.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create the file");
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n <= 0) fail("cannot write the file");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);

  velnor::platform::VirtualClock clock;
  velnor::image::Image image;
  velnor::driver::Driver driver(clock, image);  // attached to no port: a bus access throws
  constexpr int before = 0x3BC;
  const velnor::platform::PortTable table{{0x378, 0x278}};
  driver.port = before;
  const PortChoice choice = driver.determineport(table, config);

  const int first = size == 0 ? -1 : bytes[0];
  const PortChoice expected = first == '1' ? PortChoice::lpt1
                              : first == '2' ? PortChoice::lpt2
                                             : PortChoice::none;
  const int port = first == '1' ? 0x378 : first == '2' ? 0x278 : before;
  if (choice != expected) fail("the choice is not the first character's");
  if (driver.port != port) fail("the port is not the choice's");
  if (driver.current_control != 0 || clock.now().count() != 0) fail("touched the board");
  return 0;
}
