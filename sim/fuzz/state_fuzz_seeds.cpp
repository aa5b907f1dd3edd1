// Writes one seed file per state file of the state tests' table into the directory given:
// the first byte picks the chip asked for as the fuzz target reads it, the rest is the file.
#include <string>
#include <vector>

#include "tests/sim/state_cases.h"
#include "tests/support/seed_corpus.h"

namespace {

char chip_selector(velnor::sim::ChipType type) {
  using enum velnor::sim::ChipType;
  return type == at89c1051 ? '\0' : type == at89c2051 ? '\1' : '\2';
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<velnor::test_support::Seed> seeds;
  for (const auto& c : velnor::sim::cases::state_cases()) {
    std::string bytes(1, chip_selector(c.asked));
    bytes.append(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
    seeds.push_back({"case" + std::to_string(seeds.size()), bytes});
  }
  return velnor::test_support::write_seed_corpus(argc, argv, "state_fuzz_seeds", seeds);
}
