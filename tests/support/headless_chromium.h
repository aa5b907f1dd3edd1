/*
 * Starts a browser as a child process and talks to it in JSON over two pipes, one for each
 * direction. Commands go out one at a time and each blocks until the reply with its number
 * arrives; events read meanwhile are queued for a later wait. A page is opened first, which gives
 * the session name that scripts are then run under. Replies and events share one byte stream, so
 * everything read goes through a single splitter that keeps unfinished messages between reads.
 * Failures are thrown as std::runtime_error.
 */
#pragma once
// Debian's chromium without a screen, driven over its DevTools pipe (file descriptors 3
// and 4, messages ended by NUL): pages opened by address, and script run in them whose
// promise the call waits for, so that a test waits for what a page shows, never a time.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace velnor::test_support {

class HeadlessChromium {
 public:
  HeadlessChromium() {
    int to[2];
    int from[2];
    // Close-on-exec keeps the original descriptors out of the browser. The copies dup2() makes as
    // 3 and 4 do not inherit the flag, so those stay open across exec.
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    std::vector<std::string> words{"/usr/bin/chromium", "--headless", "--disable-gpu",
                                   "--disable-quic", "--no-first-run",
                                   "--disable-background-networking", "--disable-component-update",
                                   "--disable-sync", "--remote-debugging-pipe",
                                   "--user-data-dir=" + profile_.path().string()};
    // Chromium refuses to start as root with its sandbox on.
    if (::geteuid() == 0) words.emplace_back("--no-sandbox");
    words.emplace_back("about:blank");
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must not change from here until exec.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::dup2(to[0], 3);
      ::dup2(from[1], 4);
      const int quiet = ::open("/dev/null", O_RDWR);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      ::alarm(120);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  // The browser is asked to end and then waited for, so no zombie stays behind and it has exited
  // before the members, its profile folder among them, are destroyed.
  ~HeadlessChromium() {
    ::close(to_);
    ::close(from_);
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // A copy would close the same descriptors and signal the same process a second time.
  HeadlessChromium(const HeadlessChromium&) = delete;
  HeadlessChromium& operator=(const HeadlessChromium&) = delete;

  // A page at `url`, once it has loaded: its session for evaluate().
  std::string open(const std::string& url) {
    // The page starts blank so that its events can be switched on before it navigates; a load
    // finished earlier would go unnoticed and the wait would not end.
    const nlohmann::json target = call("Target.createTarget", {{"url", "about:blank"}});
    const nlohmann::json attached =
        call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}});
    const std::string session = attached["sessionId"];
    call("Page.enable", nlohmann::json::object(), session);
    call("Page.navigate", {{"url", url}}, session);
    wait_event("Page.loadEventFired", session);
    return session;
  }

  // The value of `expression` in the page, a promise's once it is settled.
  nlohmann::json evaluate(const std::string& session, const std::string& expression) {
    const nlohmann::json result =
        call("Runtime.evaluate",
             {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}}, session);
    if (result.contains("exceptionDetails"))
      throw std::runtime_error("the page's script failed: " + result["exceptionDetails"].dump());
    // A script that yields undefined has no value in its result, and gives a JSON null here.
    return result["result"].value("value", nlohmann::json());
  }

  // One DevTools command, its result once it comes.
  nlohmann::json call(const std::string& method, const nlohmann::json& params,
                      const std::string& session = {}) {
    nlohmann::json message{{"id", ++id_}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    // Adding the character '\0' appends one real NUL, which ends the message for the reader.
    const std::string text = message.dump() + '\0';
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      throw std::runtime_error("chromium does not take its messages");
    for (;;) {
      nlohmann::json reply = next();
      // Only replies carry an id, so a message without one is an event, kept for wait_event().
      if (!reply.contains("id")) {
        events_.push_back(std::move(reply));
        continue;
      }
      if (reply.value("id", 0) != id_) continue;  // another call's
      if (reply.contains("error")) throw std::runtime_error(method + ": " + reply["error"].dump());
      return reply["result"];
    }
  }

 private:
  // Looks through the queued events first, since the one wanted may have come while a call waited
  // for its reply, and takes it out so that it counts once. After that it reads on, dropping
  // whatever does not match.
  void wait_event(const std::string& method, const std::string& session) {
    const auto match = [&](const nlohmann::json& e) {
      return e.value("method", "") == method && e.value("sessionId", "") == session;
    };
    for (auto it = events_.begin(); it != events_.end(); ++it) {
      if (match(*it)) {
        events_.erase(it);
        return;
      }
    }
    while (!match(next())) {
    }
  }

  nlohmann::json next() {
    for (;;) {
      // The buffer is searched before reading, as one read may bring several messages or part of
      // one. From {A} NUL {B the first call returns {A} and leaves {B for the next, which reads
      // until its NUL comes.
      if (const auto end = pending_.find('\0'); end != std::string::npos) {
        nlohmann::json message = nlohmann::json::parse(pending_.substr(0, end));
        pending_.erase(0, end + 1);
        return message;
      }
      char chunk[65536];
      const ssize_t got = ::read(from_, chunk, sizeof chunk);
      // Zero means the browser has closed its end, a negative count that the read failed.
      if (got <= 0) throw std::runtime_error("chromium went away");
      pending_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  TempDir profile_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int id_ = 0;
  std::string pending_;
  std::vector<nlohmann::json> events_;  // those that came while a call waited
};

}  // namespace velnor::test_support
