#include "commands/production/production_run.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "commands/chip/preparation.h"
#include "commands/chip/chip_run.h"
#include "commands/chip/commands.h"
#include "platform/text_layout.h"
#include "programmer/board_settings.h"
#include "commands/chip/command_steps.h"
#include "commands/chip/events.h"
#include "commands/production/gang_console.h"
#include "commands/production/job.h"
#include "commands/production/ledger.h"
#include "commands/production/ledger_command.h"
#include "commands/production/line_book.h"
#include "commands/production/pg_ledger.h"
#include "commands/chip/json_value.h"
#include "commands/chip/progress.h"
#include "commands/chip/result.h"
#include "commands/production/results_log.h"
#include "commands/production/serial_source.h"
#include "commands/production/station_page.h"
#include "commands/production/steering.h"
#include "image/checksum.h"
#include "image/hex_text.h"
#include "platform/escaped_name.h"

namespace velnor::commands {

namespace {

constexpr std::string_view next_prompt =
    "Turn the power off and remove the device from the socket.\n"
    "Press Enter for the next one, q to stop.";

// "chip 7: passed  AT89C2051  serial 1007  chip CRC-32 1A2B3C4D  file CRC-32 0D3E53F7  5.3 s",
// broken between its facts to fit a terminal of `columns`.
std::string chip_line(const Result& result, int columns) {
  const std::string head = "chip " + std::to_string(result.chip) + ": " +
                           std::string(outcome_word(result.outcome));
  std::vector<platform::Field> fields;
  if (!result.message.empty()) fields.push_back({": ", result.message});
  if (result.device != nullptr) fields.push_back({"  ", std::string(result.device->chip)});
  std::string serial;
  if (result.serial) serial = "serial " + std::to_string(*result.serial);
  if (!result.serial_text.empty()) serial = "serial " + result.serial_text;
  if (result.serial_line) serial += " (line " + std::to_string(*result.serial_line) + ")";
  if (!serial.empty()) fields.push_back({"  ", serial});
  for (const std::string& fact : checksum_facts(result, false)) fields.push_back({"  ", fact});
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", result.seconds);
  fields.push_back({"  ", seconds});
  std::string text = platform::wrap_fields(head, fields, platform::line_room(columns));
  text.pop_back();
  return text;
}

// One board of the run and what it did: the run's only one, or one of several at once,
// each on a thread of its own. Only the board's own thread touches it while it runs.
struct Station {
  Station(CommandIo& own, bool quiet) : console(&own), report(own, quiet) {}

  std::string name;  // its port, "LPT2": the log's board column
  std::size_t index = 0;  // among several boards; its number key is index + 1
  CommandIo* console;
  Reporter report;
  std::optional<programmer::Programmer> board;
  bool opened = false;
  bool chip_in_socket = false;  // powered, and not yet asked to be taken out
  long passed = 0;
  long failed = 0;
  long interrupted = 0;
  std::string stopped;  // why the board stopped alone, while the others went on
  std::chrono::nanoseconds start{0};
  std::chrono::nanoseconds end{0};
  // Where the board's time ended, when it then waited for the others' chips for nothing.
  std::optional<std::chrono::nanoseconds> idle_from;
  SerialClaim claim;  // the number of the chip in its socket
  EventSink events;   // once it is open
  std::atomic<bool> waits_next{false};  // at the prompt for the next chip
};

// A chip number a board has taken: done with when it goes (the chip recorded, or the
// board on its way out), unless it is given back.
class TakenChip {
 public:
  TakenChip(Ledger& ledger, int number) : ledger_(ledger), number_(number) {}
  ~TakenChip() {
    if (!given_back_) ledger_.chip_done(number_);
  }
  TakenChip(const TakenChip&) = delete;
  TakenChip& operator=(const TakenChip&) = delete;

  void give_back(const SerialClaim* claim) {
    given_back_ = true;
    ledger_.give_back(number_, claim);
  }

 private:
  Ledger& ledger_;
  int number_;
  bool given_back_ = false;
};

// The board answered and no chip did: nothing was done in the socket.
bool empty_socket(const Result& result) {
  return result.outcome == Outcome::failed && result.device == nullptr && result.signature &&
         result.signature->no_chip();
}

class ProductionRun final : private Steered {
 public:
  ProductionRun(const Request& request, CommandIo& console, const Environment& env)
      : request_(request), console_(console), env_(env), report_(console, request.quiet),
        stream_(env.events), run_(run_id()) {
    end_.command = std::string(request.command->name);
    end_.file = request.file;
    board_stop_.command = end_.command;
    board_stop_.file = request.file;
    if (!request.job.empty()) job_name_ = job_log_name(request.job);
  }

  int main() {
    if (request_.ports.size() > 1) return gang_main();
    if (steered()) steered_.emplace(console_);
    Station& station = stations_.emplace_back(steered_ ? *steered_ : console_, request_.quiet);
    attempt(end_, request_.file, [] { return false; }, [&] {
      prepare();
      station.name = open_board(station.board, env_, request_, *timing_, report_);
      opened(station);
      start_steering();
    });
    const bool started = end_.outcome == Outcome::passed;
    if (started) guarded(station, [&] { run_station(station); });
    take_summary();
    say_end();
    guarded(station, [&] { take_out_last(station); });
    return end_run(started);
  }

 private:
  // Several boards at once: each opened before any chip is touched (one that cannot be
  // is said, and the others go on without it), then a thread each, this one serving the
  // keys that answer their prompts.
  int gang_main() {
    attempt(end_, request_.file, [] { return false; }, [&] {
      prepare();
      std::vector<std::string> names;
      for (const platform::PortName& port : request_.ports) names.push_back(port.text());
      gang_.emplace(console_, names);
      report_.step("Boards: " + std::to_string(names.size()) +
                   (request_.yes ? "" : "; a board's prompt is answered by its number key, "
                                        "or Enter for the board that asked first"));
      for (std::size_t i = 0; i < names.size(); ++i) {
        Station& station = stations_.emplace_back(gang_->board(i), request_.quiet);
        station.name = names[i];
        station.index = i;
        open_station(station, request_.ports[i]);
      }
      if (std::none_of(stations_.begin(), stations_.end(),
                       [](const Station& s) { return s.opened; }))
        throw BoardError("none of the boards can be used");
      if (steered()) gang_->steer(console_.input_is_terminal());
      start_steering();
    });
    const bool started = end_.outcome == Outcome::passed;
    if (started) {
      run_workers();
      gang_->close();
    }
    take_summary();
    say_end();
    return end_run(started);
  }

  // Whether keys may come from outside the keyboard: the control input, the page.
  bool steered() const { return !request_.control.empty() || !request_.http.empty(); }

  // Once the boards are open, so that what comes finds them.
  void start_steering() {
    if (!request_.http.empty()) {
      try {
        page_.emplace(request_.http, request_.http_token, static_cast<Steered&>(*this), *stream_);
      } catch (const FileError& refused) {
        throw Refused("--http " + request_.http + ": " + refused.what());
      }
      report_.step("Station page: " + page_->url());
    }
    if (request_.control.empty()) return;
    try {
      control_.emplace(request_.control, static_cast<Steered&>(*this), *stream_);
    } catch (const FileError& refused) {
      throw Refused("--control " + platform::escaped_name(request_.control) + ": " + refused.what());
    }
  }

  std::string answer(const std::string& board, int key, std::string_view from) override {
    Station* station = nullptr;
    if (board.empty()) {
      if (stations_.size() != 1)
        return "\"board\" is needed: the run has " + std::to_string(stations_.size()) + " boards";
      station = &stations_.front();
    }
    for (Station& each : stations_)
      if (!board.empty() && each.name == board) station = &each;
    if (station == nullptr) {
      std::string names;
      for (const Station& each : stations_) names += (names.empty() ? "" : ", ") + each.name;
      return "no board " + board + " in this run: its boards are " + names;
    }
    // The prompt event comes before the key wait: an answer to it may come first.
    const bool given = station->events.take_prompt() &&
                       (gang_ ? gang_->answer(station->index, key, from, true)
                              : steered_->give(key, from, true));
    return given ? "" : station->name + " waits on no prompt";
  }

  // With no keyboard and no page, nobody is left to answer: as after a hang-up.
  void control_ended() override {
    if (!console_.input_is_terminal() && request_.http.empty()) ::kill(::getpid(), SIGHUP);
  }

  void stop_after_chips() override {
    ledger_->stop_taking_chips();
    for (Station& station : stations_) {
      if (!station.waits_next) continue;
      if (gang_) gang_->answer(station.index, 'q', "control", true);
      else steered_->give('q', "control", true);
    }
  }

  // A thread for each board, the stop signals kept away from them all and waited for on
  // a thread of their own, while this one serves the keys.
  void run_workers() {
    const std::unique_ptr<platform::StopSignalThread> stops = console_.stops_on_a_thread();
    std::vector<std::jthread> workers;
    for (Station& station : stations_) {
      try {
        workers.emplace_back([&] { work(station); });
      } catch (...) {
        internal_fault(station);
        gang_->done(station.index);
      }
    }
    gang_->serve_keys();
  }

  // A board's chips, timed on its clock.
  void run_station(Station& station) {
    station.start = station.board->clock().now();
    run_chips(station);
    station.end = station.idle_from.value_or(station.board->clock().now());
  }

  // A chip the run ended on without a prompt after it (a log that failed, the board
  // check): the operator is still to switch off and take it out.
  void take_out_last(Station& station) {
    if (station.chip_in_socket && !request_.yes && end_outcome() != Outcome::interrupted)
      next_chip(station, true);
  }

  // Why the run ended, unless a chip's line already said it.
  void say_end() {
    if (end_.outcome != Outcome::passed && !end_said_)
      console_.err(result_line(end_, console_.err_columns()) + "\n");
  }

  // Every board finished, then the run's summary and status.
  int end_run(bool started) {
    for (Station& station : stations_) finish_board(station.board, console_, end_);
    say_summary(started);
    return exit_status();
  }

  void open_station(Station& station, const platform::PortName& port) {
    Result opened;
    opened.command = end_.command;
    opened.file = request_.file;
    attempt(opened, request_.file, [] { return false; }, [&] {
      open_board_at(station.board, env_, port, *timing_, station.report,
                    gang_->board_messages(station.index));
    });
    station.opened = opened.outcome == Outcome::passed;
    if (station.opened) this->opened(station);
    if (!station.opened) {
      EventSink(stream_, station.name, nullptr)
          .emit("board_opened", {{"ok", false}, {"message", opened.message}});
      stop_station(station, opened);
    }
  }

  // The board's events begin: its sink, on its clock.
  void opened(Station& station) {
    if (stream_ == nullptr) return;
    station.events = EventSink(stream_, station.name, &station.board->clock());
    station.events.emit("board_opened", {{"ok", true}, {"message", nullptr}});
  }

  // A board's thread: its chips, and at the end the prompt to take out a chip that had
  // none after it.
  void work(Station& station) {
    if (station.opened) {
      guarded(station, [&] {
        run_station(station);
        take_out_last(station);
      });
    }
    gang_->done(station.index);
  }

  // `body` on the board's chips; anything but an Error or a Stop that comes out of it (no
  // step below says those) ends the run as an internal fault. The chip was released on
  // the way out: its session ends on every way out of it.
  template <typename Body>
  void guarded(Station& station, Body&& body) {
    try {
      body();
    } catch (...) {
      internal_fault(station);
    }
  }

  // From inside a catch block: the run ends for the exception in flight, with the
  // board's chip counted as taken out, and its time ended here.
  void internal_fault(Station& station) {
    station.chip_in_socket = false;
    if (station.board) station.end = station.board->clock().now();
    Result fault;
    fault.outcome = Outcome::unusable;
    fault.message = (gang() ? station.name + ": " : std::string()) + internal_fault_text();
    end_with(fault);
  }

  // This board alone stops, said on its lines; the run goes on with the others, and ends
  // as a run whose board became unusable.
  // `said`: the chip's own line told why.
  void stop_station(Station& station, const Result& why, bool said = false) {
    station.stopped = why.message;
    if (!said) station.console->err(result_line(why, station.console->line_columns()) + "\n");
    station.console->err("This board stops; the others go on.\n");
    ledger_->board_stopped(station.name, why);
  }

  Outcome end_outcome() { return ledger_ ? ledger_->end_outcome() : end_.outcome; }

  bool gang() const { return request_.ports.size() > 1; }

  // Everything that can be refused before the first chip.
  void prepare() {
    require_keys(request_, console_);
    timing_ = &timing_of(env_, request_);
    Preparation prepared;
    prepare_image(prepared, request_, request_.command->steps->reads_image, console_, report_,
                  "the board was not touched");
    // Erase chip after chip reads no image.
    if (prepared.input) input_.emplace(std::move(*prepared.input));
    if (request_.serial)
      source_ = make_serial_source(request_, *input_, [this] { return console_.pending_signal(); });
    if (source_ && !request_.ledger.empty() && request_.serial_list.empty() &&
        request_.serial_command.empty())
      counter_floor_.emplace(*request_.serial, *input_);
    if (!request_.log.empty()) open_log();
    // Without a log nothing is resumed, but a list may still be short of --count.
    if (source_ && !log_) say_resume(source_->resume(request_.count));
    // A started row's file figures: over --device; without it the chip, and so the size
    // the figures are over, is not known yet, and the result row alone gives them.
    if (log_) {
      book_.emplace(*log_, platform::escaped_name(request_.log), request_.device,
                    request_.device ? prepared.figures : std::nullopt,
                    RunFacts{request_, run_, job_name_});
    }
    if (!request_.ledger.empty()) open_ledger();
    LedgerBook* book = nullptr;
    if (line_book_) book = &*line_book_;
    else if (book_) book = &*book_;
    ledger_.emplace(request_.count, request_.passed, source_.get(), book);
  }

  void open_log() {
    log_.emplace(
        request_.log,
        [&](const PastRow& row) {
          if (source_) source_->take(row);
          if (counter_floor_ && row.serial) counter_floor_->take(row, row.serial, false);
        },
        env_.log_writer);
    report_.step("Results log: " + platform::escaped_name(request_.log) +
                 (log_->json_lines() ? " (JSON Lines), " : " (CSV), ") +
                 plural(log_->rows(), "row", "rows") + " in it");
    if (log_->broken_lines() > 0) {
      report_.fault("Warning: " + platform::escaped_name(request_.log) + " holds " +
                    plural(log_->broken_lines(), "line that is", "lines that are") +
                    " not a whole row, left as they are.");
    }
    // A list's rows are known again by their line and value, a generator's by theirs:
    // columns a log of the previous version does not have.
    if (source_ && !source_->name().empty() && !log_->has_column("serial_source")) {
      throw Refused("--log " + request_.log + ": a log of the previous version has no "
                    "serial_source column, which --serial-list and --serial-command need to "
                    "be resumed from it; give a new log.");
    }
    if (source_) say_resume(source_->resume(request_.count));
  }

  // The line's ledger, before the first chip: reached, of this version, the role's rights
  // a station's; the rows of the station's log it lacks brought in; the serial numbers
  // claimed there from now on, and the chips' rows recorded there after the log's.
  void open_ledger() {
    const std::string station = station_name(request_.station);
    try {
      auto ledger = std::make_unique<PgLedger>(request_.ledger);
      report_.step("Ledger: " + ledger->description() + ", station " + station);
      const long brought = sync_log(*ledger, station, request_.log);
      if (brought > 0)
        report_.step("The ledger lacked " + plural(brought, "row", "rows") + " of " +
                     platform::escaped_name(request_.log) + ": brought in.");
      std::uint64_t from = request_.serial ? request_.serial->start : 0;
      if (counter_floor_ && counter_floor_->highest()) {
        const auto next = request_.serial->after(*counter_floor_->highest(), 1);
        if (next && *next > from) from = *next;
      }
      line_book_.emplace(std::move(ledger), request_.ledger, LineBook::Names{station, run_},
                         request_, *book_, *log_, source_.get(), from);
      if (source_) report_.step(line_book_->said());
    } catch (const LedgerLost& lost) {
      throw BoardError("--ledger " + request_.ledger + " cannot be reached: " + lost.what() +
                       "; no chip was touched");
    } catch (const LedgerRefused& refused) {
      throw Refused(refused.what());
    }
  }

  void say_resume(const std::string& line) const {
    if (!line.empty()) report_.step(line);
  }

  // The next chip's number, or nothing: the board's time ends where it began to wait.
  std::optional<int> next_number(Station& station) {
    const std::chrono::nanoseconds before = station.board->clock().now();
    const std::optional<int> number = ledger_->take_chip();
    if (!number) station.idle_from = before;
    return number;
  }

  Result chip_result(const Station& station, int number) const {
    Result result;
    result.command = end_.command;
    result.file = request_.file;
    result.chip = number;
    result.board = station.name;
    return result;
  }

  void run_chips(Station& station) {
    for (bool first = true;; first = false) {
      const std::optional<int> number = next_number(station);
      if (!number) return;
      TakenChip taken(*ledger_, *number);
      Result result = chip_result(station, *number);
      if (gang_) gang_->chip(station.index, *number);
      ChipRun chip(*station.board, request_, input_ ? &*input_ : nullptr, *station.console,
                   station.report, result);
      chip.set_events(station.events);
      if (first) chip.check_board_first();
      if (request_.serial && !place_serial(station, chip, result)) return;
      bool internal = false;
      attempt(result, request_.file, [&] { return chip.powered(); }, [&] {
        run_chip(chip, result, internal);
      });
      station.chip_in_socket = chip.powered();
      // The file does not fit this chip: this chip fails, not the run.
      if (result.outcome == Outcome::refused) result.outcome = Outcome::failed;
      // The chip's row and line, then the run ends: the program itself is at fault.
      if (internal) {
        take_result(station, result);
        return end_with(result, true);
      }
      // Among several boards, one with no chip in its socket has no further chip: its
      // part of the count ends, and another board takes the number.
      if (gang() && empty_socket(result)) {
        station.chip_in_socket = false;
        taken.give_back(request_.serial ? &station.claim : nullptr);
        station.console->err("No chip in the socket: this board's part of the count ends; "
                             "the other boards take the rest.\n");
        return;
      }
      // Among several boards, one that fails its check or goes away stops alone, its
      // chip logged.
      if (gang() && result.outcome == Outcome::unusable) {
        take_result(station, result);
        return stop_station(station, result, true);
      }
      // Stopped at a prompt, or by the board check: no chip was worked on.
      if (!chip.worked_on()) return end_with(result);
      if (!take_result(station, result)) return;
      if (result.outcome == Outcome::interrupted || result.outcome == Outcome::unusable)
        return end_with(result, true);
      if (request_.stop_on_fail && result.outcome == Outcome::failed)
        ledger_->stop_taking_chips();
      if (request_.yes) continue;
      const bool last = ledger_->no_more_chips();
      if (!next_chip(station, last) || last) return;
    }
  }

  // The chip's steps; a fault of the program itself that comes out of them is the
  // chip's outcome, its chip released on the way out.
  static void run_chip(ChipRun& chip, Result& result, bool& internal) {
    try {
      chip.run();
    } catch (...) {
      if (!internal_fault_in_flight()) throw;
      internal = true;
      result.outcome = Outcome::unusable;
      result.message = internal_fault_text();
    }
  }

  // This chip's number from its source or the line's ledger, in its bytes, claimed before
  // the chip is touched (in the ledger, committed, then) in the log: a row that claims
  // it, synced, so that no later run gives it to another chip whatever happens to this
  // one. False (the run ends) once none is given, or the ledger or the log cannot keep
  // the claim, the chip untouched.
  bool place_serial(Station& station, ChipRun& chip, Result& result) {
    try {
      ledger_->claim_serial(result, station.claim);
    } catch (const Stop& stop) {
      // A stop while a generator ran: no chip was touched.
      Result stopped;
      attempt(stopped, request_.file, [] { return false; }, [&] { throw stop; });
      end_with(stopped);
      return false;
    } catch (const SerialsEnded& ended) {
      Result stopped;
      stopped.message = ended.what();
      if (ended.fault()) {
        stopped.outcome = Outcome::refused;
        stopped.message += ": chip " + std::to_string(result.chip) +
                           " was not touched and the run stops";
        end_with(stopped);
      } else {
        // The boards take no more chips; the first to find the source at its end says so.
        ledger_->stop_taking_chips();
        if (!serials_ended_said_.exchange(true)) say_run(stopped.message + ".\n");
      }
      return false;
    } catch (const LedgerLost& lost) {
      Result stopped;
      stopped.outcome = Outcome::unusable;
      stopped.message = "the ledger cannot be reached (" + std::string(lost.what()) +
                        "): no serial number could be claimed, so chip " +
                        std::to_string(result.chip) + " was not touched and the run stops";
      end_with(stopped);
      return false;
    } catch (const LedgerRefused& refused) {
      Result stopped;
      stopped.outcome = Outcome::refused;
      stopped.message = std::string(refused.what()) + ": chip " + std::to_string(result.chip) +
                        " was not touched and the run stops";
      end_with(stopped);
      return false;
    } catch (const BookError& failed) {
      // The log did not take the started row; a number the line's ledger gave is its
      // own, and not the log's to say.
      Result unusable;
      unusable.outcome = Outcome::unusable;
      unusable.message = std::string(failed.what()) + ": serial number " + station.claim.text +
                         " could not be claimed in it, so chip " + std::to_string(result.chip) +
                         " was not touched and the run stops" +
                         (line_book_ ? std::string() : source_->next_safe(station.claim, false));
      end_with(unusable);
      return false;
    }
    chip.set_serial(request_.serial->address, station.claim.bytes);
    return true;
  }

  // A line of the run's own: among several boards, through their console.
  void say_run(const std::string& text) {
    if (gang_)
      gang_->say_run(text);
    else
      console_.err(text);
  }

  // The chip's line, its JSON and its row, in the log and then in the line's ledger;
  // false when the log cannot take the row, or the ledger was lost (the row is the log's
  // alone, and the run stops after this chip).
  bool take_result(Station& station, const Result& result) {
    switch (result.outcome) {
      case Outcome::passed: ++station.passed; break;
      case Outcome::interrupted: ++station.interrupted; break;
      default: ++station.failed; break;
    }
    if (result.outcome != Outcome::passed || !report_.quiet())
      station.console->err(chip_line(result, station.console->line_columns()) + "\n");
    station.events.chip_result(result);
    if (request_.json) {
      nlohmann::ordered_json json = result_json(result);
      if (gang()) json["board"] = result.board;
      write_json(*station.console, json);
    }
    try {
      ledger_->record(result, request_.serial ? &station.claim : nullptr);
    } catch (const LedgerLost& lost) {
      Result stopped;
      stopped.outcome = Outcome::unusable;
      stopped.message = "the ledger was lost (" + std::string(lost.what()) + "): chip " +
                        std::to_string(result.chip) + "'s row is kept in " +
                        platform::escaped_name(request_.log) +
                        " alone, and the run stops after it; the next run, or velnor ledger "
                        "sync " + platform::escaped_name(request_.log) +
                        " --ledger URI, brings it in";
      end_with(stopped);
      return false;
    } catch (const BookError& failed) {
      Result refused;
      refused.outcome = Outcome::refused;
      refused.message = std::string(failed.what()) + ": chip " + std::to_string(result.chip) +
                        "'s row is not in it, and the run stops before the next chip";
      // Its started row claims its number, whatever became of the chip.
      if (source_ && !line_book_) refused.message += source_->next_safe(station.claim, true);
      end_with(refused);
      return false;
    }
    return true;
  }

  // After a chip: the prompt to take it out, and Enter for another or q to stop; the last
  // chip's prompt takes any key. False when the user stops the run.
  bool next_chip(Station& station, bool last) {
    station.chip_in_socket = false;
    bool more = false;
    Result stopped;
    attempt(stopped, request_.file, [] { return false; }, [&] {
      const std::string_view text = last ? remove_prompt : next_prompt;
      const int number = station.events.prompt(
          text, last ? std::vector<std::string>{"any"} : std::vector<std::string>{"Enter", "q"});
      station.console->err(std::string(text) + "\n");
      station.waits_next = !last;
      struct Asked {
        Station& station;
        ~Asked() { station.waits_next = false; }
      } asked{station};
      // A stop that came just before the prompt: the run has no next chip.
      if (!last && ledger_->no_more_chips()) return;
      for (;;) {
        const int key = gang_ ? gang_->key_for(station.index, !last) : station.console->read_key();
        station.events.answer(number, key, station.console->key_from());
        if (last) return;
        if (key == '\r' || key == '\n') {
          more = true;
          return;
        }
        if (key == 'q' || key == 'Q') return;
      }
    });
    if (stopped.outcome != Outcome::passed) end_with(stopped);
    // q on one board ends the run: each of the others ends with the chip it has.
    if (!more && !last) ledger_->stop_taking_chips();
    return more;
  }

  // `said`: the chip's own line told it already. The boards take no more chips.
  void end_with(const Result& result, bool said = false) {
    if (ledger_)
      ledger_->end_with(result, said);
    else if (end_.outcome == Outcome::passed)
      end_ = result;
  }

  // Once the boards have ended: the ledger's tallies and why the run ended, into the
  // run's own.
  void take_summary() {
    if (!ledger_) return;
    const Ledger::Summary summary = ledger_->summary();
    passed_ = summary.passed;
    failed_ = summary.failed;
    not_passed_ = summary.not_passed;
    interrupted_ = summary.interrupted;
    board_stop_.outcome = summary.board_stop.outcome;
    board_stop_.message = summary.board_stop.message;
    if (end_.outcome != Outcome::passed) return;
    end_.outcome = summary.end.outcome;
    end_.message = summary.end.message;
    end_.signal = summary.end.signal;
    end_said_ = summary.end_said;
    // Every board's part ended with no chip in its socket before the count was made.
    if (end_.outcome == Outcome::passed && board_stop_.outcome == Outcome::passed &&
        summary.left > 0) {
      end_.outcome = Outcome::failed;
      end_.message = "no board has a further chip: " + plural(summary.left, "chip", "chips") +
                     " of --count " + std::to_string(*request_.count) + " left";
    }
  }

  int exit_status() const {
    if (end_.outcome != Outcome::passed) return end_.exit_status();
    if (board_stop_.outcome != Outcome::passed) return board_stop_.exit_status();
    if (failed_ > 0) return 1;
    // The JSON asked for did not all arrive: a script that reads it is not told all.
    return json_lost_ ? 2 : 0;
  }

  // "LPT2: 20 chips, 19 passed, 1 failed; 612 chips per hour" for each of several boards.
  std::string station_line(const Station& station) const {
    const long chips = station.passed + station.failed + station.interrupted;
    std::string line = "  " + station.name + ": " + plural(chips, "chip", "chips") + ", " +
                       std::to_string(station.passed) + " passed, " +
                       std::to_string(station.failed) + " failed";
    if (station.interrupted > 0)
      line += ", " + std::to_string(station.interrupted) + " interrupted";
    const double seconds = std::chrono::duration<double>(station.end - station.start).count();
    // A pace is of chips that passed: without one there is none to tell.
    if (station.passed > 0 && seconds > 0) {
      char rate[48];
      std::snprintf(rate, sizeof rate, "; %.0f chips per hour",
                    static_cast<double>(chips) * 3600 / seconds);
      line += rate;
    }
    if (!station.stopped.empty()) line += "; stopped: " + station.stopped;
    return line;
  }

  // "  chip 3 (LPT2), serial 1002: failed: the chip did not become ready ...", for each
  // chip of the summary that did not pass.
  std::string not_passed_line(const Result& chip) {
    std::string head = "  chip " + std::to_string(chip.chip);
    if (gang()) head += " (" + chip.board + ")";
    std::vector<platform::Field> fields;
    if (!chip.serial_text.empty()) fields.push_back({", ", "serial " + chip.serial_text});
    else if (chip.serial) fields.push_back({", ", "serial " + std::to_string(*chip.serial)});
    fields.push_back({": ", std::string(outcome_word(chip.outcome))});
    if (!chip.message.empty()) fields.push_back({": ", chip.message});
    std::string text =
        platform::wrap_fields(head, fields, platform::line_room(console_.err_columns()), 4);
    text.pop_back();
    return text;
  }

  static nlohmann::ordered_json not_passed_json(const Result& chip) {
    nlohmann::ordered_json json{{"chip", chip.chip},
                                {"serial", or_null(chip.serial, [](std::uint64_t n) { return n; })},
                                {"result", std::string(outcome_word(chip.outcome))},
                                {"message", chip.message}};
    if (!chip.serial && !chip.serial_text.empty()) json["serial"] = chip.serial_text;
    if (!chip.board.empty()) json["board"] = chip.board;
    return json;
  }

  void say_summary(bool started) {
    const long chips = passed_ + failed_ + interrupted_;
    // The run takes as long as its longest board; each board keeps its own time.
    std::chrono::nanoseconds elapsed{0};
    for (const Station& station : stations_) elapsed = std::max(elapsed, station.end - station.start);
    const double seconds = std::chrono::duration<double>(elapsed).count();
    std::string line = "velnor " + end_.command + " --repeat: " + plural(chips, "chip", "chips") +
                       ", " + std::to_string(passed_) + " passed, " + std::to_string(failed_) +
                       " failed";
    if (interrupted_ > 0) line += ", " + std::to_string(interrupted_) + " interrupted";
    double per_hour = 0;
    if (passed_ > 0 && seconds > 0) {
      per_hour = static_cast<double>(chips) * 3600 / seconds;
      char rate[48];
      std::snprintf(rate, sizeof rate, "; %.0f chips per hour", per_hour);
      line += rate;
    }
    // The id that tells this run's rows of the log from another's.
    if (log_) line += "; run " + run_;
    if (started && !(report_.quiet() && exit_status() == 0)) {
      report_.fault(line);
      if (gang())
        for (const Station& station : stations_) report_.fault(station_line(station));
      for (const Result& chip : not_passed_) console_.err(not_passed_line(chip) + "\n");
    }
    if (!request_.json && stream_ == nullptr) return;
    Result summary = end_;
    if (summary.outcome == Outcome::passed) summary.outcome = board_stop_.outcome;
    if (summary.outcome == Outcome::passed && failed_ > 0) summary.outcome = Outcome::failed;
    nlohmann::ordered_json json{{"command", end_.command},
                {"repeat", true},
                {"file", request_.file},
                {"chips", chips},
                {"passed", passed_},
                {"failed", failed_},
                {"interrupted", interrupted_},
                {"chips_per_hour", per_hour},
                {"seconds", seconds},
                {"result", std::string(outcome_word(summary.outcome))},
                {"exit_status", exit_status()},
                {"message", end_.message.empty() ? nlohmann::ordered_json(nullptr)
                                                 : nlohmann::ordered_json(end_.message)},
                {"run", run_}};
    nlohmann::ordered_json not_passed = nlohmann::ordered_json::array();
    for (const Result& chip : not_passed_) not_passed.push_back(not_passed_json(chip));
    json["not_passed"] = not_passed;
    if (gang()) {
      if (end_.message.empty() && !board_stop_.message.empty()) json["message"] = board_stop_.message;
      nlohmann::ordered_json boards = nlohmann::ordered_json::array();
      for (const Station& station : stations_) {
        boards.push_back({{"board", station.name},
                          {"passed", station.passed},
                          {"failed", station.failed},
                          {"interrupted", station.interrupted},
                          {"stopped", station.stopped.empty()
                                          ? nlohmann::ordered_json(nullptr)
                                          : nlohmann::ordered_json(station.stopped)}});
      }
      json["boards"] = boards;
    }
    say_end_event(json);
    if (request_.json) write_json(console_, json);
  }

  // The run's end on the event stream: the summary --json gives, and the events lost.
  void say_end_event(nlohmann::ordered_json summary) const {
    if (stream_ == nullptr) return;
    summary.erase("command");
    summary.erase("file");
    summary["board"] = nullptr;
    summary["dropped"] = stream_->dropped();
    stream_->emit("run_end", std::move(summary));
  }

  void write_json(CommandIo& console, const nlohmann::ordered_json& json) {
    if (!write_json_line(console, json)) json_lost_ = true;
  }

  const Request& request_;
  std::string job_name_;  // the job as the log names it
  CommandIo& console_;
  const Environment& env_;
  Reporter report_;
  EventStream* stream_;
  // What ended the run before its count, if anything did: before the boards start, and
  // the ledger's once they have ended.
  Result end_;
  Result board_stop_;  // the first board that stopped alone, among several
  bool end_said_ = false;
  std::atomic<bool> json_lost_ = false;  // standard output refused a chip's JSON or the run's
  std::atomic<bool> serials_ended_said_ = false;
  const driver::Timing* timing_ = &driver::standard_timing;
  std::optional<image::FileImage> input_;
  std::optional<ResultsLog> log_;
  std::unique_ptr<SerialSource> source_;  // the serial numbers, with --serial or a source
  std::optional<LogBook> book_;  // the log as the ledger keeps its rows
  // --ledger: the line's ledger, the log beside it; the counter's numbers the log claims,
  // which its counter is never behind; this run's name in it.
  std::optional<LineBook> line_book_;
  std::optional<ClaimedSerials> counter_floor_;
  const std::string run_;
  // What the boards share while they run.
  std::optional<Ledger> ledger_;
  std::optional<GangConsole> gang_;  // several boards at once
  std::optional<SteeredConsole> steered_;  // one board's key waits, when steered
  std::deque<Station> stations_;
  long passed_ = 0;
  long failed_ = 0;
  long interrupted_ = 0;
  std::vector<Result> not_passed_;  // each chip that failed or was stopped, in turn
  std::optional<StationPage> page_;      // last: they go before what they steer
  std::optional<ControlInput> control_;
};

}  // namespace

int run_production(const Request& request, CommandIo& console, const Environment& env) {
  return ProductionRun(request, console, env).main();
}

}  // namespace velnor::commands
