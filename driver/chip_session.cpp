#include "driver/chip_session.h"

namespace velnor::driver {

ChipSession::ChipSession(Driver& driver) : driver_(driver) {
  try {
    driver_.init_programmer();
  } catch (...) {
    // Whatever stops it: the mode word that begins it leaves RST/VPP at 12 V.
    end_quietly();
    throw;
  }
}

ChipSession::~ChipSession() { end_quietly(); }

void ChipSession::end() {
  if (ended_) return;
  ended_ = true;
  driver_.release_chip();
}

bool ChipSession::end_quietly() {
  if (ended_) return false;
  try {
    end();
    return true;
  } catch (...) {
    // The port itself failed: there is no other way left to reach the chip. Nothing
    // goes on from here, which a destructor on a way out could not let through.
    return false;
  }
}

}  // namespace velnor::driver
