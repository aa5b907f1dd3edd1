#include "commands/production/station_page.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "commands/production/station_page_html.h"
#include "platform/error.h"
#include "platform/signals.h"

namespace velnor::commands {

namespace {

// A page that sees nothing new for this long is sent a comment, so that a connection
// gone is found out and its thread freed.
constexpr std::chrono::seconds keep_alive{10};
// A page is sent what has come once this many lines wait, or after page_pause: a quick
// run costs a write per batch, and a page is never further behind than the pause.
constexpr std::size_t wake_page_at = 64;
constexpr std::chrono::milliseconds page_pause{50};
// The events a page opened late is given from the first; a run longer than this keeps
// its last ones.
constexpr std::size_t history_limit = 200000;

bool loopback(const std::string& host) {
  return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

std::string token_of(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw FileError("--http-token " + file + ": cannot be read");
  std::string token;
  std::getline(in, token);
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
  if (token.size() < 8)
    throw FileError("--http-token " + file + ": its first line is the token, of 8 characters or more");
  return token;
}

}  // namespace

// Every event of the run, for each page from where it is.
struct StationPage::Server {
  httplib::Server http;
  std::thread listener;
  std::mutex mutex;
  std::condition_variable added;
  std::deque<std::string> lines;
  std::size_t first = 0;  // the number of the oldest line kept
  bool closed = false;

  void add(const std::string& line) {
    const std::lock_guard lock(mutex);
    lines.push_back(line);
    if (lines.size() > history_limit) {
      lines.pop_front();
      ++first;
    }
    if (lines.size() % wake_page_at == 0) added.notify_all();
  }

  // The lines from `next` on, as Server-Sent Events with their numbers; waits for one.
  // `sent`: when the page was last written to.
  bool send_from(std::size_t& next, std::chrono::steady_clock::time_point& sent,
                 httplib::DataSink& sink) {
    std::string text;
    {
      std::unique_lock lock(mutex);
      added.wait_for(lock, page_pause,
                     [&] { return closed || first + lines.size() >= next + wake_page_at; });
      const auto now = std::chrono::steady_clock::now();
      if (!closed && first + lines.size() <= next) {
        if (now - sent < keep_alive) return true;
        sent = now;
        lock.unlock();
        return sink.write(": still here\n\n", 14);
      }
      sent = now;
      if (closed && first + lines.size() <= next) return false;
      next = std::max(next, first);
      for (; next < first + lines.size(); ++next) {
        std::string line = lines[next - first];
        if (!line.empty() && line.back() == '\n') line.pop_back();
        text += "id: " + std::to_string(next + 1) + "\ndata: " + line + "\n\n";
      }
    }
    return sink.write(text.data(), text.size());
  }

  void close() {
    const std::lock_guard lock(mutex);
    closed = true;
    added.notify_all();
  }
};

std::string_view station_page_html() { return station_html; }

StationPage::StationPage(const std::string& address, const std::string& token_file, Steered& run,
                         EventStream& events)
    : server_(std::make_unique<Server>()), events_(events) {
  const std::size_t colon = address.rfind(':');
  if (colon == std::string::npos) throw FileError("give ADDRESS:PORT, as 127.0.0.1:8080");
  std::string host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "127.0.0.1";
  int port = -1;
  try {
    std::size_t used = 0;
    port = std::stoi(address.substr(colon + 1), &used);
    if (used != address.size() - colon - 1) port = -1;
  } catch (const std::exception&) {
    port = -1;
  }
  if (port < 0 || port > 65535) throw FileError("the PORT is a number, 0 to 65535 (0: any free one)");
  if (!loopback(host) && token_file.empty())
    throw FileError(host + " is not loopback: a page others can reach needs --http-token FILE");
  const std::string token = token_file.empty() ? std::string() : token_of(token_file);

  Server& server = *server_;
  server.http.set_pre_routing_handler([token](const httplib::Request& request, httplib::Response& response) {
    if (token.empty()) return httplib::Server::HandlerResponse::Unhandled;
    const bool carried = request.get_param_value("token") == token ||
                         request.get_header_value("Authorization") == "Bearer " + token;
    if (carried) return httplib::Server::HandlerResponse::Unhandled;
    response.status = 403;
    response.set_content("403: this page needs its token (?token=...)\n", "text/plain");
    return httplib::Server::HandlerResponse::Handled;
  });
  server.http.Get("/", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::string(station_html), "text/html; charset=utf-8");
  });
  server.http.Get("/events", [&server](const httplib::Request& request, httplib::Response& response) {
    std::size_t next = 0;
    if (request.has_header("Last-Event-ID")) {
      try {
        next = std::stoul(request.get_header_value("Last-Event-ID"));
      } catch (const std::exception&) {
        next = 0;
      }
    }
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [&server, next, sent = std::chrono::steady_clock::now()](std::size_t, httplib::DataSink& sink) mutable {
          if (server.send_from(next, sent, sink)) return true;
          sink.done();
          return true;
        });
  });
  server.http.Post("/answer", [&run, &events](const httplib::Request& request, httplib::Response& response) {
    const ControlReply reply = obey(request.body, run, events, "page");
    response.status = reply.ok ? 200 : 409;
    response.set_content(nlohmann::json{{"ok", reply.ok}, {"message", reply.message}}.dump(),
                         "application/json");
  });

  const int bound = port == 0 ? server.http.bind_to_any_port(host)
                              : (server.http.bind_to_port(host, port) ? port : -1);
  if (bound < 0) throw FileError("cannot listen on " + address + " (in use, or not this machine's)");
  const std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  url_ = "http://" + shown + ":" + std::to_string(bound) + "/";
  listening_ = events.listen([&server](const std::string& line) { server.add(line); });
  events.emit("listening", {{"board", nullptr}, {"address", host}, {"port", bound}, {"url", url_}});
  server.listener = std::thread([&server] {
    // The stop signals are the run's main thread's; the server's workers inherit this.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : platform::stop_signal_numbers) sigaddset(&stops, signal);
    ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    server.http.listen_after_bind();
  });
}

StationPage::~StationPage() {
  events_.unlisten(listening_);
  server_->close();
  server_->http.stop();
  if (server_->listener.joinable()) server_->listener.join();
}

}  // namespace velnor::commands
