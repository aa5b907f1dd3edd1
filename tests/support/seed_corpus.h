#pragma once
// The seed corpus of a fuzz target, written from its tests' table: one file a seed in the
// directory that the seed program's one argument names.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace velnor::test_support {

struct Seed {
  std::string name;
  std::string bytes;
};

// The whole main of a seed program.
inline int write_seed_corpus(int argc, char** argv, const char* program,
                             const std::vector<Seed>& seeds) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", program);
    return 1;
  }
  const std::string directory = argv[1];
  bool written = true;
  for (const Seed& seed : seeds) {
    std::ofstream file(directory + "/" + seed.name, std::ios::binary);
    file.write(seed.bytes.data(), static_cast<std::streamsize>(seed.bytes.size()));
    written = static_cast<bool>(file) && written;
  }
  if (!written) std::fprintf(stderr, "%s: cannot write into %s\n", program, argv[1]);
  return written ? 0 : 1;
}

}  // namespace velnor::test_support
