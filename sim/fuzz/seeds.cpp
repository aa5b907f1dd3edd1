// Writes one seed file per state file of the state tests' table into the directory given:
// the first byte picks the chip asked for as the fuzz target reads it, the rest is the file.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/sim/state_cases.h"

namespace {

char chip_selector(velnor::sim::ChipType type) {
  using enum velnor::sim::ChipType;
  return type == at89c1051 ? '\0' : type == at89c2051 ? '\1' : '\2';
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: state_fuzz_seeds DIRECTORY\n");
    return 1;
  }
  const std::string directory = argv[1];
  bool written = true;
  int index = 0;
  for (const auto& c : velnor::sim::cases::state_cases()) {
    std::ofstream seed(directory + "/case" + std::to_string(index++), std::ios::binary);
    seed << chip_selector(c.asked);
    seed.write(reinterpret_cast<const char*>(c.bytes.data()),
               static_cast<std::streamsize>(c.bytes.size()));
    written = static_cast<bool>(seed) && written;
  }
  if (!written) std::fprintf(stderr, "state_fuzz_seeds: cannot write into %s\n", argv[1]);
  return written ? 0 : 1;
}
