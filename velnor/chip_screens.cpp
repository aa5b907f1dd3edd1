// The seven screens that work on the chip.
#include "velnor/velnor.h"

namespace velnor::app {

void Velnor::read_sig() {}
void Velnor::chip_erase_screen() {}
void Velnor::blank_check_screen() {}
void Velnor::write_data_screen() {}
void Velnor::verify_screen() {}
void Velnor::write_lock_bits_screen() {}
void Velnor::read_data_screen() {}

}  // namespace velnor::app
