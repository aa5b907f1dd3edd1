// velnor program --repeat --control on the simulated board: a station without its
// keyboard (standard input is no terminal), its prompts answered and the run stopped by
// lines of JSON, each answered on the event stream; lines that are no command are
// answered and ignored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/commands/command_run.h"
#include "tests/commands/event_follower.h"
#include "tests/commands/trays.h"
#include "tests/support/json_schema.h"

namespace velnor::commands::testing {
namespace {

using nlohmann::json;

void check_schema(const std::vector<json>& events) {
  static const test_support::JsonSchema schema(
      json::parse(read_file(std::filesystem::path(VELNOR_SOURCE_DIR) / "man/velnor-events.schema.json")));
  for (const json& event : events) EXPECT_TRUE(schema.faults(event).empty()) << event.dump();
}

// The test's end of a control FIFO: opened once the run holds it (after its first event).
class ControlFifo {
 public:
  ControlFifo(const TempDir& dir, const std::string& name) : path_((dir / name).string()) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  }
  ~ControlFifo() {
    if (fd_ >= 0) ::close(fd_);
  }
  void send(const std::string& lines) {
    if (fd_ < 0) fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_EQ(::write(fd_, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

std::string answer(const std::string& board, const std::string& key = "Enter") {
  return R"({"command":"answer","board":")" + board + R"(","key":")" + key + "\"}\n";
}

std::vector<std::string> args_for(const std::vector<std::string>& ports, std::vector<std::string> args) {
  for (const std::string& port : ports) {
    args.push_back("--port");
    args.push_back(port);
  }
  return args;
}

// Every prompt of every board answered from the control input, one board or four: each
// answer lands on the board it names, and the run ends as a run at the keyboard would.
TEST(Control, AnswersEveryPromptOfOneBoardOrFour) {
  const std::vector<std::vector<std::string>> runs{
      {"1"}, {"1", "2", "/dev/parport2", "/dev/parport3"}};
  for (const std::vector<std::string>& ports : runs) {
    SCOPED_TRACE(ports.size());
    TempDir dir;
    const int count = static_cast<int>(ports.size()) * 2;
    const RunOptions options = trays::prepare(dir, ports, count);
    EventFollower events(dir, "events.fifo");
    ControlFifo control(dir, "control.fifo");
    const TempDir streams;
    const pid_t pid = start_velnor(
        dir,
        args_for(ports, {"program", "image.bin", "--repeat", "--count", std::to_string(count),
                         "--control", "control.fifo", "--events", "events.fifo"}),
        options, streams);
    std::map<int, std::string> prompts;  // prompt number: its board
    for (json event = events.next(); !event.is_null(); event = events.next()) {
      if (event["event"] != "prompt") continue;
      prompts[event["prompt"]] = event["board"];
      control.send(answer(event["board"]));
    }
    const Outcome run = wait_velnor(pid, streams);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(std::to_string(count) + " chips, " + std::to_string(count) + " passed"),
              std::string::npos) << run.err;
    check_schema(events.seen());
    int answers = 0;
    for (const json& event : events.seen()) {
      if (event["event"] != "answer") continue;
      ++answers;
      EXPECT_EQ(event["from"], "control");
      EXPECT_EQ(prompts[event["prompt"]], event["board"]) << event.dump();
    }
    EXPECT_EQ(answers, static_cast<int>(prompts.size()));
  }
}

// Lines that are no command, or a command that cannot be carried out: each answered with
// ok false and why, and nothing else happens; the prompt is then answered as usual.
TEST(Control, LinesThatAreNoCommandAreAnsweredAndIgnored) {
  TempDir dir;
  const RunOptions options = trays::prepare(dir, {"1", "2"}, 1);
  EventFollower events(dir, "events.fifo");
  ControlFifo control(dir, "control.fifo");
  const TempDir streams;
  const pid_t pid = start_velnor(dir,
                                 args_for({"1", "2"}, {"program", "image.bin", "--repeat", "--count", "2",
                                                       "--control", "control.fifo", "--events",
                                                       "events.fifo"}),
                                 options, streams);
  ASSERT_FALSE(events.until_event("prompt").is_null());
  const struct {
    std::string line;
    std::string said;
  } cases[] = {
      {"this is not JSON", "not a JSON object"},
      {"[1,2]", "not a JSON object"},
      {R"({"key":"Enter"})", "no \"command\""},
      {R"({"command":"rm -rf /"})", "'rm -rf /' is no command"},
      {R"({"command":"answer","board":"LPT7","key":"Enter"})", "no board LPT7 in this run: its boards are LPT1, LPT2"},
      {R"({"command":"answer","key":"Enter"})", "\"board\" is needed: the run has 2 boards"},
      {R"({"command":"answer","board":"LPT1","key":"F1"})", "\"key\" is \"Enter\" or one character"},
      {R"({"command":"answer","board":7,"key":"Enter"})", "\"board\" is the board's port"},
      {std::string(5000, 'x'), "too long to be a command"},
  };
  for (const auto& c : cases) {
    control.send(c.line + "\n");
    const json reply = events.until_event("control");
    ASSERT_FALSE(reply.is_null()) << c.line;
    EXPECT_EQ(reply["ok"], false) << c.line;
    EXPECT_NE(reply["message"].get<std::string>().find(c.said), std::string::npos) << reply.dump();
  }
  // Nothing was answered meanwhile; the prompts are then answered as usual.
  for (const json& event : events.seen()) EXPECT_NE(event["event"], "answer") << event.dump();
  // The prompts put up meanwhile (both boards') are answered now, and the rest as they come.
  const std::vector<json> so_far = events.seen();
  for (const json& event : so_far)
    if (event["event"] == "prompt") control.send(answer(event["board"]));
  for (json event = events.next(); !event.is_null(); event = events.next())
    if (event["event"] == "prompt") control.send(answer(event["board"]));
  const Outcome run = wait_velnor(pid, streams);
  EXPECT_EQ(run.status, 0) << run.err;
  check_schema(events.seen());
}

// A board that waits on no prompt (a run with --yes asks nothing) is no board to answer;
// stop ends the run after the chip in hand, as q would.
TEST(Control, AnAnswerToNoPromptAndAStopAfterTheChip) {
  TempDir dir;
  const RunOptions options = trays::prepare(dir, {"1"}, 9);
  EventFollower events(dir, "events.fifo");
  ControlFifo control(dir, "control.fifo");
  const TempDir streams;
  const pid_t pid = start_velnor(dir,
                                 {"program", "image.bin", "--repeat", "--yes", "--count", "9",
                                  "--port", "1", "--control", "control.fifo", "--events", "events.fifo"},
                                 options, streams);
  ASSERT_FALSE(events.until_event("chip_start").is_null());
  control.send(answer("LPT1") + R"({"command":"stop"})" "\n");
  const json refused = events.until_event("control");
  EXPECT_EQ(refused["ok"], false);
  EXPECT_EQ(refused["message"], "LPT1 waits on no prompt");
  const json stopped = events.until_event("control");
  EXPECT_EQ(stopped["ok"], true);
  EXPECT_EQ(stopped["command"], "stop");
  events.drain();
  const Outcome run = wait_velnor(pid, streams);
  EXPECT_EQ(run.status, 0) << run.err;
  const json end = events.seen().back();
  EXPECT_EQ(end["event"], "run_end");
  // The chip in hand when the stop came, and perhaps the one after it had begun: never all nine.
  EXPECT_GE(end["chips"], 1);
  EXPECT_LT(end["chips"], 9);
  EXPECT_EQ(end["chips"], end["passed"]);
}

// The prompt for the next chip answered by stop (q), and stop_now as Ctrl-C: the chip is
// released, and the run ends with 130.
TEST(Control, StopAtThePromptAndStopNow) {
  for (const bool now : {false, true}) {
    SCOPED_TRACE(now);
    TempDir dir;
    const RunOptions options = trays::prepare(dir, {"1"}, 3);
    EventFollower events(dir, "events.fifo");
    ControlFifo control(dir, "control.fifo");
    const TempDir streams;
    const pid_t pid = start_velnor(dir,
                                   {"program", "image.bin", "--repeat", "--port", "1", "--control",
                                    "control.fifo", "--events", "events.fifo"},
                                   options, streams);
    for (json event = events.until_event("prompt"); !event.is_null(); event = events.until_event("prompt")) {
      // The second chip's first prompt: stop there.
      if (now && event["chip"] == 2) {
        control.send(R"({"command":"stop_now"})" "\n");
        break;
      }
      if (!now && event["keys"].size() == 2) {
        control.send(R"({"command":"stop"})" "\n");
        break;
      }
      control.send(answer("LPT1"));
    }
    events.drain();
    const Outcome run = wait_velnor(pid, streams);
    EXPECT_EQ(run.status, now ? 130 : 0) << run.err;
    EXPECT_EQ(events.seen().back()["exit_status"], now ? 130 : 0);
    EXPECT_EQ(events.seen().back()["passed"], 1);
    if (!now) {
      const json last_answer = [&] {
        json found;
        for (const json& e : events.seen())
          if (e["event"] == "answer") found = e;
        return found;
      }();
      EXPECT_EQ(last_answer["key"], "q");
    }
    check_schema(events.seen());
  }
}

// unix:PATH: a socket only the run's user may reach, that one client after another can
// send to, gone at the end; a name that is there already is refused.
TEST(Control, AUnixSocketTheRunListensOn) {
  TempDir dir;
  const RunOptions options = trays::prepare(dir, {"1"}, 1);
  EventFollower events(dir, "events.fifo");
  const TempDir streams;
  const std::string socket_path = (dir / "control.sock").string();
  const pid_t pid = start_velnor(dir,
                                 {"program", "image.bin", "--repeat", "--count", "1", "--port", "1",
                                  "--control", "unix:" + socket_path, "--events", "events.fifo"},
                                 options, streams);
  for (json event = events.until_event("prompt"); !event.is_null(); event = events.until_event("prompt")) {
    struct stat st {};
    ASSERT_EQ(::lstat(socket_path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string line = answer("LPT1");
    ASSERT_EQ(::write(client, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(client);
  }
  const Outcome run = wait_velnor(pid, streams);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(socket_path));
  // A name that is there already is never taken over.
  dir.write("taken", "");
  const Outcome refused = run_velnor(dir,
                                     {"program", "image.bin", "--repeat", "--count", "1", "--port", "1",
                                      "--control", "unix:" + (dir / "taken").string()},
                                     options);
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find("something is there already"), std::string::npos) << refused.err;
  EXPECT_EQ(dir.read("taken"), "");
}

TEST(Control, SourcesThatAreRefused) {
  TempDir dir;
  const RunOptions options = trays::prepare(dir, {"1"}, 1);
  dir.write("plain", "");
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--repeat", "--control", "plain"}, "--control plain: It is no FIFO"},
      {{"--repeat", "--control", "missing"}, "--control missing: No such file or directory"},
      {{"--repeat", "--control", "fd:99"}, "--control fd:99: descriptor 99 is not open"},
      {{"--control", "plain"}, "--control belongs to a production run"},
      {{"--repeat", "--http-token", "plain"}, "--http-token goes with --http"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"program", "image.bin", "--count", "1", "--port", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (std::find(c.args.begin(), c.args.end(), "--repeat") == c.args.end()) args.erase(args.begin() + 2, args.begin() + 4);
    const Outcome run = run_velnor(dir, args, options);
    EXPECT_EQ(run.status, 2) << c.said;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Signature"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace velnor::commands::testing
