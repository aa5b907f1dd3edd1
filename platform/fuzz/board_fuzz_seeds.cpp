// Writes the seed corpus of the settings' fuzz target into the directory given: the board
// tests' settings, "sim:" with every value of the simulator's option forms and a few
// write cycles in numbers, and every accepted VELNOR_TIMING after a NUL. The first byte
// is the target's choice of trace (none).
#include <string>
#include <string_view>
#include <vector>

#include "platform/timing_setting.h"
#include "sim/options.h"
#include "tests/platform/board_cases.h"
#include "tests/support/seed_corpus.h"

int main(int argc, char** argv) {
  namespace cases = velnor::platform::cases;
  std::vector<std::string> settings;
  for (const auto& c : cases::accepted_settings)
    if (c.text != nullptr) settings.emplace_back(c.text);
  for (const char* text : cases::refused_settings) settings.emplace_back(text);
  std::string all = "sim:";
  for (const auto& form : velnor::sim::option_forms()) {
    for (std::string_view rest = form.values;;) {
      const auto bar = rest.find('|');
      const std::string item = std::string(form.key) + "=" + std::string(rest.substr(0, bar));
      settings.push_back("sim:" + item);
      if (bar == std::string_view::npos) {
        all += (all.size() > 4 ? "," : "") + item;
        break;
      }
      rest.remove_prefix(bar + 1);
    }
  }
  settings.push_back(all);
  // The write cycle's forms with numbers in them, accepted and refused.
  for (const char* item : {"twc=300", "twc=300-2000", "twc=2000-300", "twc=0-2001",
                           "twc=300-2000,seed=7", "seed=18446744073709551616"})
    settings.push_back(std::string("sim:") + item);
  for (std::string_view rest = velnor::platform::accepted_timings;;) {
    const auto comma = rest.find(", ");
    settings.push_back(std::string("sim") + '\0' + std::string(rest.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 2);
  }

  std::vector<velnor::test_support::Seed> seeds;
  for (std::size_t i = 0; i < settings.size(); ++i)
    seeds.push_back({"setting" + std::to_string(i), std::string(1, '\0') + settings[i]});
  return velnor::test_support::write_seed_corpus(argc, argv, "board_fuzz_seeds", seeds);
}
