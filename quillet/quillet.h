#pragma once
// quillet: programs one chip in one straight run from the command line.
#include <filesystem>
#include <functional>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/devices.h"
#include "image/image.h"
#include "platform/port_choice.h"
#include "programmer/board_settings.h"
#include "programmer/programmer.h"
#include "programmer/session.h"

namespace velnor::quillet {

// Where quillet's texts go and where its keys come from. The console is the user's
// screen; standard output gets only the file-name echo and the missing-file line.
class QuilletIo {
 public:
  virtual ~QuilletIo() = default;
  virtual void print(std::string_view text) = 0;  // the console, bytes unchanged
  virtual void out(std::string_view text) = 0;    // standard output
  virtual void clear() = 0;
  // One key, without echo. Throws Stop when a stop signal arrives meanwhile.
  virtual void wait_key() = 0;
};

// The console with the progress counter held back, so that a counter of a byte a
// millisecond costs a terminal at most a write per `counter_interval` of the run, with
// the same bytes: a counter goes out once that long has passed since one last went out,
// and whatever is held goes out ahead of the next text, clear or key wait (and at the
// end).
class BatchedIo final : public QuilletIo {
 public:
  static constexpr std::chrono::milliseconds counter_interval{10};

  explicit BatchedIo(QuilletIo& inner) : inner_(inner) {}
  ~BatchedIo() override;
  BatchedIo(const BatchedIo&) = delete;
  BatchedIo& operator=(const BatchedIo&) = delete;

  void print(std::string_view text) override;
  void out(std::string_view text) override;
  void clear() override;
  void wait_key() override;
  // The console text of the counter, at `now` on the run's clock.
  void counter(std::string_view text, std::chrono::nanoseconds now);
  void flush();

 private:
  QuilletIo& inner_;
  std::string held_;
  std::optional<std::chrono::nanoseconds> counted_;  // when a counter last went out
};

using programmer::BoardMaker;
// The number of a stop signal that has arrived, 0 while none has.
using PendingSignal = std::function<int()>;

class Quillet : private programmer::Operator {
 public:
  Quillet(QuilletIo& console, BoardMaker make_board, PendingSignal pending,
          std::filesystem::path config = platform::config_file_name);

  // The driver's waits (VELNOR_TIMING); the standard ones unless set before main().
  void set_timing(const driver::Timing& timing) { timing_ = &timing; }

  // The whole run; returns the exit status, 128 + N after stop signal N.
  int main(const std::vector<std::string>& args);

  void message();
  std::string fnames(std::string_view original);
  // False when the run has to end: the file cannot be opened or the reader refused it.
  bool read_hex_file(std::string_view original);

 private:
  int run(const std::vector<std::string>& args);
  int run_with_board(const platform::PortChoice& choice, const std::string& name, char lock);
  int operate(const platform::PortChoice& choice, const std::string& name, char lock);
  bool finish_board();
  void determineport_report(const platform::PortChoice& choice);
  // The prompts on the console, each with its key wait.
  void power_prompt(programmer::PowerPrompt prompt) override;
  void check_stop() override { check_signal(); }
  int with_chip(const std::string& name, char lock);
  // Erase, program, verify and the lock bits; the exit status of the run so far.
  int program_chip(char lock);
  void closing_prompt();
  void progress(int index);
  void check_signal();
  // A failure on a line of its own: what failed and what to do.
  void report_failure(std::string_view what);

  BatchedIo console_;
  BoardMaker make_board_;
  PendingSignal pending_;
  std::filesystem::path config_;
  image::FileImage image_{0x00};
  std::optional<programmer::Programmer> programmer_;
  const driver::Timing* timing_ = &driver::standard_timing;
  const driver::Device* device_ = nullptr;
  // The chip's session has begun, so a stop tells the user that it was released.
  bool chip_powered_ = false;
  // The HEX file holds data the device has no room for.
  bool beyond_device_ = false;
};

// The credit line of the closing prompt.
inline std::string credit() { return driver::credit_line("quillet"); }

}  // namespace velnor::quillet
