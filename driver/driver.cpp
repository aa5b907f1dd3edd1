#include "driver/driver.h"

namespace velnor::driver {

Driver::Driver(platform::Clock& clock, image::Image& image) : clock_(clock), image_(image) {}

void Driver::attach(platform::PortIo* io) { io_ = io; }

}  // namespace velnor::driver
