// quillet's counter on its way to the console: held back to a write per 10 ms of the
// run's clock, with the bytes unchanged and nothing held over a key wait.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "quillet/quillet.h"

namespace velnor::quillet {
namespace {

using namespace std::chrono_literals;

// With +=: GCC 12 at -O3 warns of "\r" + std::string.
std::string counter_text(int index) {
  std::string text = "\r";
  text += std::to_string(index);
  return text;
}

// Each call the console gets, in order: the text of a print, "<key>" for a key wait.
class Recording final : public QuilletIo {
 public:
  void print(std::string_view text) override { calls.emplace_back(text); }
  void out(std::string_view text) override { calls.push_back("<out>" + std::string(text)); }
  void clear() override { calls.emplace_back("<clear>"); }
  void wait_key() override { calls.emplace_back("<key>"); }
  std::vector<std::string> calls;
};

TEST(BatchedIo, CounterAtMostEvery10msAllBeforeAKey) {
  Recording screen;
  std::string bytes = "Programming";
  {
    BatchedIo console(screen);
    console.print("Programming");
    // A byte every 300 us for 30 ms, a key wait, and three bytes more 100 us apart.
    for (int i = 0; i < 100; ++i) {
      const std::string counter = counter_text(i);
      console.counter(counter, i * 300us);
      bytes += counter;
    }
    console.wait_key();
    bytes += "<key>";
    for (int i = 100; i < 103; ++i) {
      const std::string counter = counter_text(i);
      console.counter(counter, 29800us + (i - 100) * 100us);
      bytes += counter;
    }
    console.print("\n\rVerifying");
    bytes += "\n\rVerifying";
    console.counter("\r0", 40ms);
    console.counter("\r1", 41ms);
    bytes += "\r0\r1";
  }  // the end lets the last counter out
  std::string seen;
  for (const std::string& call : screen.calls) seen += call;
  EXPECT_EQ(seen, bytes);
  // The first counter at once, then one write per 10 ms: at 0, 10.2 and 20.4 ms; the
  // rest at the key wait; the next three with the text after them; one at 40 ms, 10 ms
  // after the last, and the one after it at the end.
  const std::vector<std::string> calls(screen.calls.begin() + 5, screen.calls.end());
  EXPECT_EQ(screen.calls.size(), 9u);
  ASSERT_GE(screen.calls.size(), 5u);
  EXPECT_EQ(screen.calls[1], "\r0");
  EXPECT_TRUE(screen.calls[2].starts_with("\r1\r2") && screen.calls[2].ends_with("\r34"));
  EXPECT_TRUE(screen.calls[4].ends_with("\r99"));
  EXPECT_EQ(calls, (std::vector<std::string>{"<key>", "\r100\r101\r102\n\rVerifying", "\r0",
                                             "\r1"}));
}

}  // namespace
}  // namespace velnor::quillet
