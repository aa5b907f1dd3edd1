// Writes one seed file per key sequence of the decoder tests' table into the directory
// given, in the fuzz target's layout: a byte of options (0: UTF-8, splits from seed 0),
// the table index of the sequence to embed, then the bytes.
#include <string>
#include <vector>

#include "tests/console/key_cases.h"
#include "tests/support/seed_corpus.h"

int main(int argc, char** argv) {
  std::vector<velnor::test_support::Seed> seeds;
  for (const auto& c : velnor::console::test::key_cases) {
    std::string bytes(1, '\0');
    bytes += static_cast<char>(seeds.size());
    bytes += c.bytes;
    seeds.push_back({"seed-" + std::to_string(seeds.size()), bytes});
  }
  return velnor::test_support::write_seed_corpus(argc, argv, "key_fuzz_seeds", seeds);
}
