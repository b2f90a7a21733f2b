#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "core/OwnMessages.h"
#include "device/Operations.h"
#include "device/Startup.h"
#include "sim/SimulatedDevice.h"
#include "tests/device/DeviceFixture.h"
#include "web/KeptServerFiles.h"

namespace qlm::device {
namespace {

using testing::DeviceTest;

// Runs the database load in a scripted operation window and records what
// the start-up asked for.
class ScriptedStartupUi final : public StartupUi {
 public:
  explicit ScriptedStartupUi(App& app) : app_(app) {}
  void OpenWaitWindow() override {
    ++waitOpened;
    openedAt = app_.clock().Ticks();
  }
  void CloseWaitWindow() override {
    ++waitClosed;
    closedAt = app_.clock().Ticks();
  }
  int RunDatabaseLoad(int serverChoice) override {
    loadAt = app_.clock().Ticks();
    if (beforeLoad) beforeLoad();
    return RunOperation(app_.devices, operation, kOpLoadDatabase, serverChoice);
  }
  void ShowPopupPage(const std::string& url, const std::string&) override { popup = url; }
  void CatalogueReady(long n, const std::string& d) override {
    courses = n, date = d;
    if (onCatalogue) onCatalogue();
  }
  int ShowMessage(const std::string& text, int style) override {
    return boxes.ShowMessage(text, style);
  }
  void ShowWarning(const std::string& text) override { boxes.ShowWarning(text); }

  App& app_;
  ScriptedOperationUi operation;
  core::ScriptedMessageBoxes boxes;
  int waitOpened = 0, waitClosed = 0;
  uint32_t openedAt = 0, closedAt = 0, loadAt = 0;  // virtual clock
  long courses = -1;
  std::string popup, date;
  std::function<void()> onCatalogue;
  std::function<void()> beforeLoad;
};

class StartupTest : public DeviceTest {
 protected:
  App& Prepared() {
    App& app = MakeApp(0, false);
    EXPECT_TRUE(app.texts.LoadTexts(app.state, system_, ui_));
    return app;
  }
};

TEST_F(StartupTest, LoadsEverythingAndReportsIt) {
  App& app = Prepared();
  ScriptedStartupUi ui(app);
  const StartupResult r = RunStartup(app, ui);
  EXPECT_TRUE(r.Ready());
  EXPECT_EQ(ui.operation.MessageIds(), std::vector<int>{60});
  EXPECT_EQ(ui.waitOpened, 1);
  EXPECT_EQ(ui.waitClosed, 1);
  EXPECT_NE(ui.popup.find("popup0_K2M.html"), std::string::npos) << ui.popup;
  EXPECT_TRUE(ui.boxes.Boxes().empty());
  const long total = app.db.clubCount();
  ASSERT_GT(total, 0);
  EXPECT_LT(ui.courses, total);  // the title leaves the test clubs out
  EXPECT_EQ(ui.date.substr(0, 2), "20");
  EXPECT_EQ(app.state.runId.size(), 15u);
  EXPECT_EQ(UsageEvents(), std::vector<std::string>{
                               "EVT:A|RV:0|QLM:0|BDB:0|LINF:0|NC:" + std::to_string(total) + "|"});
}

// The please-wait window's pauses are its own (the Qt window waits as it
// opens and as it closes); the start-up must not add a second one to each,
// which would keep the user waiting a second longer for nothing.
TEST_F(StartupTest, PausesOnlyWhereThePleaseWaitWindowDoes) {
  App& app = Prepared();
  ScriptedStartupUi ui(app);
  ASSERT_TRUE(RunStartup(app, ui).Ready());
  ASSERT_EQ(ui.waitOpened, 1);
  EXPECT_EQ(ui.closedAt - ui.openedAt, 0u);
  EXPECT_EQ(ui.loadAt - ui.closedAt, 0u);
}

TEST_F(StartupTest, MissingLanguageInformationFailsTheStart) {
  std::filesystem::remove(ServedFile("LINF.bin"));
  App& app = Prepared();
  ScriptedStartupUi ui(app);
  const StartupResult r = RunStartup(app, ui);
  EXPECT_FALSE(r.Ready());
  EXPECT_EQ(r.message, 61);
  ASSERT_EQ(ui.boxes.Boxes().size(), 1u);
  EXPECT_EQ(ui.boxes.Boxes()[0].style, core::kStyleWarning);
  EXPECT_EQ(ui.courses, -1);
  EXPECT_EQ(UsageEvents(), std::vector<std::string>{"EVT:A|RV:1|QLM:0|BDB:0|LINF:1|NC:0|"});
}

TEST_F(StartupTest, NoServerInformationPostsNothing) {
  std::filesystem::remove(ServedFile("QLMINF_1_0.bin"));
  App& app = Prepared();
  ScriptedStartupUi ui(app);
  const StartupResult r = RunStartup(app, ui);
  EXPECT_EQ(r.outcome, 1);
  EXPECT_EQ(r.databaseResult, 255);
  EXPECT_TRUE(ui.operation.MessageIds().empty());
  EXPECT_TRUE(UsageEvents().empty());
}

// A catalogue that arrives whole and fails its checks is the server's
// fault, and the user is told so; one that never arrives, or arrives cut
// short, points at the connection.
TEST_F(StartupTest, ADamagedCatalogueIsToldApartFromAnUnreachableServer) {
  struct Case {
    const char* name;
    tools::Misbehaviour server;
    bool removeCatalogue;
    int message;
    int databaseResult;
  } cases[] = {
      {"damaged", {.damagedCatalogue = true}, false, core::kMsgDamagedCatalogue, 2},
      {"missing", {}, true, 61, 1},
      {"cut short", {.shortBody = 4000}, false, 61, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::copy(QLM_SAMPLE_SERVER_DIR, folder_ / "data",
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    if (c.removeCatalogue) std::filesystem::remove(ServedFile("QLDB20.bin"));
    StartServer({});
    App& app = Prepared();
    // The server information arrives as it should: the server misbehaves
    // from the catalogue on.
    ScriptedStartupUi ui(app);
    ui.beforeLoad = [&] { server_->SetMisbehaviour(c.server); };
    const StartupResult r = RunStartup(app, ui);
    EXPECT_FALSE(r.Ready());
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.databaseResult, c.databaseResult);
    ASSERT_EQ(ui.boxes.Boxes().size(), 1u);
    EXPECT_EQ(ui.boxes.Boxes()[0].style, core::kStyleWarning);
    const std::string shown = ui.boxes.Boxes()[0].text;
    if (c.message == 61) {
      EXPECT_EQ(shown, app.texts.Msg(61));
    } else {
      EXPECT_EQ(shown, core::OwnMessage(core::kMsgDamagedCatalogue, 0));
      EXPECT_EQ(shown.find("Internet"), std::string::npos) << shown;
    }
    EXPECT_FALSE(app.db.loaded());
  }
}

// Every language has its own words for the damaged catalogue.
TEST(OwnMessages, DamagedCatalogueInEveryLanguage) {
  std::vector<std::string> seen;
  for (int language = 0; language < core::kLanguageCount; ++language) {
    const std::string text = core::OwnMessage(core::kMsgDamagedCatalogue, language);
    EXPECT_FALSE(text.empty()) << language;
    for (const std::string& other : seen) EXPECT_NE(text, other) << language;
    seen.push_back(text);
  }
  EXPECT_EQ(core::OwnMessage(core::kMsgDamagedCatalogue, 9), seen[0]);
  EXPECT_EQ(core::OwnMessage(61, 0), "");
}

// A simulated device is given its clubs by the start-up worker, which
// borrows the club states to build the device's image. That is over before
// the window gets the catalogue: from then on the region tree and the lists
// change the states on the window's thread.
TEST_F(StartupTest, ASimulatedDeviceIsSetUpBeforeTheWindowGetsTheCatalogue) {
  AppOptions options;
  options.simulate = "QL354";
  options.simDir = (folder_ / "sim").string();
  AppServices services = BaseServices();
  app_ = std::make_unique<App>(options, services);
  App& app = *app_;
  ASSERT_TRUE(app.texts.LoadTexts(app.state, system_, ui_));
  ASSERT_NE(app.simulatedDrive(), nullptr);
  ScriptedStartupUi ui(app);
  bool preparedFirst = false;
  ui.onCatalogue = [&] { preparedFirst = app.simulatedDrive()->prepared; };
  ASSERT_TRUE(RunStartup(app, ui).Ready());
  EXPECT_TRUE(preparedFirst);
  EXPECT_TRUE(app.simulatedDrive()->prepared);
}

// Starts with copies of the server files kept in a folder of the test.
class KeptStartupTest : public StartupTest {
 protected:
  void SetUp() override {
    StartupTest::SetUp();
    keptFolder_ = (folder_ / "kept").string();
  }
  uint64_t Sent(const std::string& name) const {
    for (const auto& [file, bytes] : server_->SentBytes()) {
      if (file == name) return bytes;
    }
    return 0;
  }
  // A first start with the server, which keeps its files.
  long StartOnline() {
    App& app = Prepared();
    ScriptedStartupUi ui(app);
    EXPECT_TRUE(RunStartup(app, ui).Ready());
    EXPECT_TRUE(app.state.offlineSince.empty());
    return ui.courses;
  }
  // A server that went away, with nothing kept from it, or (with `kept`)
  // every file kept by a start while it was there.
  void ServerGone(bool kept) {
    std::filesystem::remove_all(keptFolder_);
    StartServer({});
    if (kept) StartOnline();
    server_->Stop();
  }
};

TEST_F(KeptStartupTest, AStartMovesEachFileOnceAndTheNextStartNone) {
  StartOnline();
  const char* files[] = {"QLMINF_1_0.bin", "popup0_K2M.html", "QLDB20.bin", "LINF.bin"};
  for (const char* name : files) {
    EXPECT_EQ(Sent(name), std::filesystem::file_size(ServedFile(name))) << name;
  }
  const uint64_t first = server_->TotalSentBytes();
  App& app = Prepared();
  ScriptedStartupUi ui(app);
  ASSERT_TRUE(RunStartup(app, ui).Ready());
  EXPECT_NE(ui.popup, "");
  EXPECT_GT(ui.courses, 0);
  // Every file was asked for, and none sent again.
  EXPECT_EQ(server_->TotalSentBytes(), first);
  EXPECT_EQ(UsageEvents().size(), 2u);
}

TEST_F(KeptStartupTest, WithoutTheServerYesStartsFromTheKeptCopies) {
  const long courses = StartOnline();
  server_->Stop();
  App& app = Prepared();
  ScriptedStartupUi ui(app);
  ui.boxes.Answer(core::kResultYes);
  const StartupResult r = RunStartup(app, ui);
  ASSERT_TRUE(r.Ready());
  const std::string today = web::LocalDate(std::time(nullptr));
  ASSERT_EQ(ui.boxes.Boxes().size(), 1u);
  EXPECT_EQ(ui.boxes.Boxes()[0].style, core::kStyleYesNo);
  EXPECT_EQ(ui.boxes.Boxes()[0].text,
            "The server cannot be reached.\r\nUse the course catalogue of " + today +
                " kept on this computer?");
  EXPECT_EQ(app.state.offlineSince, today);
  EXPECT_EQ(ui.courses, courses);
  EXPECT_NE(ui.popup, "");
  EXPECT_EQ(app.linf.length > 0, true);
}

TEST_F(KeptStartupTest, WithoutTheServerNoOrNothingKeptFailsAsBefore) {
  for (bool keptBefore : {true, false}) {
    SCOPED_TRACE(keptBefore ? "answered No" : "nothing kept");
    ServerGone(keptBefore);
    App& app = Prepared();
    ScriptedStartupUi ui(app);
    ui.boxes.Answer(core::kResultNo);
    const StartupResult r = RunStartup(app, ui);
    EXPECT_FALSE(r.Ready());
    EXPECT_EQ(r.serverResult, coursedb::kServerInfoNotFetched);
    EXPECT_EQ(r.message, 61);
    const auto boxes = ui.boxes.Boxes();
    ASSERT_EQ(boxes.size(), keptBefore ? 2u : 1u);
    EXPECT_EQ(boxes.back().style, core::kStyleWarning);
    EXPECT_TRUE(app.state.offlineSince.empty());
    EXPECT_EQ(ui.courses, -1);
  }
}

// A start needs the language information as much as the catalogue: without
// a copy of any one of the three files, working offline is not offered,
// since it could only fail after the user said Yes.
TEST_F(KeptStartupTest, NoOfflineStartIsOfferedWithoutEveryFileItNeeds) {
  for (const char* missing : {"QLMINF_1_0.bin", "QLDB20.bin", "LINF.bin"}) {
    SCOPED_TRACE(missing);
    ServerGone(true);
    std::filesystem::remove(folder_ / "kept" / missing);
    std::filesystem::remove(folder_ / "kept" / (std::string(missing) + ".kept"));
    App& app = Prepared();
    ScriptedStartupUi ui(app);
    ui.boxes.Answer(core::kResultYes);
    const StartupResult r = RunStartup(app, ui);
    EXPECT_FALSE(r.Ready());
    EXPECT_EQ(r.message, 61);
    const auto boxes = ui.boxes.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].style, core::kStyleWarning);
    EXPECT_TRUE(app.state.offlineSince.empty());
  }
}

// Yes, and then a kept copy turns out damaged: nothing broken is used, the
// start fails as it would have without the copy, and nothing goes on
// saying the run works offline.
TEST_F(KeptStartupTest, ADamagedCopyOfflineFailsTheStart) {
  for (const char* damaged : {"QLMINF_1_0.bin", "QLDB20.bin", "LINF.bin"}) {
    SCOPED_TRACE(damaged);
    ServerGone(true);
    {
      std::fstream copy(folder_ / "kept" / damaged,
                        std::ios::in | std::ios::out | std::ios::binary);
      copy.seekg(20);
      const char c = static_cast<char>(copy.get());
      copy.seekp(20);
      copy.put(static_cast<char>(c ^ 0x40));
    }
    App& app = Prepared();
    ScriptedStartupUi ui(app);
    ui.boxes.Answer(core::kResultYes);
    const StartupResult r = RunStartup(app, ui);
    EXPECT_FALSE(r.Ready());
    EXPECT_EQ(r.message, 61);
    EXPECT_TRUE(app.state.offlineSince.empty());
    EXPECT_FALSE(app.web.kept->Offline());
    EXPECT_FALSE(std::filesystem::exists(folder_ / "kept" / damaged));
  }
}

}  // namespace
}  // namespace qlm::device
