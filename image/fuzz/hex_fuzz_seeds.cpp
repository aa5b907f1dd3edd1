// Writes one seed file per HEX text of the image tests' table into the directory given:
// the first byte picks the device size as the fuzz target reads it, the rest is the text.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/image/hex_cases.h"
#include "tests/support/seed_corpus.h"

namespace {

char size_selector(std::int16_t byte_count) {
  return byte_count == 1024 ? '\0' : byte_count == 2048 ? '\1' : '\2';
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<velnor::test_support::Seed> seeds;
  for (const auto& c : velnor::image::cases::load_cases())
    seeds.push_back({c.name, std::string(1, size_selector(c.byte_count)) + c.text});
  for (const auto& c : velnor::image::cases::refusal_cases())
    seeds.push_back({c.name, std::string(1, '\0') + c.text});
  return velnor::test_support::write_seed_corpus(argc, argv, "hex_fuzz_seeds", seeds);
}
