#pragma once
// --http ADDRESS:PORT: the live station page of a production run, served over cpp-httplib
// on threads of its own. One page with nothing from outside it; /events gives the run's
// events as Server-Sent Events from the first, so that every page, opened early or late,
// shows the same run; POST /answer takes a control line (a button's answer). A run served
// on any address but loopback needs --http-token FILE, and every request then carries the
// token (?token= or "Authorization: Bearer"); one without it gets 403.
#include <memory>
#include <string>

#include "commands/chip/events.h"
#include "commands/production/steering.h"

namespace velnor::commands {

// The page itself, for its tests and its benchmark.
std::string_view station_page_html();

class StationPage {
 public:
  // Binds at once (port 0: one the system chooses) and says where on `events` (listening)
  // and in the returned url(). Throws FileError, whose what() says why it cannot serve.
  StationPage(const std::string& address, const std::string& token_file, Steered& run,
              EventStream& events);
  ~StationPage();
  StationPage(const StationPage&) = delete;
  StationPage& operator=(const StationPage&) = delete;

  const std::string& url() const { return url_; }

 private:
  struct Server;
  std::unique_ptr<Server> server_;
  EventStream& events_;
  int listening_ = 0;
  std::string url_;
};

}  // namespace velnor::commands
