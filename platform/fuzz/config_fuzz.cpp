// Any bytes as velnor.cfg: '1' first names LPT1 and '2' LPT2; anything else, and an empty
// file, names none. Only the first character counts, and nothing is thrown.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/port_choice.h"
#include "tests/support/temp_dir.h"

namespace {

using velnor::platform::Lpt;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "config_fuzz: %s\n", what);
  std::abort();
}

// The folder is made on the first call and kept until the process exits, so every input is written
// to the same path inside it.
const velnor::test_support::TempDir& scratch() {
  static const velnor::test_support::TempDir folder;
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const velnor::platform::PortSettings settings{scratch() / "velnor.cfg"};
  // O_TRUNC is needed because the path is reused: without it, an empty input would leave the
  // previous input's first byte to be read.
  const int fd = ::open(settings.config.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) fail("cannot create the file");
  // A write may take only part of the bytes, so the loop goes on from `done`; with size 0 it does
  // not run and the file stays empty.
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n <= 0) fail("cannot write the file");
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);

  const velnor::platform::PortChoice choice = velnor::platform::determineport(settings);

  // -1 marks an empty input and equals no byte value, so a first byte of 0 stays a separate case.
  const int first = size == 0 ? -1 : bytes[0];
  const std::optional<Lpt> expected = first == '1'   ? std::optional(Lpt::lpt1)
                                      : first == '2' ? std::optional(Lpt::lpt2)
                                                     : std::nullopt;
  if (choice.config_missing) fail("the file was not found");
  if (choice.lpt != expected) fail("the port named is not the first character's");
  return 0;
}
