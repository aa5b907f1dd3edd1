// Writes one seed per command line of the command line tests' refusals, and a few that
// are taken, each as its words joined by NUL bytes.
#include <string>
#include <vector>

#include "tests/commands/command_line_cases.h"
#include "tests/support/seed_corpus.h"

int main(int argc, char** argv) {
  std::vector<std::vector<std::string>> lines = {
      {"program", "a.hex", "--device", "4051", "--lock", "both", "--yes", "--json"},
      {"read", "--", "-", "--format=srec", "--port", "/dev/parport2"},
      {"lock", "2", "--quiet", "--force"},
  };
  for (const auto& refusal : velnor::commands::cases::refusals()) lines.push_back(refusal.args);
  std::vector<velnor::test_support::Seed> seeds;
  for (const auto& words : lines) {
    std::string bytes;
    for (std::size_t i = 0; i < words.size(); ++i) bytes += (i == 0 ? "" : std::string(1, '\0')) + words[i];
    seeds.push_back({"line" + std::to_string(seeds.size()), bytes});
  }
  return velnor::test_support::write_seed_corpus(argc, argv, "command_line_fuzz_seeds", seeds);
}
