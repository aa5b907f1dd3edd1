#pragma once
// A run as other programs follow it: one JSON object per event, as JSON Lines on the
// target --events names, and to whatever else listens (the station page). The events and
// their fields are those of man/velnor-events.5 and its schema, velnor-events.schema.json.
//
// Writing never holds the run up: an event is put on a bounded queue that a thread of
// the stream's own writes out without blocking; when the reader is slow the queue fills
// and later events are dropped and counted, when it is gone (EPIPE) every later one is.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/clock.h"

namespace velnor::commands {

struct Result;
struct Request;

// The events, written once: the schema, the manual page and the tests check each one.
inline constexpr std::string_view event_names[] = {
    "run_start", "board_opened", "chip_start", "phase_start", "phase_end", "progress",
    "prompt",    "answer",       "chip_result", "run_end",    "control",   "listening"};

// The steps on a chip that events name: phase_start and phase_end, and progress.
enum class Phase { board_check, signature, blank, erase, program, verify, lock, read };
inline constexpr std::string_view phase_names[] = {"board_check", "signature", "blank", "erase",
                                                   "program",     "verify",    "lock",  "read"};
std::string_view phase_name(Phase phase);

// Progress events of one board come at most this often, by the board's clock, so that a
// run on the virtual clock gives the same events as one on a board.
inline constexpr std::chrono::milliseconds progress_interval{100};

inline constexpr std::size_t wake_writer_at = 64;
inline constexpr std::chrono::milliseconds writer_pause{20};

// How long the end of a run waits for a slow reader to take the events still queued.
inline constexpr std::chrono::milliseconds drain_time{1000};
inline constexpr std::size_t queue_limit = 4096;

// The descriptor of --events TARGET: "-" standard output, "fd:N" an inherited one, a FIFO
// with a reader (opened without blocking), or a regular file (created, appended to).
// Links, devices and sockets are refused, as is a FIFO nobody reads: FileError, whose
// what() says why. `owned` is set when the descriptor is the stream's own to close.
int open_event_target(const std::string& target, bool& owned);

// The descriptor of "fd:N", open for writing (`writing`) or reading, from now on kept
// from the programs the run starts. Throws FileError, whose what() says what is wrong.
int inherited_descriptor(const std::string& source, bool writing);

// The name of a key as events give it: "Enter", "q", "y".
std::string key_name(int key);

class EventStream {
 public:
  // `fd` < 0: no target, the events go to the listeners alone. `replayed`: the lines are
  // kept, and a listener that comes later is given them first (the station page).
  EventStream(int fd, bool owned, bool replayed = false);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Adds "v", "t" (microseconds on the monotonic clock since the stream began) and "event",
  // then `fields` and hands the line on. From any thread; never blocks on the reader.
  void emit(std::string_view event, nlohmann::ordered_json fields);
  // The same with the fields already rendered: `fields` is a JSON object's text.
  void emit_rendered(std::string_view event, std::string_view fields);
  // Each line as it is emitted, on the emitting thread: the listener must not block. A
  // replayed stream's lines so far come first.
  // Returns its number for unlisten, which it is given before it goes.
  int listen(std::function<void(const std::string& line)> listener);
  void unlisten(int number);

  // The events dropped so far (queue full, or the reader gone).
  std::uint64_t dropped() const;
  // Waits for the queue to be written, at most drain_time, then ends the writer; what
  // was left is counted as dropped. Returns the count. Once only; emit drops after it.
  std::uint64_t finish();
  // Why events were lost, for the end of the run: "" when none were.
  std::string loss_text() const;
  // The number of the run's next prompt, from 1, shared by every board.
  int next_prompt();

 private:
  void write_out(std::stop_token stop);
  bool write_line(const std::string& line, std::stop_token& stop);

  int fd_;
  bool owned_;
  bool socket_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  mutable std::mutex mutex_;
  std::condition_variable_any queued_;
  std::deque<std::string> queue_;
  std::vector<std::pair<int, std::function<void(const std::string&)>>> listeners_;
  int listened_ = 0;
  bool replayed_;
  std::vector<std::string> kept_;
  std::uint64_t dropped_ = 0;
  // The writer is woken once this many lines wait (or at the end); else it looks again
  // after writer_pause, so that a quick run costs a write per page of events.
  bool gone_ = false;      // EPIPE or another write fault: nothing more is written
  bool finished_ = false;
  std::optional<std::chrono::steady_clock::time_point> drain_until_;
  std::string fault_;      // the write fault, for loss_text
  int prompts_ = 0;
  std::jthread writer_;
};

// A board's events, or the run's (board null), on one stream: what a chip's steps call
// where they already show a phase, a bar, a prompt or a result. Null stream: nothing.
class EventSink {
 public:
  EventSink() = default;
  EventSink(EventStream* stream, std::string board, platform::Clock* clock);

  bool on() const { return stream_ != nullptr; }
  void chip_start(int chip, const nlohmann::ordered_json& serial);
  void phase_start(Phase phase);
  void phase_end(Phase phase, bool ok);
  // `done` of `total` bytes; at most one each progress_interval, the first and last always.
  void progress(int done, int total);
  // A prompt waiting for one of `keys` ("any": any key); returns its number in the run.
  int prompt(std::string_view text, std::vector<std::string> keys);
  void answer(int prompt, int key, std::string_view from);
  // From any thread: takes the prompt the board has put up and not had answered yet, so
  // that one answer from outside goes to it, even before its key wait has begun; false
  // when there is none.
  bool take_prompt() {
    int open = open_prompt_->load();
    return open != 0 && open_prompt_->compare_exchange_strong(open, 0);
  }
  void chip_result(const Result& result);
  // Any other event of this board.
  void emit(std::string_view event, nlohmann::ordered_json fields) const;
  EventStream* stream() const { return stream_; }

 private:
  EventStream* stream_ = nullptr;
  std::string board_;  // empty: the run's own events (board null)
  std::string board_json_;  // "board":"LPT1", rendered once for the progress events
  platform::Clock* clock_ = nullptr;
  int chip_ = 0;
  std::optional<Phase> phase_;
  std::chrono::nanoseconds last_progress_{};
  bool progressed_ = false;
  int last_done_ = 0;
  // The prompt put up and not yet answered: shared by the copies, read by other threads.
  std::shared_ptr<std::atomic<int>> open_prompt_ = std::make_shared<std::atomic<int>>(0);
};

// phase_start now, phase_end when it goes out of scope: ok unless an exception is leaving.
class PhaseEvents {
 public:
  PhaseEvents(EventSink& sink, Phase phase)
      : sink_(sink), phase_(phase), exceptions_(std::uncaught_exceptions()) {
    sink_.phase_start(phase_);
  }
  ~PhaseEvents() { sink_.phase_end(phase_, std::uncaught_exceptions() == exceptions_); }
  PhaseEvents(const PhaseEvents&) = delete;
  PhaseEvents& operator=(const PhaseEvents&) = delete;

 private:
  EventSink& sink_;
  Phase phase_;
  int exceptions_;
};

// run_start's fields: the command, the words of its command line, the job, the station
// (this machine's name) and the boards.
nlohmann::ordered_json run_start_fields(const Request& request, const std::vector<std::string>& args,
                                        const std::vector<std::string>& boards);

// The stream of --events, or the listeners' alone for a run that has a page or a control
// input but no --events; nothing when none of them is given. Throws FileError.
std::optional<EventStream>& open_events(std::optional<EventStream>& stream, const Request& request);

}  // namespace velnor::commands
