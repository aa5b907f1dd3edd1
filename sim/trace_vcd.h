#pragma once
// The VCD form of the trace (VELNOR_TRACE=FILE.vcd): the parallel port's pins and the
// programmer board's signals as the 8255 and the chip see them, decoded from the port
// accesses of any backend with the board's wiring (sim/wiring.h). platform's trace
// recorder takes it from here through the front ends, as it takes the simulated board.
#include <iosfwd>
#include <memory>

#include "platform/trace.h"

namespace velnor::sim {

std::unique_ptr<platform::TraceSink> make_vcd_trace(std::ostream& out);

}  // namespace velnor::sim
