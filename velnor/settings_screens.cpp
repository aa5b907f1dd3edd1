// SELECT DEVICE, SELECT PORT, LOAD BIN FILE, LOAD HEX FILE and WRITE BIN FILE.
#include "velnor/velnor.h"

namespace velnor::app {

void Velnor::select_device() {}
void Velnor::select_port() {}
void Velnor::read_file() {}
void Velnor::read_hex_file() {}
void Velnor::write_file() {}

}  // namespace velnor::app
