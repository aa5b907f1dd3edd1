#pragma once
// A board for tests that hands every call on to the board it wraps, and every access of
// the port it opened to that board's port: a double derives from it and overrides only
// what it changes (a port it hides or refuses, the bytes its reads give, a log of its
// writes), so the rest stays the simulated board's.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/board.h"
#include "platform/port_io.h"

namespace velnor::test_support {

class ForwardingBoard : public platform::Board, public platform::PortIo {
 public:
  // `inner` may be shared with the test, which looks at it after the run.
  explicit ForwardingBoard(std::shared_ptr<platform::Board> inner) : inner_(std::move(inner)) {}

  platform::PortTable port_table() override { return inner_->port_table(); }
  platform::PortIo& open(platform::Lpt lpt) override {
    io_ = &inner_->open(lpt);
    return *this;
  }
  platform::Clock& clock() override { return inner_->clock(); }
  std::string name() const override { return inner_->name(); }
  std::string missing_port_advice() override { return inner_->missing_port_advice(); }
  bool simulated() const override { return inner_->simulated(); }
  void finish() override { inner_->finish(); }
  void set_note_sink(NoteSink sink) override { inner_->set_note_sink(std::move(sink)); }

  void outb(std::uint16_t address, std::uint8_t value) override { io_->outb(address, value); }
  void outw(std::uint16_t address, std::uint16_t value) override { io_->outw(address, value); }
  std::uint8_t inb(std::uint16_t address) override { return io_->inb(address); }

 private:
  std::shared_ptr<platform::Board> inner_;
  platform::PortIo* io_ = nullptr;
};

}  // namespace velnor::test_support
