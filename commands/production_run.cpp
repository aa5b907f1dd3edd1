#include "commands/production_run.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "commands/bench.h"
#include "commands/chip_run.h"
#include "programmer/board_settings.h"
#include "commands/command_steps.h"
#include "commands/json_value.h"
#include "commands/progress.h"
#include "commands/result.h"
#include "commands/results_log.h"
#include "commands/serial_source.h"
#include "image/checksum.h"
#include "image/hex_text.h"
#include "platform/escaped_name.h"

namespace velnor::commands {

namespace {

constexpr std::string_view next_prompt =
    "Turn the power off and remove the device from the socket.\n"
    "Press Enter for the next one, q to stop.";

// "chip 7: passed  AT89C2051  serial 1007  chip CRC-32 1A2B3C4D  file CRC-32 0D3E53F7  5.3 s".
std::string chip_line(const Result& result) {
  std::string line = "chip " + std::to_string(result.chip) + ": " +
                     std::string(outcome_word(result.outcome));
  if (!result.message.empty()) line += ": " + result.message;
  if (result.device != nullptr) line += "  " + std::string(result.device->chip);
  if (result.serial) line += "  serial " + std::to_string(*result.serial);
  if (!result.serial_text.empty()) line += "  serial " + result.serial_text;
  if (result.serial_line) line += " (line " + std::to_string(*result.serial_line) + ")";
  for (const std::string& fact : checksum_facts(result, false)) line += "  " + fact;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "  %.1f s", result.seconds);
  return line + seconds;
}

class ProductionRun {
 public:
  ProductionRun(const Request& request, CommandIo& console, const Environment& env)
      : request_(request), console_(console), env_(env), report_(console, request.quiet) {
    end_.command = "program";
    end_.file = request.file;
  }

  int main() {
    attempt(end_, request_.file, [] { return false; }, [&] {
      prepare();
      open_board(board_, env_, request_, *timing_, report_);
    });
    const bool started = end_.outcome == Outcome::passed;
    if (started) {
      start_ = board_->clock().now();
      run_chips();
      end_time_ = board_->clock().now();
    }
    if (end_.outcome != Outcome::passed && !end_said_) console_.err(result_line(end_) + "\n");
    // A chip the run ended on without a prompt after it (a log that failed, the board
    // check): the operator is still to switch off and take it out.
    if (chip_in_socket_ && !request_.yes && end_.outcome != Outcome::interrupted) next_chip(true);
    finish_board(board_, console_, end_);
    say_summary(started);
    return exit_status();
  }

 private:
  // Everything that can be refused before the first chip.
  void prepare() {
    require_keys(request_, console_);
    timing_ = &timing_of(env_, request_);
    check_range(request_, device_or_largest(request_), "the board was not touched");
    input_.emplace(load_input(request_, console_, report_));
    if (!request_.job.empty()) check_job_image();
    if (request_.serial) {
      check_field(*request_.serial);
      source_ = make_serial_source(request_, *input_);
    }
    if (!request_.log.empty()) open_log();
    // Without a log nothing is resumed, but a list may still be short of --count.
    if (source_ && !log_) say_resume(source_->resume(request_.count));
    // A started row's file figures: the chip, and so its size, is not known yet.
    const driver::Device& device = device_or_largest(request_);
    claim_checksums_ = image::checksums(input_->device_bytes(static_cast<std::size_t>(device.size)));
  }

  // The image the job was made with, and no other.
  void check_job_image() const {
    const driver::Device& device = device_or_largest(request_);
    const std::string crc =
        image::checksums(input_->device_bytes(static_cast<std::size_t>(device.size))).crc32_text();
    if (crc == request_.job_image_crc32) return;
    throw Refused("--job " + request_.job + ": " + request_.file +
                  " has changed since the job was made: its CRC-32 over the " +
                  std::string(device.chip) + " is " + crc + ", the job's " +
                  request_.job_image_crc32 +
                  ". Make the job again (velnor job new) if the new image is meant.");
  }

  // The field within the device, and over none of the file's own bytes unless --force.
  void check_field(const SerialField& field) const {
    check_serial_field(field, *input_, device_or_largest(request_), request_, report_);
  }

  void open_log() {
    log_.emplace(
        request_.log, [&](const PastRow& row) { if (source_) source_->take(row); },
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
    if (source_ && !source_->name().empty() && !log_->every_column()) {
      throw Refused("--log " + request_.log + ": a log of the previous version has no "
                    "serial_source column, which --serial-list and --serial-command need to "
                    "be resumed from it; give a new log.");
    }
    if (source_) say_resume(source_->resume(request_.count));
  }

  void say_resume(const std::string& line) const {
    if (!line.empty()) report_.step(line);
  }

  void run_chips() {
    for (int number = 1;; ++number) {
      if (request_.count && number > *request_.count) return;
      Result result;
      result.command = "program";
      result.file = request_.file;
      result.chip = number;
      result.job = request_.job;
      result.job_crc32 = request_.job_crc32;
      ChipRun chip(*board_, request_, &*input_, console_, report_, result);
      if (number == 1) chip.check_board_first();
      if (request_.serial && !place_serial(chip, result)) return;
      if (request_.serial && log_ && !claim_serial(result)) return;
      attempt(result, request_.file, [&] { return chip.powered(); }, [&] { chip.run(); });
      chip_in_socket_ = chip.powered();
      // The file does not fit this chip: this chip fails, not the run.
      if (result.outcome == Outcome::refused) result.outcome = Outcome::failed;
      // Stopped at a prompt, or by the board check: no chip was worked on.
      if (!chip.worked_on()) return end_with(result);
      if (!take_result(result)) return;
      if (result.outcome == Outcome::interrupted || result.outcome == Outcome::unusable)
        return end_with(result, true);
      const bool last = (request_.count && number == *request_.count) ||
                        (request_.stop_on_fail && result.outcome == Outcome::failed);
      if (request_.yes) {
        if (last) return;
        continue;
      }
      if (!next_chip(last) || last) return;
    }
  }

  // This chip's number from its source, in its bytes; false (the run ends) once the
  // source has none to give, the chip untouched.
  bool place_serial(ChipRun& chip, Result& result) {
    try {
      claim_ = source_->claim(result.chip);
    } catch (const SerialsEnded& ended) {
      Result stopped;
      stopped.message = ended.what();
      if (ended.fault()) {
        stopped.outcome = Outcome::refused;
        stopped.message += ": chip " + std::to_string(result.chip) +
                           " was not touched and the run stops";
        end_with(stopped);
      } else {
        console_.err(stopped.message + ".\n");
      }
      return false;
    }
    result.serial = claim_.number;
    result.serial_text = claim_.number ? std::string() : claim_.text;
    result.serial_line = claim_.line;
    result.serial_source = source_->name();
    chip.set_serial(request_.serial->address, claim_.bytes);
    return true;
  }

  // The chip's number taken in the log before the chip is touched: a row that claims it,
  // synced, so that no later run gives it to another chip whatever happens to this one.
  // False (the run ends, unusable) when the log cannot take the row.
  bool claim_serial(const Result& chip) {
    Result claim = chip;
    claim.device = request_.device;
    claim.file_checksums = claim_checksums_;
    try {
      log_->append(claim_row(claim, utc_time_now(), *request_.serial));
    } catch (const FileError& failed) {
      Result unusable;
      unusable.outcome = Outcome::unusable;
      unusable.message = request_.log + " cannot be written (" + std::string(failed.what()) +
                         "): serial number " + claim_.text +
                         " could not be claimed in it, so chip " + std::to_string(chip.chip) +
                         " was not touched and the run stops" +
                         source_->next_safe(claim_, false);
      end_with(unusable);
      return false;
    }
    return true;
  }

  // The chip's line, its row and its JSON; false when the log cannot take the row.
  bool take_result(const Result& result) {
    switch (result.outcome) {
      case Outcome::passed: ++passed_; break;
      case Outcome::interrupted: ++interrupted_; break;
      default: ++failed_; break;
    }
    if (source_) {
      if (result.outcome == Outcome::passed)
        source_->passed(claim_);
      else
        source_->failed(claim_);
    }
    if (result.outcome != Outcome::passed || !report_.quiet())
      console_.err(chip_line(result) + "\n");
    if (request_.json) write_json(result_json(result));
    if (!log_) return true;
    try {
      log_->append(log_row(result, utc_time_now(), request_.serial));
    } catch (const FileError& failed) {
      Result refused;
      refused.outcome = Outcome::refused;
      refused.message = platform::escaped_name(request_.log) + " cannot be written (" + std::string(failed.what()) +
                        "): chip " + std::to_string(result.chip) +
                        "'s row is not in it, and the run stops before the next chip";
      // Its started row claims its number, whatever became of the chip.
      if (source_) refused.message += source_->next_safe(claim_, true);
      end_with(refused);
      return false;
    }
    return true;
  }

  // After a chip: the prompt to take it out, and Enter for another or q to stop; the last
  // chip's prompt takes any key. False when the user stops the run.
  bool next_chip(bool last) {
    chip_in_socket_ = false;
    bool more = false;
    Result stopped;
    attempt(stopped, request_.file, [] { return false; }, [&] {
      console_.err(std::string(last ? remove_prompt : next_prompt) + "\n");
      for (;;) {
        const int key = console_.read_key();
        if (last) return;
        if (key == '\r' || key == '\n') {
          more = true;
          return;
        }
        if (key == 'q' || key == 'Q') return;
      }
    });
    if (stopped.outcome != Outcome::passed) end_with(stopped);
    return more;
  }

  // `said`: the chip's own line told it already.
  void end_with(const Result& result, bool said = false) {
    if (result.outcome == Outcome::passed || end_.outcome != Outcome::passed) return;
    end_.outcome = result.outcome;
    end_.message = result.message;
    end_.signal = result.signal;
    end_said_ = said;
  }

  int exit_status() const {
    if (end_.outcome != Outcome::passed) return end_.exit_status();
    if (failed_ > 0) return 1;
    // The JSON asked for did not all arrive: a script that reads it is not told all.
    return json_lost_ ? 2 : 0;
  }

  void say_summary(bool started) {
    const long chips = passed_ + failed_ + interrupted_;
    const double seconds = std::chrono::duration<double>(end_time_ - start_).count();
    std::string line = "velnor program --repeat: " + plural(chips, "chip", "chips") + ", " +
                       std::to_string(passed_) + " passed, " + std::to_string(failed_) + " failed";
    if (interrupted_ > 0) line += ", " + std::to_string(interrupted_) + " interrupted";
    double per_hour = 0;
    if (chips > 0 && seconds > 0) {
      per_hour = static_cast<double>(chips) * 3600 / seconds;
      char rate[48];
      std::snprintf(rate, sizeof rate, "; %.0f chips per hour", per_hour);
      line += rate;
    }
    if (started && !(report_.quiet() && exit_status() == 0)) console_.err(line + "\n");
    if (!request_.json) return;
    Result summary = end_;
    if (summary.outcome == Outcome::passed && failed_ > 0) summary.outcome = Outcome::failed;
    write_json({{"command", "program"},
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
                                                 : nlohmann::ordered_json(end_.message)}});
  }

  void write_json(const nlohmann::ordered_json& json) {
    try {
      console_.out(json_line(json));
    } catch (const FileError& refused) {
      console_.err("velnor: standard output: " + std::string(refused.what()) + "\n");
      json_lost_ = true;
    }
  }

  const Request& request_;
  CommandIo& console_;
  const Environment& env_;
  Reporter report_;
  Result end_;  // what ended the run before its count, if anything did
  bool end_said_ = false;
  bool json_lost_ = false;  // standard output refused a chip's JSON or the run's
  bool chip_in_socket_ = false;  // powered, and not yet asked to be taken out
  const driver::Timing* timing_ = &driver::standard_timing;
  std::optional<image::FileImage> input_;
  std::optional<ResultsLog> log_;
  std::optional<programmer::Programmer> board_;
  std::unique_ptr<SerialSource> source_;  // the serial numbers, with --serial or a source
  SerialClaim claim_;  // the chip's number
  image::Checksums claim_checksums_;  // the file over --device, or the largest device
  long passed_ = 0;
  long failed_ = 0;
  long interrupted_ = 0;
  std::chrono::nanoseconds start_{0};
  std::chrono::nanoseconds end_time_{0};
};

}  // namespace

int run_production(const Request& request, CommandIo& console, const Environment& env) {
  return ProductionRun(request, console, env).main();
}

}  // namespace velnor::commands
