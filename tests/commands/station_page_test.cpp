// The station page (--http) of a production run on the simulated board, where a user
// sees it: in headless chromium, four boards and their prompts, a button that answers a
// board, a second page at once that sees the same run; and over plain HTTP, the token and
// the paths a page does not have.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "tests/commands/command_run.h"
#include "tests/commands/event_follower.h"
#include "tests/commands/trays.h"
#include "tests/support/headless_chromium.h"

namespace velnor::commands::testing {
namespace {

using nlohmann::json;

const std::vector<std::string> four{"1", "2", "/dev/parport2", "/dev/parport3"};

std::vector<std::string> on_boards(std::vector<std::string> args, const std::vector<std::string>& ports) {
  for (const std::string& port : ports) {
    args.push_back("--port");
    args.push_back(port);
  }
  return args;
}

// Waits in the page until every one of `boards` cards shows a chip and a prompt with its
// buttons, and gives the cards' text.
std::string four_boards_waiting(test_support::HeadlessChromium& browser, const std::string& page) {
  return browser.evaluate(page, R"(new Promise(done => {
    const look = () => {
      const cards = [...document.querySelectorAll(".board")];
      if (cards.length === 4 && cards.every(c => c.querySelector(".prompt button") && /chip \d/.test(c.textContent)))
        return done(document.getElementById("boards").innerText);
      setTimeout(look, 20);
    };
    look();
  }))");
}

TEST(StationPage, FourBoardsShownAClickAnswersAndASecondPageSeesTheSameRun) {
  TempDir dir;
  const RunOptions options = trays::prepare(dir, four, 1);
  EventFollower events(dir, "events.fifo");
  const TempDir streams;
  const pid_t pid = start_velnor(
      dir, on_boards({"program", "image.bin", "--repeat", "--count", "4", "--http", "127.0.0.1:0",
                      "--events", "events.fifo"}, four),
      options, streams);
  const json listening = events.until_event("listening");
  ASSERT_FALSE(listening.is_null());
  // Every board up to its first prompt, before any page is open: the page shows the run
  // from its first event.
  for (int asked = 0; asked < 4; ++asked) ASSERT_FALSE(events.until_event("prompt").is_null());

  test_support::HeadlessChromium browser;
  const std::string first = browser.open(listening["url"]);
  const std::string second = browser.open(listening["url"]);
  const std::string shown = four_boards_waiting(browser, first);
  for (const char* name : {"LPT1", "LPT2", "/dev/parport2", "/dev/parport3"})
    EXPECT_NE(shown.find(name), std::string::npos) << shown;
  EXPECT_NE(shown.find("Turn the power off and place the device in the socket"), std::string::npos) << shown;
  EXPECT_EQ(four_boards_waiting(browser, second), shown);
  // On a tablet held upright: nothing wider than the screen, text of a size to read at
  // arm's length, and buttons a finger can hit (44 CSS pixels).
  browser.call("Emulation.setDeviceMetricsOverride",
               {{"width", 768}, {"height", 1024}, {"deviceScaleFactor", 2}, {"mobile", true}}, second);
  const json tablet = browser.evaluate(second, R"(({
    overflow: document.documentElement.scrollWidth - window.innerWidth,
    font: parseFloat(getComputedStyle(document.body).fontSize),
    smallest: Math.min(...[...document.querySelectorAll(".prompt button")].map(b => b.getBoundingClientRect().height))
  }))");
  EXPECT_LE(tablet["overflow"], 0) << tablet.dump();
  EXPECT_GE(tablet["font"], 16) << tablet.dump();
  EXPECT_GE(tablet["smallest"], 44) << tablet.dump();

  // A click on LPT2's button answers LPT2, and the second page sees that board move on.
  browser.evaluate(first, R"(document.querySelector('[data-board="LPT2"] .prompt button').click())");
  const json answered = events.until_event("answer");
  ASSERT_FALSE(answered.is_null());
  EXPECT_EQ(answered["board"], "LPT2");
  EXPECT_EQ(answered["from"], "page");
  const std::string moved_on = browser.evaluate(second, R"(new Promise(done => {
    const look = () => {
      const card = document.querySelector('[data-board="LPT2"]');
      if (/Turn the power on/.test(card.textContent)) return done(card.innerText);
      setTimeout(look, 20);
    };
    look();
  }))");
  EXPECT_NE(moved_on.find("Turn the power on"), std::string::npos) << moved_on;

  // Every other prompt answered by the first page's buttons, the run ends as at the keys.
  browser.evaluate(first, R"(new MutationObserver(() => {
    for (const b of document.querySelectorAll(".prompt button"))
      if (b.dataset.key !== "q" && !b.dataset.clicked) { b.dataset.clicked = 1; b.click(); }
  }).observe(document.getElementById("boards"), {childList: true, subtree: true}))");
  browser.evaluate(first, R"(document.querySelectorAll('.prompt button').forEach(b => { if (b.dataset.key !== "q") { b.dataset.clicked = 1; b.click(); } }))");
  events.drain();
  const Outcome run = wait_velnor(pid, streams);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.err.find("4 chips, 4 passed, 0 failed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Station page: http://127.0.0.1:"), std::string::npos) << run.err;
}

// A page others can reach: every request carries the token, or gets 403; a path the page
// does not have is 404; a button's answer to a board that waits on none says so.
TEST(StationPage, TheTokenAndThePathsAPageHas) {
  TempDir dir;
  const RunOptions options;  // one chip's state file, programmed again and again
  dir.write("image.bin", trays::image());
  dir.write("token", "s3cret-token-1234\n");
  const Outcome refused = run_velnor(
      dir, {"program", "image.bin", "--repeat", "--port", "1", "--http", "0.0.0.0:0"}, options);
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("--http 0.0.0.0:0: 0.0.0.0 is not loopback: a page others can reach "
                             "needs --http-token FILE"),
            std::string::npos) << refused.err;

  EventFollower events(dir, "events.fifo");
  const TempDir streams;
  const pid_t pid = start_velnor(dir,
                                 {"program", "image.bin", "--repeat", "--port", "1", "--yes", "--count",
                                  "1000000", "--http", "0.0.0.0:0", "--http-token", "token", "--events",
                                  "events.fifo"},
                                 options, streams);
  const json listening = events.until_event("listening");
  ASSERT_FALSE(listening.is_null());
  httplib::Client client("127.0.0.1", listening["port"].get<int>());
  const struct {
    std::string path;
    httplib::Headers headers;
    int status;
  } gets[] = {
      {"/", {}, 403},
      {"/events", {}, 403},
      {"/?token=wrong", {}, 403},
      {"/?token=s3cret-token-1234", {}, 200},
      {"/", {{"Authorization", "Bearer s3cret-token-1234"}}, 200},
      {"/etc/passwd?token=s3cret-token-1234", {}, 404},
      {"/../../etc/passwd?token=s3cret-token-1234", {}, 404},
  };
  for (const auto& get : gets) {
    const auto response = client.Get(get.path.c_str(), get.headers);
    ASSERT_TRUE(response) << get.path;
    EXPECT_EQ(response->status, get.status) << get.path;
  }
  const std::string line = R"({"command":"answer","board":"LPT1","key":"Enter"})";
  const auto untokened = client.Post("/answer", line, "application/json");
  ASSERT_TRUE(untokened);
  EXPECT_EQ(untokened->status, 403);
  const auto no_prompt = client.Post("/answer?token=s3cret-token-1234", line, "application/json");
  ASSERT_TRUE(no_prompt);
  EXPECT_EQ(no_prompt->status, 409);
  EXPECT_EQ(json::parse(no_prompt->body)["message"], "LPT1 waits on no prompt");
  // The page itself needs nothing from outside it.
  const auto page = client.Get("/?token=s3cret-token-1234");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body.find("src="), std::string::npos);
  EXPECT_EQ(page->body.find("href="), std::string::npos);
  // The run asks no more of its page than to stop after the chip in hand.
  const auto stop = client.Post("/answer", {{"Authorization", "Bearer s3cret-token-1234"}},
                                R"({"command":"stop"})", "application/json");
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->status, 200);
  events.drain();
  const Outcome run = wait_velnor(pid, streams);
  EXPECT_EQ(run.status, 0) << run.err;
}

}  // namespace
}  // namespace velnor::commands::testing
