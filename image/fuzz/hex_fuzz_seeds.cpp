// Writes one seed file per text of the image tests' tables into the directory given: the
// first byte picks the device size and the format as the fuzz target reads it, the rest
// is the text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/image/file_cases.h"
#include "tests/image/hex_cases.h"
#include "tests/support/seed_corpus.h"

namespace {

using velnor::image::FileFormat;

char size_selector(std::int16_t byte_count) {
  return byte_count == 1024 ? '\0' : byte_count == 2048 ? '\1' : '\2';
}

// The device size of 1024 with the format choice: none, hex, srec, bin.
char format_selector(std::optional<FileFormat> forced) {
  if (!forced) return '\0';
  return static_cast<char>(3 * (1 + static_cast<int>(*forced)));
}

}  // namespace

int main(int argc, char** argv) {
  namespace cases = velnor::image::cases;
  namespace file_cases = velnor::image::file_cases;
  std::vector<velnor::test_support::Seed> seeds;
  for (const auto& c : cases::load_cases())
    seeds.push_back({c.name, std::string(1, size_selector(c.byte_count)) + c.text});
  for (const auto& c : cases::refusal_cases())
    seeds.push_back({c.name, std::string(1, '\0') + c.text});
  // The 64 KB binaries would only make every run slow.
  constexpr std::size_t longest = 16384;
  for (const auto& c : file_cases::load_cases()) {
    if (c.text.size() <= longest)
      seeds.push_back({std::string("File") + c.name, format_selector(c.forced) + c.text});
  }
  for (const auto& c : file_cases::refusal_cases()) {
    if (c.text.size() <= longest)
      seeds.push_back({std::string("File") + c.name, format_selector(c.forced) + c.text});
  }
  return velnor::test_support::write_seed_corpus(argc, argv, "hex_fuzz_seeds", seeds);
}
