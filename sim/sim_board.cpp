#include "sim/sim_board.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/escaped_name.h"
#include "platform/ppdev.h"
#include "platform/real_clock.h"
#include "sim/state_file.h"
#include "sim/tray.h"
#include "sim/wiring.h"

namespace velnor::sim {
namespace {

std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

// The board's claim: the tray's folder as a whole, or the one chip's state file.
std::filesystem::path claimed(const Options& options) {
  if (options.tray.empty()) return options.state;
  std::filesystem::path tray = options.tray;
  // "tray/" is the folder "tray": its lock goes beside it, not into it.
  while (tray.has_parent_path() && !tray.has_filename()) tray = tray.parent_path();
  return tray;
}

std::unique_ptr<platform::Clock> make_clock(bool virtual_clock) {
  if (virtual_clock) return std::make_unique<platform::VirtualClock>();
  return std::make_unique<platform::RealClock>();
}

// CTRL_RELEASE: RST low and every other chip pin on port B low.
bool released(const ChipPins& pins) {
  return pins.rst == RstLevel::low && !pins.prog && !pins.xtal1 && pins.p3 == 0;
}

}  // namespace

SimBoard::SimBoard(const Options& options, std::ostream& messages, bool after_console)
    : options_(options),
      lock_(claimed(options)),
      messages_(messages),
      line_start_(after_console ? "\n" : ""),
      clock_(make_clock(options.virtual_clock)) {
  if (options.virtual_clock) virtual_clock_ = static_cast<platform::VirtualClock*>(clock_.get());
  if (!options.board) {
    empty_socket();
  } else if (!options.tray.empty()) {
    tray_ = load_tray(options.tray);
    insert(tray_.front());
    inserted_ = 1;
  } else if (options.chip == ChipType::none) {
    empty_socket();
  } else {
    state_path_ = options.state;
    state_.emplace(options.state, options.chip, read_state(options.state, options.chip));
    chip_.emplace(options.chip, options.defect, state_->initial_contents(), log_,
                  options.write_cycle);
  }
}

void SimBoard::empty_socket() {
  chip_.emplace(ChipType::none, ChipDefect::none, ChipContents{}, log_, options_.write_cycle);
}

// The chip's own claim first, so that a run on that file alone (state=) cannot write it
// meanwhile; then what the file holds now.
void SimBoard::insert(const TrayChip& next) {
  chip_lock_.emplace(next.file);
  std::optional<ChipContents> held = read_state(next.file, next.type);
  if (!held) throw BoardError("the simulator's tray chip " + platform::escaped_path(next.file) + " is gone");
  state_refused_ = false;
  state_path_ = next.file;
  state_.emplace(next.file, next.type, std::move(held));
  chip_.emplace(next.type, next.defect, state_->initial_contents(), log_, options_.write_cycle);
}

// The tray's next chip goes into the socket the program released, at the levels its pins
// are held at; past the last one the socket stays empty.
void SimBoard::insert_next(std::chrono::nanoseconds now) {
  taken_out_ = false;
  const ChipPins held = chip_->pins();
  state_.reset();
  chip_lock_.reset();
  const std::size_t number = ++inserted_;
  messages_ << line_start_ << "velnor: simulated board: ";
  if (number > tray_.size()) {
    empty_socket();
    messages_ << "the tray is empty, and so is the socket\n";
  } else {
    const TrayChip& next = tray_[number - 1];
    try {
      insert(next);
      messages_ << "chip " << number << " of the tray, " << chip_name(next.type) << ", state "
                << platform::escaped_path(next.file) << '\n';
    } catch (const BoardError& refused) {
      state_.reset();
      chip_lock_.reset();
      empty_socket();
      messages_ << refused.what() << "; the socket stays empty\n";
    }
  }
  messages_ << std::flush;
  chip_->set_pins(held, p1_lines(now), now);
}

SimBoard::~SimBoard() {
  try {
    finish();
  } catch (const std::exception& e) {
    messages_ << line_start_ << "velnor: " << e.what() << '\n';
  }
}

platform::PortTable SimBoard::port_table() {
  platform::PortTable table;
  table.base[0] = LPT1_BASE;
  table.base[1] = LPT2_BASE;
  return table;
}

platform::PortIo& SimBoard::open(platform::Lpt lpt) {
  return open_at(platform::lpt_number(lpt), port_table().of(lpt));
}

std::uint16_t SimBoard::parport_base(int number) {
  if (number == 0 || number == 1) return port_table().base[number];
  // Eight registers apart from 0xC000, with the ECR still inside the I/O space.
  if (number < 2 || number > 0x3F00 / 8) return 0;
  return static_cast<std::uint16_t>(0xC000 + 8 * (number - 2));
}

platform::PortIo& SimBoard::open_parport(int number) {
  const std::uint16_t base = parport_base(number);
  if (base == 0) {
    throw BoardError(platform::ppdev_path(number) +
                     ": the simulated board has no port of that number.");
  }
  return open_at(number, base);
}

platform::PortIo& SimBoard::open_at(int number, std::uint16_t base) {
  if (opened_ != number) {
    // Another port: its own registers from power-on, the same board behind it.
    port_ = ParallelPort{};
    contention_ = false;
    opened_ = number;
    base_ = base;
  }
  if (!announced_) {
    announced_ = true;
    messages_ << line_start_;
    if (!options_.board) {
      messages_ << "velnor: simulated port with no board behind it\n";
    } else {
      messages_ << "velnor: simulated board, ";
      if (!tray_.empty()) messages_ << "a tray of " << tray_.size() << " chips, chip 1: ";
      messages_ << chip_name(chip_->type());
      if (state_) messages_ << ", state " << platform::escaped_path(state_path_);
      messages_ << '\n';
    }
  }
  return *this;
}

// Every access asks it: the virtual clock's time is read without a virtual call.
std::chrono::nanoseconds SimBoard::board_time() {
  const auto clock = virtual_clock_ != nullptr ? virtual_clock_->now() : clock_->now();
  return clock +
         std::chrono::nanoseconds(access_time.count() * static_cast<std::int64_t>(accesses_));
}

std::chrono::nanoseconds SimBoard::tick() {
  finished_ = false;
  ++accesses_;
  if (accesses_ == options_.pause_at) pause();
  return board_time();
}

// The breakpoint of pause=N, before the access is made. The process stops itself, so
// whoever watches it (a shell, a debugger, a test waiting on it) knows where it is.
void SimBoard::pause() {
  messages_ << line_start_ << "velnor: simulated board: paused at bus access " << accesses_
            << "; kill -CONT " << ::getpid() << " goes on\n"
            << std::flush;
  ::raise(SIGSTOP);
}

bool SimBoard::is_register(std::uint16_t address) const {
  if (opened_ < 0) return false;
  return address == base_ || address == base_ + 1 || address == base_ + 2 ||
         address == base_ + ECR_OFFSET;
}

void SimBoard::bad_address(std::uint16_t address, std::string_view access,
                           std::chrono::nanoseconds now) {
  std::string text = std::string(access) + " at " + hex4(address) + ": ";
  if (opened_ < 0)
    text += "no port is open";
  else
    text += "not a register of " +
            (opened_ < 2 ? platform::lpt_name(static_cast<platform::Lpt>(opened_))
                         : platform::ppdev_path(opened_)) +
            " (" + hex4(base_) +
            " to " + hex4(static_cast<std::uint16_t>(base_ + 2)) + ", ECR " +
            hex4(static_cast<std::uint16_t>(base_ + ECR_OFFSET)) + ")";
  log_.report(now, FaultKind::bad_address, text);
}

void SimBoard::outb(std::uint16_t address, std::uint8_t value) {
  const auto now = tick();
  if (!is_register(address)) return bad_address(address, "outb", now);
  write_register(address, value, now);
}

// One access on the bus, two registers.
void SimBoard::outw(std::uint16_t address, std::uint16_t value) {
  const auto now = tick();
  const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value & 0xFF),
                                 static_cast<std::uint8_t>(value >> 8)};
  for (std::uint16_t i = 0; i < 2; ++i) {
    const auto at = static_cast<std::uint16_t>(address + i);
    if (is_register(at))
      write_register(at, bytes[i], now);
    else
      bad_address(at, "outw", now);
  }
}

std::uint8_t SimBoard::inb(std::uint16_t address) {
  const auto now = tick();
  if (!is_register(address)) {
    bad_address(address, "inb", now);
    return 0xFF;
  }
  const int offset = address - base_;
  if (offset == 0) {
    const ControlLines& lines = port_.lines;
    if (ppi_drives(lines) && !port_drives(lines) && lines.ppi_register() == Ppi::PORT_A &&
        !ppi_.port_a_output())
      chip_->p1_read(now);
    return bus(lines, now);
  }
  // Nothing on the board drives the status pins: they float high, and BUSY reads back
  // inverted.
  if (offset == 1) return 0x7F;
  if (offset == 2) return port_.control;
  return port_.ecr;
}

void SimBoard::write_register(std::uint16_t address, std::uint8_t value,
                              std::chrono::nanoseconds now) {
  const int offset = address - base_;
  if (offset == 0) {
    port_.data = value;
  } else if (offset == 2) {
    write_control(value, now);
  } else if (offset == ECR_OFFSET) {
    // Bits 1 and 0 report the FIFO and cannot be written.
    port_.ecr = static_cast<std::uint8_t>((value & 0xFC) | (port_.ecr & 0x03));
    check_contention(now);
  }
  // The status register (offset 1) takes no writes.
}

// The 8255 latches the byte on the data lines, at the address on A1 A0, when /WR rises.
void SimBoard::write_control(std::uint8_t value, std::chrono::nanoseconds now) {
  if (value == port_.control) return;  // no line moves
  const ControlLines old = port_.lines;
  const std::uint8_t old_value = port_.control;
  port_.control = value;
  port_.lines = control_lines(value);
  if (options_.board) {
    if (strobe_edge_with_move(old_value, value)) report_strobe_edge(old, port_.lines, now);
    if (old.wr && !port_.lines.wr) {
      if (!port_drives(old) && !ppi_drives(old))
        log_.report(now, FaultKind::undriven_strobe,
                    "/WR rose to 8255 register " + std::to_string(old.ppi_register()) +
                        " with nobody driving the data lines: an undefined byte is latched");
      write_ppi(old.ppi_register(), bus(old, now), now);
    }
  }
  check_contention(now);
}

// The 8255 wants its address set up before a strobe falls and held after /WR rises, and
// the byte held after /WR rises (tAW, tAR, tWA, tWD), and the lines turned before /RD
// lets it drive them. The edges of one write of the control register leave the port with
// a skew either way, so none of them can be met within one write: a strobe edge has to
// come in a write that leaves A1 A0 and the direction as they are (wiring.h). /RD's rise
// may go with them: the read is over by then.
void SimBoard::report_strobe_edge(const ControlLines& old, const ControlLines& lines,
                                  std::chrono::nanoseconds now) {
  const bool address_moved = old.ppi_register() != lines.ppi_register();
  const char* edge = old.wr && !lines.wr   ? "/WR rose"
                     : !old.wr && lines.wr ? "/WR fell"
                                           : "/RD fell";
  log_.report(now, FaultKind::strobe_with_address,
              std::string(edge) + " in the write that " +
                  (address_moved ? "moved A1 A0 from 8255 register " +
                                       std::to_string(old.ppi_register()) + " to " +
                                       std::to_string(lines.ppi_register())
                                 : std::string("turned the data lines around")));
}

void SimBoard::write_ppi(int address, std::uint8_t value, std::chrono::nanoseconds now) {
  ppi_.write(address, value);
  // A chip of a tray is taken out once released, and the next one put in when the
  // program drives the socket again: after its prompts to change the chip.
  if (taken_out_ && !released(pins_from_port_b(port_b_lines()))) insert_next(now);
  update_chip(now);
  store_changes();
  // The chip is about to be taken out: what it holds must be on the disk itself now.
  if (address == Ppi::PORT_B && ppi_.port_b_output() && released(chip_->pins())) {
    settle_state();
    if (!tray_.empty()) taken_out_ = true;
  }
}

void SimBoard::check_contention(std::chrono::nanoseconds now) {
  const bool both = port_drives(port_.lines) && ppi_drives(port_.lines);
  if (both && !contention_) report_contention(now);
  contention_ = both;
}

void SimBoard::report_contention(std::chrono::nanoseconds now) {
  log_.report(now, FaultKind::contention,
              "the port and the 8255 (register " + std::to_string(port_.lines.ppi_register()) +
                  ") drive the data lines at once" +
                  (!byte_mode() ? " (the ECR is still in SPP mode)" : ""));
}

// Undriven lines read high.
std::uint8_t SimBoard::bus(const ControlLines& lines, std::chrono::nanoseconds now) const {
  if (port_drives(lines)) return port_.data;
  if (ppi_drives(lines)) {
    return ppi_.read(lines.ppi_register(), p1_lines(now), port_c_pins(chip_->rdy_bsy(now)))
        .value_or(0xFF);
  }
  return 0xFF;
}

// P1 has pull-ups: it reads 0xFF when neither the 8255 nor the chip drives it.
std::uint8_t SimBoard::p1_lines(std::chrono::nanoseconds now) const {
  if (ppi_.port_a_output()) return ppi_.latch(Ppi::PORT_A);
  return chip_->p1_out(now).value_or(0xFF);
}

// An input port B leaves the chip's pins to the board's pull-ups: RST low.
std::uint8_t SimBoard::port_b_lines() const {
  return ppi_.port_b_output() ? ppi_.latch(Ppi::PORT_B) : std::uint8_t{0xFF};
}

void SimBoard::update_chip(std::chrono::nanoseconds now) {
  chip_->set_pins(pins_from_port_b(port_b_lines()), p1_lines(now), now);
}

void SimBoard::store_changes() {
  if (!state_ || state_refused_) return;
  if (!chip_->changed()) return;
  try {
    const bool made = !state_->exists();
    state_->write(chip_->contents(), chip_->take_changes());
    if (made) lock_.hold_file();
  } catch (const BoardError& e) {
    note_state_failure(e.what());
  }
}

void SimBoard::settle_state() {
  if (!state_ || state_refused_) return;
  try {
    // A run that drove the board leaves its chip's file, changed or not; one that never
    // did leaves no new file behind.
    if (!state_->exists() && accesses_ > 0) {
      state_->write(chip_->contents());
      lock_.hold_file();
    }
    state_->sync();
  } catch (const BoardError& e) {
    note_state_failure(e.what());
  }
}

// Said once, at the end of the run, which it fails; the chip goes on as a chip would, and
// a tray's next chip into its own file.
void SimBoard::note_state_failure(const char* failure) {
  state_refused_ = true;
  if (state_failure_.empty()) state_failure_ = failure;
}

void SimBoard::finish() {
  if (finished_) return;
  finished_ = true;
  chip_->finish(board_time());
  settle_state();
  if (!log_.faults().empty()) messages_ << line_start_ << log_.summary() << std::flush;
  if (!state_failure_.empty() && !failure_told_) {
    failure_told_ = true;
    throw BoardError(state_failure_);
  }
}

std::unique_ptr<platform::Board> make_sim_board(std::string_view options) {
  // Standard error is the programs' console when they have no terminal: the board's own
  // lines always start on a line of their own, never glued to a prompt.
  return std::make_unique<SimBoard>(parse_options(options), std::cerr, true);
}

std::unique_ptr<platform::Board> make_sim_board(std::string_view options, std::ostream& messages) {
  return std::make_unique<SimBoard>(parse_options(options), messages, false);
}

Options options_for_port(Options options, const std::string& port) {
  if (!options.tray.empty()) {
    options.tray /= port;
    return options;
  }
  options.state = platform::name_for_port(options.state, port);
  return options;
}

std::unique_ptr<platform::Board> make_sim_board_for_port(std::string_view options,
                                                         const std::string& port,
                                                         std::ostream* messages) {
  const Options own = options_for_port(parse_options(options), port);
  if (messages != nullptr) return std::make_unique<SimBoard>(own, *messages, false);
  return std::make_unique<SimBoard>(own, std::cerr, true);
}

}  // namespace velnor::sim
