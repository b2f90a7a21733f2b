/*
 * Tests the voice-language window that ChooseVoiceLanguage runs for the connected model. Each test
 * sets the model on the app and registers, through OnShow, a callback for the window named
 * "QLM_LANG". The callback records what the window offered, then acts on it by choosing, clicking
 * 1028 or 1029, or closing. Because the window shows during ChooseVoiceLanguage, OnShow must come
 * before that call. BoxAnswerer answers the confirmation and error boxes and keeps their texts,
 * and the return value is checked: the chosen index, or 255 when nothing was chosen.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "core/Text.h"
#include "tests/ui/WindowFixture.h"
#include "ui/VoiceLanguageWindow.h"
#include "ui/Windows.h"

namespace qlm::ui {
namespace {

using testing::BoxAnswerer;
using testing::WindowTest;

class VoiceLanguageWindowTest : public WindowTest {
 protected:
  // The window for a connected `model`; the device itself is not needed.
  void Model(int32_t model, uint8_t regionCode = 0) {
    // The app is rebuilt only when there is none or its region code differs; otherwise it is kept
    // and only the model changes, as in the loop of ModelsByCountryAndByGroup.
    if (!app_ || app_->state.regionCode != regionCode) MakeApp(regionCode);
    app_->state.deviceInfo.model = model;
  }
  // What the window offered, read when it showed; then `act` on it.
  void OnShow(std::function<void(QWidget&)> act, const QString& screenshot = {}) {
    // act and screenshot are captured by value because the callback runs later, inside
    // ChooseVoiceLanguage, after OnShow has returned.
    WhenShown("QLM_LANG", [this, act, screenshot](QWidget& w) {
      auto* combo = w.findChild<QComboBox*>("1027");
      items_.clear();
      for (int i = 0; i < combo->count(); ++i) items_.push_back(combo->itemText(i).toStdString());
      message_ = w.findChild<QLabel*>("MESSAGE")->text();
      // The picture is read from the label's "picture" property, a number, not from its pixmap.
      picture_ = w.findChild<QLabel*>("PICTURE")->property("picture").toInt();
      size_ = w.size();
      buttons_ = {w.findChild<QPushButton*>("1028")->text().toStdString(),
                  w.findChild<QPushButton*>("1029")->text().toStdString()};
      if (!screenshot.isEmpty()) testing::SaveScreenshot(w, screenshot);
      // Acting comes last so the recorded items, texts and size are the window as first shown,
      // before a click or a close changes it.
      act(w);
    });
  }
  static void Click(QWidget& w, const char* id) { w.findChild<QPushButton*>(id)->click(); }
  // The interface language's name of voice language `index`.
  std::string Name(int index) const { return app_->texts.VoiceLanguageName(index); }

  std::vector<std::string> items_;
  QString message_;
  int picture_ = 0;
  QSize size_;
  std::vector<std::string> buttons_;
};

TEST_F(VoiceLanguageWindowTest, OffersTheModelsLanguagesAndReturnsTheConfirmedOne) {
  Model(354);
  BoxAnswerer boxes;
  boxes.Answer(core::kResultYes);
  OnShow(
      [](QWidget& w) {
        w.findChild<QComboBox*>("1027")->setCurrentIndex(2);
        Click(w, "1028");
      },
      "voice-language-window-en");

  // Index 2 is "Japanese" in the list below, which is why the one confirmation names Japanese;
  // answered Yes, that index is returned.
  EXPECT_EQ(ChooseVoiceLanguage(*app_, nullptr), 2);

  // Only the woman's English voice is offered: its name loses the bracket.
  EXPECT_EQ(items_, (std::vector<std::string>{"Korean", "English", "Japanese", "Chinese", "Spanish",
                                              "German", "French", "Italian"}));
  EXPECT_TRUE(message_.contains(">Please select a language.<")) << message_.toStdString();
  EXPECT_TRUE(message_.contains("font-family:'Calibri','Carlito'")) << message_.toStdString();
  EXPECT_EQ(picture_, 303);
  EXPECT_EQ(size_, QSize(340, 360));
  ASSERT_EQ(boxes.texts.size(), 1u);
  EXPECT_EQ(boxes.texts[0], "Are you sure you want to change to Japanese?");
  EXPECT_EQ(boxes.buttonTexts[0], "Yes|No");
}

TEST_F(VoiceLanguageWindowTest, KoreanNamesAndButtons) {
  Model(354, core::kKorean);
  OnShow([](QWidget& w) { Click(w, "1029"); }, "voice-language-window-ko");
  // 1029 closes without choosing, so nothing is chosen and 255 comes back.
  EXPECT_EQ(ChooseVoiceLanguage(*app_, nullptr), 255);
  ASSERT_EQ(items_.size(), 8u);
  EXPECT_EQ(items_[0], Name(1));
  // "영어(여성)" without the man's voice beside it.
  EXPECT_EQ(items_[1], Name(0).substr(0, Name(0).find('(')));
  EXPECT_TRUE(message_.contains(QString::fromStdString(app_->texts.Txt(22))));
  EXPECT_EQ(buttons_, (std::vector<std::string>{app_->texts.Txt(18), app_->texts.Txt(19)}));
}

TEST_F(VoiceLanguageWindowTest, WithBothEnglishVoicesBothNamesAreWhole) {
  Model(354);
  core::ModelRegistry& registry = app_->server.registry;
  const int entry = core::FindRegistryEntry(registry, 354);
  // Every entry of the model's list is set to 0xFF and then only the first two are given, so the
  // window offers exactly the two voices expected below.
  registry.voiceLists[entry].fill(0xFF);
  registry.voiceLists[entry][0] = 0;
  registry.voiceLists[entry][1] = 11;
  OnShow([](QWidget& w) { Click(w, "1029"); });
  ChooseVoiceLanguage(*app_, nullptr);
  EXPECT_EQ(items_, (std::vector<std::string>{"English(Woman)", "English(Man)"}));
}

TEST_F(VoiceLanguageWindowTest, ModelsByCountryAndByGroup) {
  struct Case {
    int32_t model;
    std::vector<int> languages;
    int text;
    int picture;
  };
  const Case cases[] = {
      {504, {13, 14, 15, 16}, 28, 304},
      {534, {13, 14, 15, 16}, 28, 304},
      // QL406 has an entry of its own, but its group's list is the QL404's.
      {406, {0, 1, 2, 4, 6}, 22, 306},
      {417, {0, 1, 2, 4, 6}, 22, 306},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    Model(c.model);
    std::vector<std::string> expected;
    // Index 0 is expected as plain "English", since the window leaves the bracket off that name
    // here.
    for (int i : c.languages) expected.push_back(i == 0 ? "English" : Name(i));
    OnShow([](QWidget& w) { Click(w, "1029"); });
    EXPECT_EQ(ChooseVoiceLanguage(*app_, nullptr), 255);
    EXPECT_EQ(items_, expected);
    EXPECT_TRUE(message_.contains(QString::fromStdString(app_->texts.Txt(c.text))));
    EXPECT_EQ(picture_, c.picture);
  }
}

TEST_F(VoiceLanguageWindowTest, RefusedModelsGetABoxAndNoWindow) {
  const std::pair<int32_t, const char*> cases[] = {
      {184, "QUORVEL MODEL ERROR!"},  // registry position 4: no voice list there
      {999, "QUORVEL MODEL ERROR!"},
      {424, "VOICE DATA LIST ERROR!"},  // registered, but offers nothing
  };
  for (auto [model, text] : cases) {
    SCOPED_TRACE(model);
    Model(model);
    BoxAnswerer boxes;
    boxes.Answer(core::kResultOk);
    bool windowShown = false;
    OnShow([&](QWidget& w) {
      windowShown = true;
      Click(w, "1029");
    });
    EXPECT_EQ(ChooseVoiceLanguage(*app_, nullptr), 255);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], text);
    EXPECT_FALSE(windowShown);
    // Every case answers its box with Ok and expects no window, whether the model is unknown, has
    // no list, or its list is empty.
    watchers_ = std::make_unique<QObject>();
  }
}

TEST_F(VoiceLanguageWindowTest, OnlyAConfirmedChangeChoosesALanguage) {
  Model(354);
  BoxAnswerer boxes;
  boxes.Answer(core::kResultNo);
  bool openAfterNo = false;
  OnShow([&](QWidget& w) {
    // With the confirmation answered No, the window must still be visible when it is checked on
    // the next line.
    Click(w, "1028");  // answered No: the window stays
    openAfterNo = w.isVisible();
    // Closing the window by its frame, with no confirmed change, must also give 255, and only one
    // box was asked.
    w.close();  // closed by its frame: cancelled
  });
  EXPECT_EQ(ChooseVoiceLanguage(*app_, nullptr), 255);
  EXPECT_TRUE(openAfterNo);
  EXPECT_EQ(boxes.texts.size(), 1u);
}

// The confirmation names the language as the server's file spells it; a
// name that looks like markup is shown as it reads, and no file it names is
// loaded into the box.
TEST_F(VoiceLanguageWindowTest, TheConfirmationShowsMarkupInANameAsText) {
  Model(354);
  const std::filesystem::path picture = folder_ / "r.png";
  QImage red(40, 20, QImage::Format_RGB32);
  red.fill(Qt::red);
  ASSERT_TRUE(red.save(QString::fromStdString(picture.string())));
  // The name is an img tag that points at a real, all-red picture file. If the box rendered it as
  // markup, red pixels would appear.
  const std::u16string name = u"<img src=\"" + picture.u16string() + u"\">Japanese";
  // Every server voice name is replaced, so whichever language is picked, its confirmation carries
  // the markup.
  for (std::u16string& voice : app_->server.voiceNames) voice = name;

  QString asked;
  int redPixels = -1;
  QTimer answer;
  answer.setInterval(5);
  // Every 5 ms the timer looks for a visible QMessageBox. It records the box's text, counts its
  // pure red pixels, saves a picture and clicks Yes by the button's object name. The return stops
  // after the first box.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box == nullptr || !box->isVisible()) continue;
      asked = box->text();
      const QImage shown = box->grab().toImage().convertToFormat(QImage::Format_RGB32);
      redPixels = 0;
      for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) redPixels += shown.pixel(x, y) == qRgb(255, 0, 0);
      }
      testing::SaveScreenshot(*box, "voice-language-markup-name");
      box->findChild<QAbstractButton*>(QString::number(core::kResultYes))->click();
      return;
    }
  });
  answer.start();
  OnShow([](QWidget& w) { Click(w, "1028"); });
  // Yes was clicked, so a language is chosen. redPixels staying 0 shows the picture was never
  // loaded, and it would stay -1 if no box appeared.
  EXPECT_NE(ChooseVoiceLanguage(*app_, nullptr), VoiceLanguageWindow::kCancelled);
  EXPECT_TRUE(asked.contains(QString::fromStdU16String(name))) << asked.toStdString();
  EXPECT_EQ(redPixels, 0);
}

}  // namespace
}  // namespace qlm::ui
