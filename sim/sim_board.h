#pragma once
// The simulated programmer board: a PC parallel port with its ECR, the board's 8255 and
// the chip in its socket, seen only through port accesses and the clock, at the level of
// pins and strobes.
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/board.h"
#include "platform/clock.h"
#include "platform/port_io.h"
#include "sim/chip.h"
#include "sim/faults.h"
#include "sim/options.h"
#include "sim/ppi.h"
#include "sim/state_file.h"
#include "sim/tray.h"
#include "sim/wiring.h"

namespace velnor::sim {

inline constexpr std::uint16_t LPT1_BASE = 0x378;
inline constexpr std::uint16_t LPT2_BASE = 0x278;
inline constexpr std::uint16_t ECR_OFFSET = 0x402;

// What a real port access costs, added to the clock's time for every access so that
// pulse widths can be judged with a clock that does not move between waits.
inline constexpr std::chrono::nanoseconds access_time = std::chrono::microseconds(1);

class SimBoard final : public platform::Board, public platform::PortIo {
 public:
  // Claims the state file (or the tray's folder) for the life of the board, then loads it
  // (or starts an erased chip; a tray's first chip); throws BoardError when it is
  // refused or another board holds it.
  // `messages` gets the opening line and the end-of-run fault summary; with
  // `after_console` set they start on a line of their own, since a terminal shared with
  // the programs' console usually has its cursor at the end of a message.
  SimBoard(const Options& options, std::ostream& messages, bool after_console = false);
  ~SimBoard() override;
  SimBoard(const SimBoard&) = delete;
  SimBoard& operator=(const SimBoard&) = delete;

  // platform::Board
  platform::PortTable port_table() override;
  platform::PortIo& open(platform::Lpt lpt) override;
  // Any port answers: parport0 and parport1 are LPT1 and LPT2, the ones above sit at
  // bases of their own, as on a port card.
  std::uint16_t parport_base(int number) override;
  platform::PortIo& open_parport(int number) override;
  // Tells board time, so that a trace stamps every access as the simulator judges it.
  platform::Clock& clock() override { return board_clock_; }
  std::string name() const override { return "sim"; }
  bool simulated() const override { return true; }
  // The opening line ("velnor: simulated board, AT89C2051, state ...") is a step.
  void set_quiet(bool quiet) override { announced_ = quiet; }
  // Syncs the state file and gives the fault summary. A state file that could not be
  // written at some point of the run throws BoardError, once: the first call tells it.
  void finish() override;
  void set_note_sink(NoteSink sink) override { log_.set_sink(std::move(sink)); }

  // platform::PortIo, for the opened port.
  void outb(std::uint16_t address, std::uint8_t value) override;
  void outw(std::uint16_t address, std::uint16_t value) override;
  std::uint8_t inb(std::uint16_t address) override;

  // For tests and benchmarks.
  const std::vector<ProtocolFault>& faults() const { return log_.faults(); }
  std::size_t fault_count(FaultKind kind) const { return log_.count(kind); }
  // The chip in the socket: with a tray, the one in it now.
  Chip& chip() { return *chip_; }
  const Ppi& ppi() const { return ppi_; }
  // Board time: the clock's time plus one access time per port access so far.
  std::chrono::nanoseconds board_time();
  // Null when the board runs on the real clock.
  platform::VirtualClock* virtual_clock() { return virtual_clock_; }

 private:
  // Waits on the board's clock; tells board time.
  class BoardClock final : public platform::Clock {
   public:
    explicit BoardClock(SimBoard& board) : board_(board) {}
    void delay(unsigned milliseconds) override { board_.clock_->delay(milliseconds); }
    void delay_for(std::chrono::nanoseconds duration) override {
      board_.clock_->delay_for(duration);
    }
    void nap_for(std::chrono::nanoseconds duration) override { board_.clock_->nap_for(duration); }
    std::chrono::nanoseconds now() override { return board_.board_time(); }

   private:
    SimBoard& board_;
  };

  struct ParallelPort {
    std::uint8_t data = 0;     // the data latch
    std::uint8_t control = 0;  // as written
    ControlLines lines = control_lines(0);  // what `control` puts on the board
    std::uint8_t ecr = 0x15;   // mode 000 (SPP), error interrupt off, FIFO empty
  };

  platform::PortIo& open_at(int number, std::uint16_t base);
  std::chrono::nanoseconds tick();
  void pause();
  bool is_register(std::uint16_t address) const;
  void write_register(std::uint16_t address, std::uint8_t value, std::chrono::nanoseconds now);
  void write_control(std::uint8_t value, std::chrono::nanoseconds now);
  void report_strobe_edge(const ControlLines& old, const ControlLines& lines,
                          std::chrono::nanoseconds now);
  void write_ppi(int address, std::uint8_t value, std::chrono::nanoseconds now);
  void check_contention(std::chrono::nanoseconds now);
  void report_contention(std::chrono::nanoseconds now);
  bool byte_mode() const { return (port_.ecr >> 5) >= 1; }
  // In SPP mode (ECR mode 000) the direction bit does nothing and the port always drives.
  bool port_drives(const ControlLines& lines) const { return !byte_mode() || !lines.data_in; }
  bool ppi_drives(const ControlLines& lines) const {
    return options_.board && lines.rd && lines.ppi_register() != Ppi::CONTROL;
  }
  std::uint8_t bus(const ControlLines& lines, std::chrono::nanoseconds now) const;
  std::uint8_t p1_lines(std::chrono::nanoseconds now) const;
  std::uint8_t port_b_lines() const;
  void update_chip(std::chrono::nanoseconds now);
  void empty_socket();
  void insert(const TrayChip& next);
  void insert_next(std::chrono::nanoseconds now);
  // A change of the chip, into its state file at once.
  void store_changes();
  // The chip taken out or the run's end: the state file made, should there be none, and
  // synced.
  void settle_state();
  void note_state_failure(const char* failure);
  void bad_address(std::uint16_t address, std::string_view access, std::chrono::nanoseconds now);

  Options options_;
  StateLock lock_;  // before the chip, which loads the state
  std::ostream& messages_;
  const char* line_start_;
  std::unique_ptr<platform::Clock> clock_;
  platform::VirtualClock* virtual_clock_ = nullptr;
  BoardClock board_clock_{*this};
  FaultLog log_;
  // The chip in the socket, its state file (none for an empty socket) and, for a chip
  // of a tray, its own claim on its file.
  std::optional<StateLock> chip_lock_;
  std::optional<StateWriter> state_;
  std::filesystem::path state_path_;
  std::optional<Chip> chip_;
  std::vector<TrayChip> tray_;
  std::size_t inserted_ = 0;  // chips of the tray put in the socket so far
  bool taken_out_ = false;    // the tray's chip released: the next drive puts in another
  Ppi ppi_;
  ParallelPort port_;
  int opened_ = -1;
  std::uint16_t base_ = 0;
  std::uint64_t accesses_ = 0;
  bool contention_ = false;
  bool announced_ = false;
  bool finished_ = false;
  // The chip in the socket's file could not be written: nothing more goes into it.
  bool state_refused_ = false;
  // The first failure to write a state file, which finish() tells once.
  std::string state_failure_;
  bool failure_told_ = false;
};

// The factory the front ends hand to platform::make_board: `options` is the text after
// "sim:" ("chip=4051,clock=virtual"); an unknown key or value throws BoardError.
std::unique_ptr<platform::Board> make_sim_board(std::string_view options);
// The same with the board's lines going to `messages` (which must outlive the board), as
// they come, each ending in a line end: for a program that shows them itself.
std::unique_ptr<platform::Board> make_sim_board(std::string_view options, std::ostream& messages);

// The options of one board among several a run drives at once, each on its own port:
// `port` ("1", "2", "parport3") names the board's own tray, the sub-folder DIR/PORT of
// tray=DIR, or its own state file, PORT put into the name before its extension
// ("velnor-sim-2.chip"), so that no two boards share a chip.
Options options_for_port(Options options, const std::string& port);
// The board of `options` for `port`, as above.
std::unique_ptr<platform::Board> make_sim_board_for_port(std::string_view options,
                                                         const std::string& port,
                                                         std::ostream* messages);

}  // namespace velnor::sim
