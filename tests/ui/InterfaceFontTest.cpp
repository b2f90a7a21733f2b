// The notice for an interface language whose letters no installed face
// draws, with the system's font list replaced by the test's.

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <string>

#include "core/MissingPackages.h"
#include "tests/ui/MainWindowFixture.h"
#include "ui/InterfaceFontCheck.h"
#include "ui/QtMessageBoxes.h"

namespace qlm::ui::testing {
namespace {

const std::string kEnglishNotice =
    "The fonts of this interface are missing, so its letters may not show. Install the package "
    "fonts-noto-cjk (sudo apt-get install fonts-noto-cjk).";

TEST(InterfaceFont, NoticeOnlyWhenNoFaceOfTheLanguageIsThere) {
  const QStringList latin{"DejaVu Sans", "Carlito", "Noto Sans"};
  const struct {
    int region;
    QStringList families;
    bool notice;
  } cases[] = {
      {core::kEnglish, {}, false},
      {core::kKorean, latin, true},
      {core::kKorean, latin + QStringList{"Noto Sans CJK KR"}, false},
      {core::kKorean, latin + QStringList{"nanumgothic"}, false},
      {core::kKorean, latin + QStringList{"Noto Sans CJK JP"}, true},
      {core::kJapanese, {"IPAGothic"}, false},
      {core::kJapanese, {}, true},
      {core::kChinese, {"WenQuanYi Zen Hei"}, false},
      {core::kChinese, {"Noto Serif CJK SC"}, true},
  };
  for (const auto& c : cases) {
    const std::string notice = MissingFontNotice(c.region, c.families);
    EXPECT_EQ(!notice.empty(), c.notice) << c.region << " " << c.families.join(",").toStdString();
    if (!c.notice) continue;
    // The interface language first, then English, whose letters always show.
    EXPECT_EQ(notice, core::MissingPackageNotice(c.region, core::PackageNeed::kInterfaceFont,
                                                 "fonts-noto-cjk") +
                          "\r\n" + kEnglishNotice);
  }
  EXPECT_EQ(MissingFontNotice(core::kKorean, {}),
            "이 화면의 글꼴이 없어 글자가 보이지 않을 수 있습니다. fonts-noto-cjk 패키지를 "
            "설치하십시오(sudo apt-get install fonts-noto-cjk).\r\n" +
                kEnglishNotice);
}

// The Korean window on this system (which has the faces) says nothing; on a
// system without them it shows the notice in a warning box and logs it.
TEST_F(MainWindowTest, KoreanWindowNamesTheMissingFontPackage) {
  ASSERT_TRUE(Open(core::kKorean));
  for (const auto& box : Boxes()) EXPECT_EQ(box.text.find("fonts-noto-cjk"), std::string::npos);

  window_->CheckInterfaceFont({"DejaVu Sans"});
  const std::string notice = MissingFontNotice(core::kKorean, {});
  ASSERT_FALSE(Boxes().empty());
  EXPECT_TRUE(Boxes().back().warning);
  EXPECT_EQ(Boxes().back().text, notice);
  EXPECT_TRUE(sink_.Contains("*** " + notice + "\r\n")) << sink_.Text();

  // The box as the manager shows it.
  QString shot;
  QTimer::singleShot(50, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(top);
      if (box == nullptr || !box->isVisible()) continue;
      shot = SaveScreenshot(*box, "missing-font-notice-ko");
      box->accept();
    }
  });
  QtMessageBoxes real(app_->texts, window_.get());
  real.ShowWarning(notice);
  EXPECT_FALSE(shot.isEmpty());
}

}  // namespace
}  // namespace qlm::ui::testing
