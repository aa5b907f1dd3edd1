#pragma once
// A programmer board as chosen by VELNOR_BOARD: the parallel-port table, the clock, and
// the I/O of one opened port.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/port_io.h"

namespace velnor::platform {

class TraceSink;

// The PC's two printer ports. LPT1 is the kernel's parport0, LPT2 its parport1.
enum class Lpt { lpt1 = 0, lpt2 = 1 };

// 0 for LPT1, 1 for LPT2: the N of parportN and the place in the port table.
constexpr int lpt_number(Lpt lpt) { return static_cast<int>(lpt); }

// "LPT1", "LPT2".
std::string lpt_name(Lpt lpt);

// A board's own file among several boards' (a trace, a simulated chip's state): `path`
// with the port's key before its extension, "trace-2.vcd".
std::filesystem::path name_for_port(const std::filesystem::path& path, const std::string& port);

// In place of the BIOS words 0040:0008 and 0040:000A: the I/O bases of LPT1 and LPT2,
// 0 for a port that is not fitted.
struct PortTable {
  std::uint16_t base[2] = {0, 0};
  std::uint16_t of(Lpt lpt) const { return base[lpt_number(lpt)]; }
};

class Board {
 public:
  virtual ~Board() = default;
  // Reading the table touches no port.
  virtual PortTable port_table() = 0;
  // Opens the port and returns its I/O; throws BoardError with a message that names the
  // port and what to do. Opening another port closes the first.
  virtual PortIo& open(Lpt lpt) = 0;
  // The kernel's port N by its ppdev device /dev/parportN, whatever N: port cards often
  // sit at parport2 and above. The I/O base the driver addresses it at, 0 when the
  // kernel lists none; then the port opened, as open() does. By default LPT1 and LPT2
  // (parport0 and parport1) are the only ones.
  virtual std::uint16_t parport_base(int number);
  virtual PortIo& open_parport(int number);
  virtual Clock& clock() = 0;
  // "ppdev", "direct", "sim", for messages.
  virtual std::string name() const = 0;
  // Said after a port the machine does not have: the ports it has instead, or how to get
  // one and how to try without a board. Empty where there is nothing to add.
  virtual std::string missing_port_advice() { return {}; }
  virtual bool simulated() const { return false; }
  // Leaves out the backend's own opening line (--quiet): its faults are still said.
  virtual void set_quiet(bool) {}
  // End of the run: the backend writes what it keeps and reports what it saw. Safe to
  // call more than once; the destructor calls it too.
  virtual void finish() {}
  // Where the backend sends remarks that belong in a trace (the simulator's protocol
  // faults): board time and one line of text. The trace recorder installs itself here.
  using NoteSink = std::function<void(std::chrono::nanoseconds, std::string_view)>;
  virtual void set_note_sink(NoteSink) {}
};

// Makes the simulated board from the text after "sim" / "sim:" of VELNOR_BOARD. The
// front ends pass sim's factory in, so platform/ does not depend on sim/.
using SimFactory = std::function<std::unique_ptr<Board>(std::string_view options)>;

// Makes a trace's writer onto its stream. The front ends pass sim's VCD writer in the
// same way, for it decodes the board.
using TraceWriter = std::function<std::unique_ptr<TraceSink>(std::ostream& out)>;

class HeldPorts;

// Parses VELNOR_BOARD (null or empty: auto) and makes the board, wrapped in a trace
// recorder when `trace` names a file (VELNOR_TRACE): a waveform through `waveform` when
// the name ends in .vcd, text otherwise. Touches no port; throws BoardError naming the
// accepted forms when the setting is not understood. A board on a real port opens its
// ports through `held` (platform/sudo.h's drop_root) where it holds them.
std::unique_ptr<Board> make_board(const char* setting, const char* trace,
                                  const SimFactory& sim, const TraceWriter& waveform,
                                  std::shared_ptr<const HeldPorts> held = nullptr);

}  // namespace velnor::platform
