#pragma once
// The chip in its programming modes, from init_programmer to release_chip. A front end
// holds a session for as long as it works on a chip, so that every way out of it (the
// end of the run, a fault, a stop) releases the chip, and only once.
#include "driver/driver.h"

namespace velnor::driver {

class ChipSession {
 public:
  // init_programmer on the driver's open port. Should it fail part way, the chip is
  // released as far as the port still allows before the fault goes on.
  explicit ChipSession(Driver& driver);
  // release_chip, unless the session has been ended.
  ~ChipSession();
  ChipSession(const ChipSession&) = delete;
  ChipSession& operator=(const ChipSession&) = delete;

  // release_chip now; afterwards neither end, end_quietly nor the destructor touches
  // the chip. Throws as release_chip does, and the session is ended all the same.
  void end();
  // end() on a way out, where a fault can no longer be said: false when the chip could
  // not be reached (the port failed) or the session had already ended.
  bool end_quietly();

 private:
  Driver& driver_;
  bool ended_ = false;
};

}  // namespace velnor::driver
