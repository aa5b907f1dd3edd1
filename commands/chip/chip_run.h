#pragma once
// One chip in the socket and a command's steps on it, as the commands present them: the
// power prompts, the chip's session, the signature and the device rule, then the
// operations of the programmer layer. A production run is these steps once per chip over
// one Programmer.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/cli/command_line.h"
#include "commands/chip/command_io.h"
#include "commands/chip/progress.h"
#include "commands/chip/result.h"
#include "image/file_image.h"
#include "platform/error.h"
#include "programmer/operations.h"
#include "programmer/power_prompts.h"
#include "programmer/programmer.h"
#include "programmer/session.h"

namespace velnor::commands {

// The chip did not do what the command asked: exit status 1.
using programmer::ChipFailed;

inline constexpr std::string_view remove_prompt = programmer::power_down_prompt;

class ChipRun : private programmer::Operator {
 public:
  // `input` is the file's image for program and verify.
  ChipRun(programmer::Programmer& board, const Request& request, const image::FileImage* input,
          CommandIo& console, const Reporter& report, Result& result);

  // The power prompts (unless --yes), then the command on the chip; the chip is released
  // on every way out. Fills in the result as it goes, so that what was found before a
  // fault stays in it; throws ChipFailed, Refused, the driver's faults, Stop.
  void run();

  // A production run's first chip: the board check once the chip's session has begun,
  // before anything else; a board that does not answer stops with BoardError.
  void check_board_first() { check_board_first_ = true; }
  // The chip's events: its start, phases, progress and prompts (not its result, which is
  // whole only once the board is finished).
  void set_events(EventSink& events) { events_ = &events; }
  // A production run's chip: `bytes` at `address` of the image, over the file's own.
  void set_serial(std::uint64_t address, std::vector<std::uint8_t> bytes);

  // Whether the chip's session began, so that the user is to take it out afterwards.
  bool powered() const { return powered_; }
  // Whether the command's own steps began on the chip (after the board check, if any).
  bool worked_on() const { return worked_on_; }
  // The chip's bytes, after read and dump: the range's, or the device's whole.
  const std::vector<std::uint8_t>& chip_bytes() const { return chip_bytes_; }
  // After dump FILE --chip: the file's bytes over the same part.
  const std::vector<std::uint8_t>& file_bytes() const { return file_bytes_; }

  // The commands' steps on the chip (commands.cpp): before the signature check, then on
  // the device it names.
  void identify();
  // The board check; `asked`: it is the check command itself, which names the socket.
  void check_board(bool asked);
  void blank();
  void erase();
  void program(const driver::Device& device);
  void verify_file(const driver::Device& device);
  void read_whole();
  void dump(const driver::Device& device);
  void lock_as_asked() { lock(request_.lock); }

 private:
  // The prompts on standard error with a key each, unless --yes answers them.
  void power_prompt(programmer::PowerPrompt prompt) override;
  void check_stop() override { check_signal(); }
  void powered_on() override { start_ = board_.clock().now(); }
  void operate();
  driver::Signature read_signature();
  const driver::Device& check_signature();
  // `expected` over `checked`, which holds the part worked on; `programmed`: the verify
  // after program, not the verify command.
  void verify(const std::vector<std::uint8_t>& expected, programmer::AddressRange checked,
              bool programmed);
  void lock(LockBits bits);
  void warn_outside_range() const;
  // How many differences to keep to list: --all, --max, or the first few.
  std::size_t keep() const { return request_.listing.value_or(programmer::first_few); }
  std::vector<std::uint8_t> read_chip(std::string_view step);
  void show_differences(const programmer::Differences& differences, bool blank) const;
  // The hook of an operation's loop: the bar moves, and a stop ends the loop.
  driver::ProgressHook bar_hook(ProgressBar& bar) const;
  std::vector<std::uint8_t> image_for(const driver::Device& device);
  void check_signal() const;

  // A bar for a loop of `total` bytes, with its progress events.
  ProgressBar bar(int total) const { return report_.bar(board_.clock(), total, events_); }

  programmer::Programmer& board_;
  programmer::Operations operations_{board_, *this};
  EventSink no_events_;
  EventSink* events_ = &no_events_;
  const Request& request_;
  const image::FileImage* input_;
  CommandIo& console_;
  const Reporter& report_;
  Result& result_;
  int size_ = 0;
  std::chrono::nanoseconds start_{};  // the power-on, by the board's clock
  bool powered_ = false;
  bool check_board_first_ = false;
  bool worked_on_ = false;
  std::uint64_t serial_address_ = 0;
  std::vector<std::uint8_t> serial_bytes_;
  std::vector<std::uint8_t> chip_bytes_;
  std::vector<std::uint8_t> file_bytes_;
  programmer::AddressRange range_;  // the part worked on: --range, or the device's whole
};

}  // namespace velnor::commands
