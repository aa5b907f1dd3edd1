// Writes one seed file per velnor.cfg of the configuration tests' table (those that
// exist) into the directory given, each cut to 4096 bytes.
#include <string>
#include <vector>

#include "tests/platform/config_cases.h"
#include "tests/support/seed_corpus.h"

int main(int argc, char** argv) {
  std::vector<velnor::test_support::Seed> seeds;
  for (const auto& c : velnor::platform::cases::config_cases())
    if (c.content)
      seeds.push_back({"config" + std::to_string(seeds.size()), c.content->substr(0, 4096)});
  return velnor::test_support::write_seed_corpus(argc, argv, "config_fuzz_seeds", seeds);
}
