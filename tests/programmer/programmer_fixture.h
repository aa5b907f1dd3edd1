#pragma once
// A programmer on a simulated board with the virtual clock, its port opened and the
// chip's session begun, and an operator that answers every prompt at once.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "programmer/operations.h"
#include "programmer/programmer.h"
#include "programmer/session.h"
#include "sim/sim_board.h"
#include "tests/support/temp_dir.h"

namespace velnor::programmer::testing {

inline constexpr Remedies test_remedies{"try the other one.", "name one."};

struct AnsweringOperator final : Operator {
  std::vector<PowerPrompt> prompts;
  void power_prompt(PowerPrompt prompt) override { prompts.push_back(prompt); }
};

class OnSimulatedChip : public ::testing::Test {
 protected:
  void start(const std::string& options = "chip=2051") {
    auto board = std::make_unique<sim::SimBoard>(
        sim::parse_options(options + ",clock=virtual,state=" + (scratch.path() / "chip").string()),
        messages);
    sim_ = board.get();
    programmer.emplace(std::move(board), driver::standard_timing);
    programmer->open(platform::Lpt::lpt1, test_remedies);
    session.emplace(*programmer, answers);
  }

  sim::Chip& chip() { return sim_->chip(); }

  test_support::TempDir scratch;
  std::ostringstream messages;
  AnsweringOperator answers;
  std::optional<Programmer> programmer;
  std::optional<Session> session;
  Operations operations() { return {*programmer, answers}; }

 private:
  sim::SimBoard* sim_ = nullptr;
};

}  // namespace velnor::programmer::testing
