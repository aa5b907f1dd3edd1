// velnor --events on the simulated board: every event of real runs (one board, four
// boards, a failing chip) against the schema the manual installs, the order a follower
// can rely on, the targets, and a reader that is slow or goes away.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/state_file.h"
#include "tests/commands/command_run.h"
#include "tests/commands/trays.h"
#include "tests/support/json_schema.h"

namespace velnor::commands::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const test_support::JsonSchema& schema() {
  static const test_support::JsonSchema checked(
      json::parse(read_file(fs::path(VELNOR_SOURCE_DIR) / "man/velnor-events.schema.json")));
  return checked;
}

std::vector<json> events_of(const std::string& text) {
  std::vector<json> events;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    events.push_back(json::parse(line, nullptr, false));
    EXPECT_FALSE(events.back().is_discarded()) << "not JSON: " << line;
  }
  return events;
}

// Every event keeps the schema, and the stream keeps the order a follower relies on:
// run_start first and run_end last, the time never going back, and on each board a
// chip's events between its chip_start and its chip_result, each phase closed before the
// next begins, progress within its phase and never going back.
void check_stream(const std::vector<json>& events, int status) {
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front()["event"], "run_start");
  EXPECT_EQ(events.back()["event"], "run_end");
  EXPECT_EQ(events.back()["exit_status"], status);
  struct Board {
    bool in_chip = false;
    std::string phase;
    int done = 0;
  };
  std::map<std::string, Board> boards;
  long long time = 0;
  for (const json& event : events) {
    const std::vector<std::string> faults = schema().faults(event);
    EXPECT_TRUE(faults.empty()) << event.dump() << "\n" << ::testing::PrintToString(faults);
    EXPECT_GE(event["t"].get<long long>(), time) << event.dump();
    time = event["t"].get<long long>();
    if (!event["board"].is_string()) continue;
    Board& board = boards[event["board"]];
    const std::string kind = event["event"];
    if (kind == "chip_start") {
      EXPECT_FALSE(board.in_chip) << event.dump();
      board.in_chip = true;
    } else if (kind == "chip_result") {
      EXPECT_EQ(board.phase, "") << event.dump();
      board.in_chip = false;
    } else if (kind == "phase_start") {
      EXPECT_TRUE(board.in_chip) << event.dump();
      EXPECT_EQ(board.phase, "") << event.dump();
      board.phase = event["phase"];
      board.done = 0;
    } else if (kind == "phase_end") {
      EXPECT_EQ(board.phase, event["phase"]) << event.dump();
      board.phase.clear();
    } else if (kind == "progress") {
      EXPECT_EQ(board.phase, event["phase"]) << event.dump();
      EXPECT_GE(event["done"].get<int>(), board.done) << event.dump();
      EXPECT_LE(event["done"], event["total"]) << event.dump();
      board.done = event["done"];
    }
  }
  for (const auto& [name, board] : boards) EXPECT_FALSE(board.in_chip) << name;
}

std::vector<json> of_kind(const std::vector<json>& events, const std::string& kind) {
  std::vector<json> found;
  for (const json& event : events)
    if (event["event"] == kind) found.push_back(event);
  return found;
}

TEST(Events, EveryEventOfRealRunsKeepsTheSchemaAndTheOrder) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> ports;
    int chips;
    int status;
    std::vector<std::string> phases;  // of the first chip
  } cases[] = {
      {"one chip", {"program", "image.bin", "--yes"}, {"1"}, 1, 0,
       {"signature", "erase", "program", "verify"}},
      {"a run of three", {"program", "image.bin", "--yes", "--repeat", "--count", "3"}, {"1"}, 3, 0,
       {"board_check", "signature", "erase", "program", "verify"}},
      {"four boards", {"program", "image.bin", "--yes", "--repeat", "--count", "8"},
       {"1", "2", "/dev/parport2", "/dev/parport3"}, 8, 0,
       {"board_check", "signature", "erase", "program", "verify"}},
      {"read", {"read", "out.bin", "--yes"}, {"1"}, 1, 0, {"signature", "read"}},
      {"blank, failing", {"blank", "--yes"}, {"1"}, 1, 1, {"signature", "blank"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RunOptions options = trays::prepare(dir, c.ports, c.chips);
    if (c.phases.back() == "blank") {
      // A programmed chip is not blank: its phase ends not ok, and the chip fails.
      sim::ChipContents programmed = sim::erased_contents(sim::ChipType::at89c2051);
      programmed.code.assign(programmed.code.size(), 0x00);
      sim::save_state(dir / "tray/01", sim::ChipType::at89c2051, programmed);
    }
    std::vector<std::string> args = c.args;
    for (const std::string& port : c.ports) {
      args.push_back("--port");
      args.push_back(port);
    }
    args.insert(args.end(), {"--events", "run.jsonl"});
    const Outcome run = run_velnor(dir, args, options);
    ASSERT_EQ(run.status, c.status) << run.err;
    const std::vector<json> events = events_of(dir.read("run.jsonl"));
    check_stream(events, c.status);
    EXPECT_EQ(events.front()["command"], c.args.front());
    EXPECT_EQ(events.front()["options"].back(), "run.jsonl");
    EXPECT_EQ(of_kind(events, "board_opened").size(), c.ports.size());
    EXPECT_EQ(of_kind(events, "chip_start").size(), static_cast<std::size_t>(c.chips));
    EXPECT_EQ(of_kind(events, "chip_result").size(), static_cast<std::size_t>(c.chips));
    // The first chip's phases, in their order, the last ending as the chip did.
    std::vector<std::string> phases;
    const std::string first_board = of_kind(events, "chip_start").front()["board"];
    bool last_ok = true;
    for (const json& event : events) {
      if (event["board"] != first_board) continue;
      if (event["event"] == "chip_result") break;
      if (event["event"] == "phase_start") phases.push_back(event["phase"]);
      if (event["event"] == "phase_end") last_ok = event["ok"];
    }
    EXPECT_EQ(phases, c.phases);
    EXPECT_EQ(last_ok, c.status == 0);
    std::set<std::string> boards;
    for (const json& result : of_kind(events, "chip_result")) boards.insert(result["board"]);
    EXPECT_EQ(boards.size(), c.ports.size());
    EXPECT_EQ(events.back()["dropped"], 0);
  }
}

// A chip's result carries what --json says of it, field by field.
TEST(Events, AChipsResultHasTheFieldsOfItsJson) {
  for (const bool repeat : {false, true}) {
    SCOPED_TRACE(repeat);
    TempDir dir;
    const RunOptions options = trays::prepare(dir, {"1"}, 2);
    std::vector<std::string> args{"program", "image.bin", "--yes", "--port", "1", "--json",
                                  "--events", "run.jsonl"};
    if (repeat) args.insert(args.end(), {"--repeat", "--count", "2", "--serial", "0x7FC:1000"});
    const Outcome run = run_velnor(dir, args, options);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<json> printed = events_of(run.out);
    const std::vector<json> results = of_kind(events_of(dir.read("run.jsonl")), "chip_result");
    ASSERT_EQ(results.size(), repeat ? 2u : 1u);
    for (std::size_t i = 0; i < results.size(); ++i) {
      for (const auto& [key, value] : printed[i].items()) EXPECT_EQ(results[i][key], value) << key;
    }
    if (repeat) {
      EXPECT_EQ(results[1]["serial"], 1001);
    }
  }
}

// Progress is paced by the board's clock: at most ten a second of the chip's time (and
// the first and last of each loop), and the same events on the virtual clock each time.
TEST(Events, ProgressIsPacedByTheBoardsClock) {
  std::vector<std::vector<json>> paces;
  for (int attempt = 0; attempt < 2; ++attempt) {
    TempDir dir;
    const RunOptions options = trays::prepare(dir, {"1"}, 1);
    const Outcome run = run_velnor(
        dir, {"program", "image.bin", "--yes", "--port", "1", "--timing", "standard", "--events", "run.jsonl"},
        options);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<json> events = events_of(dir.read("run.jsonl"));
    const std::vector<json> progress = of_kind(events, "progress");
    const double seconds = of_kind(events, "chip_result").front()["seconds"];
    ASSERT_GT(seconds, 1.0);
    EXPECT_LE(progress.size(), static_cast<std::size_t>(seconds * 10) + 2 * 2) << seconds;
    EXPECT_GT(progress.size(), 10u);
    std::vector<json> pace;
    for (const json& event : progress) pace.push_back({event["phase"], event["done"]});
    paces.push_back(pace);
  }
  EXPECT_EQ(paces[0], paces[1]);
}

TEST(Events, GoToStandardOutputOrAnInheritedDescriptor) {
  TempDir dir;
  RunOptions options = trays::prepare(dir, {"1"}, 2);
  const Outcome out = run_velnor(dir, {"id", "--yes", "--port", "1", "--events", "-"}, options);
  ASSERT_EQ(out.status, 0) << out.err;
  check_stream(events_of(out.out), 0);
  options.fd3 = "three.jsonl";
  const Outcome inherited = run_velnor(dir, {"id", "--yes", "--port", "1", "--events", "fd:3"}, options);
  ASSERT_EQ(inherited.status, 0) << inherited.err;
  EXPECT_EQ(inherited.out, "");
  check_stream(events_of(dir.read("three.jsonl")), 0);
  // A file is appended to, run after run.
  for (int i = 0; i < 2; ++i)
    ASSERT_EQ(run_velnor(dir, {"checksum", "image.bin", "--events", "both.jsonl"}, options).status, 0);
  EXPECT_EQ(of_kind(events_of(dir.read("both.jsonl")), "run_start").size(), 2u);
}

// Each refused before anything else, with exit status 2 and a word that says why.
TEST(Events, TargetsThatAreRefused) {
  TempDir dir;
  const RunOptions options = trays::prepare(dir, {"1"}, 1);
  dir.write("real.jsonl", "");
  fs::create_symlink("real.jsonl", dir / "link.jsonl");
  ASSERT_EQ(::mkfifo((dir / "unread.fifo").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"id", "--events", "link.jsonl"}, "--events link.jsonl: It is a link"},
      {{"id", "--events", "/dev/null"}, "--events /dev/null: It is a device, not a regular file"},
      {{"id", "--events", "unread.fifo"}, "--events unread.fifo: It is a FIFO that nobody reads"},
      {{"id", "--events", "folder"}, "--events folder: Is a directory"},
      {{"id", "--events", "fd:9"}, "--events fd:9: descriptor 9 is not open"},
      {{"id", "--events", "fd:0"}, "--events fd:0: descriptor 0 is open for reading only"},
      {{"id", "--events", "fd:x"}, "--events fd:x: fd:N takes a descriptor's number"},
      {{"dump", "--events", "-"}, "--events -: velnor dump writes on standard output itself"},
      {{"id", "--json", "--events", "-"}, "--events - with --json"},
      {{"id", "--events", ""}, "--events needs a TARGET"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--yes", "--port", "1"});
    const Outcome run = run_velnor(dir, args, options);
    EXPECT_EQ(run.status, 2) << c.said;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Signature"), std::string::npos) << run.err;
  }
  EXPECT_EQ(dir.read("real.jsonl"), "");
}

// A reader that never reads until the run is over, on a pipe of one page: the run ends as
// it would without it, says what was dropped, and what did arrive is whole lines.
TEST(Events, ASlowReaderLosesEventsNeverTheRun) {
  TempDir dir;
  const RunOptions options = trays::prepare(dir, {"1"}, 4);
  const std::string fifo = (dir / "slow.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
  const Outcome run = run_velnor(dir,
                                 {"program", "image.bin", "--yes", "--port", "1", "--repeat",
                                  "--count", "4", "--events", "slow.fifo"},
                                 options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("4 chips, 4 passed, 0 failed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" dropped: the reader did not take them before the run ended."),
            std::string::npos) << run.err;
  std::string arrived;
  char chunk[4096];
  for (ssize_t got; (got = ::read(reader, chunk, sizeof chunk)) > 0;)
    arrived.append(chunk, static_cast<std::size_t>(got));
  ::close(reader);
  ASSERT_FALSE(arrived.empty());
  EXPECT_EQ(arrived.back(), '\n');
  const std::vector<json> events = events_of(arrived);
  EXPECT_EQ(events.front()["event"], "run_start");
  for (const json& event : events) EXPECT_TRUE(schema().faults(event).empty()) << event.dump();
}

// A reader that goes away part way: the run goes on to its end (no SIGPIPE), and says so.
TEST(Events, AReaderThatGoesAwayLosesEventsNeverTheRun) {
  TempDir dir;
  const RunOptions options = trays::prepare(dir, {"1"}, 4);
  const std::string fifo = (dir / "gone.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_GT(::fcntl(reader, F_SETPIPE_SZ, 4096), 0);
  const TempDir streams;
  const pid_t pid = start_velnor(dir,
                                 {"program", "image.bin", "--yes", "--port", "1", "--repeat",
                                  "--count", "4", "--events", "gone.fifo"},
                                 options, streams);
  // The first event read, the reader goes: four chips' events are many pages more. (A
  // FIFO that has had no writer yet does not hang up: the wait is for the first bytes.)
  pollfd first{reader, POLLIN, 0};
  ASSERT_EQ(::poll(&first, 1, -1), 1);
  char chunk[64];
  ASSERT_GT(::read(reader, chunk, sizeof chunk), 0);
  ::close(reader);
  const Outcome run = wait_velnor(pid, streams);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("4 chips, 4 passed, 0 failed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" dropped: the reader went away (Broken pipe)."), std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace velnor::commands::testing
