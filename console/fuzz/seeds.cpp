// Writes one seed file per key sequence of the decoder tests' table into the directory
// given, in the fuzz target's layout: a byte of options (0: UTF-8, splits from seed 0),
// the table index of the sequence to embed, then the bytes.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/console/key_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: key_fuzz_seeds DIRECTORY\n");
    return 1;
  }
  const std::string directory = argv[1];
  bool written = true;
  unsigned index = 0;
  for (const auto& c : velnor::console::test::key_cases) {
    std::ofstream seed(directory + "/seed-" + std::to_string(index), std::ios::binary);
    seed << '\0' << static_cast<char>(index) << c.bytes;
    written = static_cast<bool>(seed) && written;
    ++index;
  }
  if (!written) std::fprintf(stderr, "key_fuzz_seeds: cannot write into %s\n", argv[1]);
  return written ? 0 : 1;
}
