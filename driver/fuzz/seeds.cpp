// Writes one seed file per velnor.cfg of the configuration tests' table (those that
// exist) into the directory given, each cut to 4096 bytes.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/driver/config_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: config_fuzz_seeds DIRECTORY\n");
    return 1;
  }
  const std::string directory = argv[1];
  bool written = true;
  int index = 0;
  for (const auto& c : velnor::driver::cases::config_cases()) {
    if (!c.content) continue;
    std::ofstream seed(directory + "/config" + std::to_string(index++), std::ios::binary);
    seed << c.content->substr(0, std::min<std::size_t>(c.content->size(), 4096));
    written = static_cast<bool>(seed) && written;
  }
  if (!written) std::fprintf(stderr, "config_fuzz_seeds: cannot write into %s\n", argv[1]);
  return written ? 0 : 1;
}
