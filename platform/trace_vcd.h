#pragma once
// The VCD form of the trace: the parallel port's pins and the programmer board's signals
// as the 8255 and the chip see them.
#include <iosfwd>
#include <memory>

#include "platform/trace.h"

namespace velnor::platform {

std::unique_ptr<TraceSink> make_vcd_trace(std::ostream& out);

}  // namespace velnor::platform
