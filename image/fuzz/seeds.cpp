// Writes one seed file per HEX text of the image tests' table into the directory given:
// the first byte picks the device size as the fuzz target reads it, the rest is the text.
#include <cstdio>
#include <fstream>
#include <string>

#include "tests/image/hex_cases.h"

namespace {

char size_selector(std::int16_t byte_count) {
  return byte_count == 1024 ? '\0' : byte_count == 2048 ? '\1' : '\2';
}

bool write_seed(const std::string& directory, const char* name, char selector,
                const std::string& text) {
  std::ofstream seed(directory + "/" + name, std::ios::binary);
  seed << selector << text;
  return static_cast<bool>(seed);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hex_fuzz_seeds DIRECTORY\n");
    return 1;
  }
  const std::string directory = argv[1];
  bool written = true;
  for (const auto& c : velnor::image::cases::load_cases())
    written = write_seed(directory, c.name, size_selector(c.byte_count), c.text) && written;
  for (const auto& c : velnor::image::cases::refusal_cases())
    written = write_seed(directory, c.name, '\0', c.text) && written;
  if (!written) std::fprintf(stderr, "hex_fuzz_seeds: cannot write into %s\n", argv[1]);
  return written ? 0 : 1;
}
