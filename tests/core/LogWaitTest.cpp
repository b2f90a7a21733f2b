#include <gtest/gtest.h>

#include <thread>

#include "core/Log.h"
#include "core/LogView.h"
#include "core/MessageBoxes.h"
#include "core/Text.h"
#include "core/Wait.h"
#include "platform/sim/VirtualClock.h"

namespace qlm::core {
namespace {

TEST(Log, SilentWithoutSink) {
  Log log;
  EXPECT_EQ(log.LogLine("*** CheckBDB(): ERR_SIZE [%ld]\r\n", 15L), "");
}

TEST(Log, CapturesFormattedLines) {
  CapturingSink sink;
  Log log(&sink);
  EXPECT_EQ(log.LogLine("*** CheckBDB(): ERR_SIZE [%ld]\r\n", 15L), "*** CheckBDB(): ERR_SIZE [15]\r\n");
  EXPECT_TRUE(sink.Contains("*** CheckBDB(): ERR_SIZE [15]\r\n"));
}

// Counts the pumping waits a view costs.
class CountingPump final : public platform::MessagePump {
 public:
  void DispatchPending() override { ++dispatches; }
  void WaitForMessage(platform::Clock& clock, uint32_t ms) override { clock.Sleep(ms); }
  int dispatches = 0;
};

class FakeView final : public LogView {
 public:
  size_t TextLength() override { return Utf8ToUtf16(text).size(); }
  void Clear() override { text.clear(), ++clears; }
  void AppendText(const std::string& line) override { text += line; }
  std::string text;
  int clears = 0;
};

TEST(Log, ViewIsEmptiedBeforeItPassesTheCap) {
  platform::VirtualClock clock;
  CountingPump pump;
  FakeView view;
  ViewSink sink(view, clock, pump);
  Log log(&sink);
  view.text.assign(14990, 'x');
  log.LogLine("%s", std::string(10, 'y').c_str());  // exactly 15000: kept
  EXPECT_EQ(view.text.size(), 15000u);
  EXPECT_EQ(view.clears, 0);
  EXPECT_EQ(clock.Elapsed(), 10u);
  const std::string line(20, 'z');
  log.LogLine("%s", line.c_str());
  EXPECT_EQ(view.clears, 1);
  EXPECT_EQ(view.text, line);
  EXPECT_EQ(clock.Elapsed(), 30u);  // one wait for the clearing, one for the line

  // The cap counts characters, not UTF-8 bytes: ten Korean characters (30
  // bytes) still fit beside 14990 others.
  view.text.assign(14990, 'x');
  std::string korean;
  for (int i = 0; i < 5; ++i) korean += "\xEC\x98\xA4\xEB\xA5\x98";  // two characters
  log.LogLine("%s", korean.c_str());
  EXPECT_EQ(view.clears, 1);
  EXPECT_EQ(Utf8ToUtf16(view.text).size(), 15000u);
}

// Workers log while the window does: no line may be lost or torn.
TEST(Log, ViewTakesLinesFromSeveralThreads) {
  platform::VirtualClock clock;
  platform::NoMessagePump pump;
  // A control that takes its time to append, as a real one does.
  class SlowView final : public LogView {
   public:
    size_t TextLength() override { return text.size(); }
    void Clear() override { text.clear(), ++clears; }
    void AppendText(const std::string& line) override {
      std::string next = text + line;
      std::this_thread::yield();
      text = std::move(next);
    }
    std::string text;
    int clears = 0;
  } view;
  ViewSink sink(view, clock, pump);
  Log log(&sink);
  const std::string line = "--- Worker(): N=1\r\n";
  auto work = [&] {
    for (int i = 0; i < 300; ++i) log.LogLine("%s", line.c_str());
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(view.clears, 0);
  ASSERT_EQ(view.text.size(), 600 * line.size());
  for (size_t at = 0; at < view.text.size(); at += line.size()) {
    ASSERT_EQ(view.text.compare(at, line.size(), line), 0) << at;
  }
}

TEST(WaitPumping, ZeroReturnsAtOnce) {
  platform::VirtualClock clock;
  CountingPump pump;
  EXPECT_EQ(WaitPumping(clock, pump, 0), 0u);
  EXPECT_EQ(pump.dispatches, 0);
}

TEST(WaitPumping, WrappingCounterNeitherShortensNorLengthens) {
  for (uint32_t start : {0u, 0xFFFFFF00u, 0xFFFFFFFFu}) {
    platform::VirtualClock clock(start);
    platform::NoMessagePump pump;
    EXPECT_EQ(WaitPumping(clock, pump, 1000), 1000u) << start;
    EXPECT_EQ(clock.Elapsed(), 1000u) << start;
  }
}

// A pump whose messages arrive early: the wait dispatches them and goes on
// waiting for the rest of the time.
TEST(WaitPumping, DispatchesMessagesUntilTheDeadline) {
  platform::VirtualClock clock;
  class EarlyPump final : public platform::MessagePump {
   public:
    void DispatchPending() override { ++dispatches; }
    void WaitForMessage(platform::Clock& clock, uint32_t ms) override { clock.Sleep(ms < 30 ? ms : 30); }
    int dispatches = 0;
  } pump;
  EXPECT_EQ(WaitPumping(clock, pump, 100), 100u);
  EXPECT_EQ(pump.dispatches, 4);
}

TEST(WarnBox, FormatsShowsAndReturns) {
  ScriptedMessageBoxes boxes;
  EXPECT_EQ(WarnBox(boxes, "*** ERR_SIZE [%ld,%ld]", 1L, 2L), "*** ERR_SIZE [1,2]");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "*** ERR_SIZE [1,2]");
  EXPECT_TRUE(boxes.Boxes()[0].warning);
  boxes.Answer(kResultCancel);
  EXPECT_EQ(boxes.ShowMessage("?", kStyleOkCancel), kResultCancel);
}

}  // namespace
}  // namespace qlm::core
