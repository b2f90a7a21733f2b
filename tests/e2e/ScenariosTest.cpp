// The manager as a user runs it: clicks and keys on a real X server, the
// real operation windows between commands, and the results read where they
// land outside the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "tests/e2e/ManagerScenario.h"

namespace qlm::e2e {
namespace {

using Scenario = ManagerScenario;

// Where the main window's controls are, in its own layout pixels: what a
// person aims at.
constexpr QPoint kConnect(640, 65), kUpdate(810, 65), kChange(980, 65);
constexpr QPoint kAdd(637, 287), kRemove(637, 437);
// The check boxes of the tree's first rows ("All", then the continents) and
// of the lists' rows: rows are 16 px in the tree and 22 px in the lists.
constexpr QPoint kTreeAll(51, 228);
constexpr int kTreeRow = 16;
constexpr QPoint kCatalogueRow0(236, 310), kDeviceRow0(701, 310);
constexpr int kListRow = 22;
// The manual upgrade window: its last model (QL604) and its exit.
constexpr QPoint kManualQL604(728, 150), kManualExit(757, 22);
constexpr QRect kManualBar(10, 325, 760, 12);

// The club codes a device state file lists, test clubs left out.
std::set<long> StoredClubs(const std::string& state) {
  std::set<long> codes;
  const std::regex code("\"code\": ([0-9]+)");
  for (auto it = std::sregex_iterator(state.begin(), state.end(), code);
       it != std::sregex_iterator(); ++it) {
    const long c = std::stol((*it)[1]);
    if (c != 999 && !(c >= 999000 && c < 1000000) && !(c >= 999000000 && c < 1000000000)) {
      codes.insert(c);
    }
  }
  return codes;
}

// The darkest grey of a rectangle of the window: a caption drawn in black
// when its control is enabled, in grey when it is not.
int Darkest(const QImage& window, const QRect& area) {
  int darkest = 255;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x)
      darkest = std::min(darkest, qGray(window.pixel(x, y)));
  }
  return darkest;
}

// CONNECT's caption, inside the button's frame.
constexpr QRect kConnectCaption(580, 40, 120, 50);

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += i;
  return out;
}

TEST_F(Scenario, EnglishConnectAddThreeRemoveOneAndUpdate) {
  ManagerOptions o;
  o.simulate = "QL354";
  ASSERT_TRUE(Launch(o));
  ASSERT_TRUE(WaitUntilReady()) << ManagerErrors();
  Shot(Main(), "ready");
  EXPECT_LT(Darkest(desktop_.GrabSettled(Main()), kConnectCaption), 60);
  ClickAt(Main(), kConnect.x(), kConnect.y());
  ASSERT_TRUE(FinishOperation("connect")) << ManagerStatus();
  Shot(Main(), "connected");

  // Asia alone in the lists (untick All, tick Asia), then its first three
  // clubs by name: Bangkok Royal Lotus, Beijing Great Wall Golf, Changwon
  // Pine Valley.
  ClickAt(Main(), kTreeAll.x(), kTreeAll.y());
  ClickAt(Main(), kTreeAll.x() + 20, kTreeAll.y() + 2 * kTreeRow);
  // As a person does: look that the list shows Asia before ticking in it.
  Shot(Main(), "asia");
  for (int row = 0; row < 3; ++row) {
    ClickAt(Main(), kCatalogueRow0.x(), kCatalogueRow0.y() + row * kListRow);
  }
  Shot(Main(), "three-ticked");
  ClickAt(Main(), kAdd.x(), kAdd.y());
  ASSERT_TRUE(AnswerBox("add-confirm")) << ManagerStatus();
  ASSERT_TRUE(FinishOperation("add")) << ManagerStatus();
  Shot(Main(), "added");

  // The device list shows all six by name; the first is Bangkok.
  ClickAt(Main(), kDeviceRow0.x(), kDeviceRow0.y());
  ClickAt(Main(), kRemove.x(), kRemove.y());
  ASSERT_TRUE(AnswerBox("remove-confirm")) << ManagerStatus();
  ASSERT_TRUE(FinishOperation("remove")) << ManagerStatus();
  Shot(Main(), "removed");

  // Every club is current after the writes: UPDATE asks first.
  ClickAt(Main(), kUpdate.x(), kUpdate.y());
  ASSERT_TRUE(AnswerBox("update-anyway")) << ManagerStatus();
  ASSERT_TRUE(FinishOperation("update")) << ManagerStatus();
  Shot(Main(), "updated");
  ASSERT_EQ(Quit(), 0) << ManagerErrors();

  const std::string state = DeviceState("QL354");
  EXPECT_EQ(StoredClubs(state), (std::set<long>{1001001, 1001009, 1001010, 86010001, 82055001}))
      << state;
  EXPECT_EQ(state.find("\"older\""), std::string::npos) << state;
  // Start, connect, the Add's write and the UPDATE's (a removal reports
  // nothing).
  EXPECT_EQ(Events(), (std::vector<std::string>{"A", "C", "D", "D"})) << Joined(Posts());
  const std::vector<std::string> posts = Posts();
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_NE(posts[2].find("CMD:4|MSG:Download is complete. Thank you!"), std::string::npos);
  EXPECT_NE(posts[3].find("CMD:6|MSG:The course data update is complete."), std::string::npos);
  const std::string log = Log();
  EXPECT_NE(log.find("--- CheckSelection(): A=6,B=3,C=0,D=3\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("--- CheckSelection(): A=9,B=0,C=1,D=3\r\n"), std::string::npos) << log;
  EXPECT_EQ(Count(log, "--- CheckREV513(): NC=8,NV=8,NT=3,NU=0,NR=0,NX=0\r\n"), 2) << log;
}

TEST_F(Scenario, KoreanMassStorageConnectResetAndVoice) {
  ManagerOptions o;
  o.language = 'K';
  o.simulate = "QL604";
  ASSERT_TRUE(Launch(o));
  ASSERT_TRUE(WaitUntilReady()) << ManagerErrors();
  Shot(Main(), "ready");
  const std::string before = DeviceState("QL604");

  // The connect gate refuses a mass-storage model, with or without CTRL.
  ClickAt(Main(), kConnect.x(), kConnect.y());
  ASSERT_TRUE(FinishOperation("connect-refused")) << ManagerStatus();
  ClickAt(Main(), kConnect.x(), kConnect.y(), {"ctrl"});
  ASSERT_TRUE(FinishOperation("ctrl-connect-refused")) << ManagerStatus();
  Shot(Main(), "refused");

  // SHIFT+CONNECT: the manual upgrade resets it.
  ClickAt(Main(), kConnect.x(), kConnect.y(), {"shift"});
  const std::optional<Window> manual = WaitForWindow(kManualUpgradeTitle);
  ASSERT_TRUE(manual) << ManagerStatus();
  Shot(*manual, "manual-upgrade");
  ClickAt(*manual, kManualQL604.x(), kManualQL604.y());
  ASSERT_TRUE(AnswerBox("reset-confirm")) << ManagerStatus();
  // The bar goes once the reset ended.
  ASSERT_TRUE(WaitFor([&] { return Drawn(*manual, kManualBar) == 0; }));
  Shot(*manual, "reset-done");
  ClickAt(*manual, kManualExit.x(), kManualExit.y());
  ASSERT_TRUE(desktop_.WaitUntilGone(*manual));

  // CHANGE meets the same gate.
  ClickAt(Main(), kChange.x(), kChange.y());
  ASSERT_TRUE(FinishOperation("change-refused")) << ManagerStatus();
  Shot(Main(), "end");
  ASSERT_EQ(Quit(), 0) << ManagerErrors();

  // The reset wrote the whole catalogue (its 47 clubs besides the test
  // clubs) and the latest firmware.
  const std::string state = DeviceState("QL604");
  EXPECT_EQ(StoredClubs(state).size(), 47u) << state;
  EXPECT_NE(state, before);
  // The start-up alone: a refused command reports nothing, nor does the
  // manual upgrade.
  EXPECT_EQ(Events(), (std::vector<std::string>{"A"})) << Joined(Posts());
  const std::string log = Log();
  EXPECT_NE(log.find("--- K2USB::Format(): Drive=[D:] (QL604)\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("--- K2USB::SaveFile(): [D:/firmware.bin]\r\n"), std::string::npos) << log;
}

// The case of a crash: detection at CONNECT, outside any window, once the
// first refusal's window has gone (the Korean interface scans the serial
// ports, and that scan used the list of a window that no longer was).
TEST_F(Scenario, KoreanWithoutADeviceConnectTwiceThenQuit) {
  ManagerOptions o;
  o.language = 'K';
  ASSERT_TRUE(Launch(o));
  ASSERT_TRUE(WaitUntilReady()) << ManagerErrors();
  Shot(Main(), "ready");
  ClickAt(Main(), kConnect.x(), kConnect.y());
  ASSERT_TRUE(FinishOperation("not-connected")) << ManagerStatus();
  ClickAt(Main(), kConnect.x(), kConnect.y());
  ASSERT_TRUE(FinishOperation("not-connected-again")) << ManagerStatus();
  Shot(Main(), "end");
  ASSERT_EQ(Quit(), 0) << ManagerErrors();
  EXPECT_EQ(Count(Log(), "*** Quorvel is not connected!\r\n"), 2) << Log();
  EXPECT_EQ(Events(), (std::vector<std::string>{"A"})) << Joined(Posts());
}

TEST_F(Scenario, ServerDownAtStartup) {
  ManagerOptions o;
  o.simulate = "QL354";
  o.serverDown = true;
  ASSERT_TRUE(Launch(o));
  // The start-up says why it stopped, in a box.
  ASSERT_TRUE(AnswerBox("server-failure")) << ManagerStatus();
  ASSERT_TRUE(WaitFor([&] { return StartupReached("startup-done"); })) << ManagerErrors();
  Shot(Main(), "disabled");
  EXPECT_FALSE(StartupReached("ready"));
  // It looks disabled: its caption is grey.
  EXPECT_GT(Darkest(desktop_.GrabSettled(Main()), kConnectCaption), 100);
  // CONNECT is disabled: the click reaches no device, and the window closes
  // at once (a command that ran would hold the close back).
  ClickAt(Main(), kConnect.x(), kConnect.y());
  ASSERT_EQ(Quit(), 0) << ManagerErrors();
  const std::string log = Log();
  EXPECT_EQ(log.find("Read File"), std::string::npos) << log;
  EXPECT_EQ(log.find("detected"), std::string::npos) << log;
  EXPECT_EQ(DeviceState("QL354").find("\"clubs\""), std::string::npos);
}

// The main path without the mouse: Tab to a control, Space to press it or
// tick a box, Return for a box's default answer.
TEST_F(Scenario, KeyboardOnlyConnectAndAdd) {
  ManagerOptions o;
  o.simulate = "QL354";
  ASSERT_TRUE(Launch(o));
  ASSERT_TRUE(WaitUntilReady()) << ManagerErrors();
  desktop_.Focus(Main());
  Shot(Main(), "ready");
  // The server's page comes first, then CONNECT.
  desktop_.Keys({"Tab", "space"});
  std::optional<Window> operation = WaitForWindow(kOperationTitle);
  ASSERT_TRUE(operation) << ManagerStatus();
  ASSERT_TRUE(WaitFor([&] { return DoneShown(*operation); })) << ManagerStatus();
  // The window manager gives a new window the keyboard; Tab reaches Done.
  desktop_.Focus(*operation);
  desktop_.Keys({"Tab"});
  Shot(*operation, "connect-done-focused");
  desktop_.Keys({"space"});
  ASSERT_TRUE(desktop_.WaitUntilGone(*operation));
  BackToMain();

  // From CONNECT past UPDATE, CHANGE and the four links to the region
  // tree: untick All, go down to Asia and tick it.
  desktop_.Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab"});
  desktop_.Keys({"space", "Down", "Down", "space"});
  Shot(Main(), "asia");
  // Past the keyword, Search and the four list buttons to the list: tick
  // the first three clubs.
  desktop_.Keys({"Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "Tab"});
  desktop_.Keys({"space", "Down", "space", "Down", "space"});
  Shot(Main(), "three-ticked");
  desktop_.Keys({"Tab"});
  Shot(Main(), "add-focused");
  desktop_.Keys({"space"});
  ASSERT_TRUE(AnswerBox("add-confirm")) << ManagerStatus();
  operation = WaitForWindow(kOperationTitle);
  ASSERT_TRUE(operation) << ManagerStatus();
  ASSERT_TRUE(WaitFor([&] { return DoneShown(*operation); })) << ManagerStatus();
  desktop_.Focus(*operation);
  desktop_.Keys({"Tab"});
  Shot(*operation, "add-done-focused");
  desktop_.Keys({"space"});
  ASSERT_TRUE(desktop_.WaitUntilGone(*operation));
  BackToMain();
  Shot(Main(), "added");
  ASSERT_EQ(Quit(), 0) << ManagerErrors();

  EXPECT_EQ(StoredClubs(DeviceState("QL354")),
            (std::set<long>{1001001, 1001009, 1001010, 66002001, 86010001, 82055001}));
  EXPECT_EQ(Events(), (std::vector<std::string>{"A", "C", "D"})) << Joined(Posts());
}

}  // namespace
}  // namespace qlm::e2e

namespace qlm::e2e {
namespace {

// Large screens: the main window, an operation window and a message box at
// the scale factors of common large screens, in English and Korean. (A
// desktop's larger fonts reach Qt as a larger logical DPI, which Qt turns
// into a scale factor too.) The pictures are for looking at; the text's fit
// is measured by the window tests (TextFitTest).
struct Look {
  char language;
  double scale;
};
void PrintTo(const Look& look, std::ostream* os) {
  *os << look.language << " at " << look.scale;
}

class LargeScreen : public ManagerScenario, public ::testing::WithParamInterface<Look> {};

TEST_P(LargeScreen, MainOperationAndBox) {
  ManagerOptions o;
  o.language = GetParam().language;
  o.scale = GetParam().scale;
  o.simulate = "QL354";
  ASSERT_TRUE(Launch(o));
  ASSERT_TRUE(WaitUntilReady()) << ManagerErrors();
  // The window is drawn at the scale asked for.
  EXPECT_EQ(Main().rect.width(), static_cast<int>(1070 * o.scale));
  ClickAt(Main(), kConnect.x(), kConnect.y());
  ASSERT_TRUE(FinishOperation("operation")) << ManagerStatus();
  Shot(Main(), "main");
  // Add with nothing ticked: a box says what to do first.
  ClickAt(Main(), kAdd.x(), kAdd.y());
  ASSERT_TRUE(AnswerBox("box")) << ManagerStatus();
  ASSERT_EQ(Quit(), 0) << ManagerErrors();
}

INSTANTIATE_TEST_SUITE_P(Scales, LargeScreen,
                         ::testing::Values(Look{'E', 1}, Look{'E', 1.5}, Look{'E', 2}, Look{'K', 1},
                                           Look{'K', 1.5}, Look{'K', 2}),
                         [](const ::testing::TestParamInfo<Look>& info) {
                           return std::string(info.param.language == 'E' ? "English" : "Korean") +
                                  "Scale" + std::to_string(static_cast<int>(info.param.scale * 10));
                         });

}  // namespace
}  // namespace qlm::e2e
