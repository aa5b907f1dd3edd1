#pragma once
// The trace recorder (VELNOR_TRACE=FILE): wraps any board and records every port access,
// every wait and every note of the backend, in board time since the trace began.
//
// Text form, one event a line, times in whole microseconds, hex in lower case:
//   <us> outb <address, 4 hex digits> <value, 2 hex digits>
//   <us> outw <address, 4 hex digits> <value, 4 hex digits>
//   <us> inb <address, 4 hex digits> <value read, 2 hex digits>
//   <us> delay <milliseconds, decimal; a wait finer than that with its fraction>
//   <us> note <text>
// for instance "1003 outb 037a 0c", "1010 delay 1" and "2020 delay 0.005" (5 us). An
// access is stamped when it starts, a wait when it begins.
//
// VCD form (FILE ends in .vcd): the port's pins and the board's signals decoded from the
// bus, with a time step of 1 ns. Events that the clock puts at the same instant (a
// virtual clock) are spread 1 ns apart so that every strobe stays visible. Decoding the
// board is the simulator's knowledge, so the VCD writer is sim's (sim/trace_vcd.h) and
// comes in through the front ends, as the simulated board does.
#include <iosfwd>
#include <memory>
#include <string>

#include "platform/board.h"

namespace velnor::platform {

enum class TraceFormat { text, vcd };

// Receives the recorded events; one per format.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void opened(std::uint16_t base) = 0;
  virtual void outb(std::chrono::nanoseconds t, std::uint16_t address, std::uint8_t value) = 0;
  virtual void outw(std::chrono::nanoseconds t, std::uint16_t address, std::uint16_t value) = 0;
  virtual void inb(std::chrono::nanoseconds t, std::uint16_t address, std::uint8_t value) = 0;
  virtual void delay(std::chrono::nanoseconds t, std::chrono::nanoseconds duration) = 0;
  virtual void note(std::chrono::nanoseconds t, std::string_view text) = 0;
  virtual void flush() = 0;
};

// A note's text as it goes into a trace line: line ends become blanks.
std::string one_line(std::string_view text);

// The text form.
std::unique_ptr<TraceSink> make_text_trace(std::ostream& out);

// The format a trace file name asks for.
TraceFormat trace_format_for(const std::string& path);

class TraceBoard final : public Board {
 public:
  // Writes to `out`, which must outlive the board, through the sink `make_sink` makes.
  TraceBoard(std::unique_ptr<Board> inner, std::ostream& out, const TraceWriter& make_sink);
  // Writes to the file `path`; throws BoardError when it cannot be created.
  TraceBoard(std::unique_ptr<Board> inner, const std::string& path,
             const TraceWriter& make_sink);
  ~TraceBoard() override;
  TraceBoard(const TraceBoard&) = delete;
  TraceBoard& operator=(const TraceBoard&) = delete;

  PortTable port_table() override { return inner_->port_table(); }
  PortIo& open(Lpt lpt) override;
  std::uint16_t parport_base(int number) override { return inner_->parport_base(number); }
  PortIo& open_parport(int number) override;
  Clock& clock() override;
  std::string name() const override { return inner_->name(); }
  std::string missing_port_advice() override { return inner_->missing_port_advice(); }
  bool simulated() const override { return inner_->simulated(); }
  void set_quiet(bool quiet) override { inner_->set_quiet(quiet); }
  // Finishes the backend (whose last notes are recorded) and then the trace; throws
  // BoardError when the trace could not be written whole.
  void finish() override;
  void set_note_sink(NoteSink sink) override { forward_ = std::move(sink); }

 private:
  class Io;
  class TimedClock;
  class File;
  void start(const TraceWriter& make_sink);
  std::chrono::nanoseconds since_start();
  PortIo& record(PortIo& inner, std::uint16_t base);

  std::string path_;
  std::unique_ptr<File> owned_;
  std::ostream* out_ = nullptr;
  std::unique_ptr<TraceSink> sink_;
  NoteSink forward_;
  std::unique_ptr<Board> inner_;
  std::chrono::nanoseconds start_{0};
  std::unique_ptr<Io> io_;
  std::unique_ptr<TimedClock> clock_;
};

}  // namespace velnor::platform
