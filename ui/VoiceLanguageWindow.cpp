/*
 * Builds the voice-language dialog at fixed positions: the model's picture, a prompt, a combo box
 * filled from the offered list and the Change and Cancel buttons. Change asks for a yes/no
 * confirmation and only a Yes stores the chosen language's index and accepts. ChooseVoiceLanguage
 * fetches the offered list for the connected model, shows an error box and answers cancelled when
 * that fails, and otherwise runs the dialog modally and returns Chosen.
 */
#include "ui/VoiceLanguageWindow.h"

#include "core/MessageFormat.h"
#include "core/Text.h"
#include "device/ModelTable.h"
#include "ui/AccessibleNames.h"
#include "ui/Pictures.h"
#include "ui/QtOperationUi.h"
#include "ui/WindowLook.h"
#include "ui/Windows.h"

namespace qlm::ui {

namespace {
// The client area is 340 by 360; every child is placed at an absolute position inside it.
constexpr int kClientWidth = 340, kClientHeight = 360;
constexpr int kPictureSide = 120;
// Models from the QL504 on are sold by country: their voice lists name
// regional variants.
constexpr int32_t kFirstCountryModel = 504;
// Numbers of entries in app.texts for the prompts, the buttons and the confirmation message.
constexpr int kTextSelectLanguage = 22, kTextSelectCountry = 28;
constexpr int kTextChange = 18, kTextCancel = 19;
constexpr int kMessageConfirm = 29;
}  // namespace

VoiceLanguageWindow::VoiceLanguageWindow(device::App& app, QWidget* parent,
                                         std::vector<device::OfferedVoiceLanguage> offered)
    : QDialog(parent), app_(app), offered_(std::move(offered)) {
  SetUpWhiteWindow(*this, "QLM_LANG", "Quorvel Manager - LANG", kClientWidth, kClientHeight);
  // The model is read once, when the window is built.
  const int32_t model = app.state.deviceInfo.model;
  const int regionCode = app.state.regionCode;
  const QFont font = InterfaceFont(app.texts);

  auto* picture = new QLabel(this);
  picture->setObjectName("PICTURE");
  picture->setGeometry(5, 5, 330, 175);
  picture->setAlignment(Qt::AlignCenter);
  // The picture number is also kept as the label's "picture" property.
  const int number = device::VoiceWindowPicture(model);
  picture->setPixmap(Picture(number, kPictureSide, kPictureSide));
  picture->setProperty("picture", number);
  picture->setAccessibleName(Accessible(AccessibleName::kDevicePicture, regionCode));

  auto* message = new QLabel(this);
  message->setObjectName("MESSAGE");
  message->setGeometry(5, 220, 330, 65);
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  message->setTextFormat(Qt::RichText);
  // Model 504 or later asks for a country, an earlier one such as 503 for a language.
  message->setText(VoiceMessageHtml(
      regionCode,
      app.texts.Txt(model >= kFirstCountryModel ? kTextSelectCountry : kTextSelectLanguage)));

  combo_ = new QComboBox(this);
  combo_->setObjectName("1027");
  combo_->setGeometry(35, 180, 270, 25);
  combo_->setFont(font);
  combo_->setAccessibleName(Accessible(AccessibleName::kVoiceLanguage, regionCode));
  // Rows keep the order of offered_, so row i is offered_[i]; Change relies on that order, not on
  // the item data.
  for (const auto& o : offered_) combo_->addItem(QString::fromStdU16String(o.name), o.index);
  combo_->setCurrentIndex(0);

  auto* change = new QPushButton(QString::fromStdString(app.texts.Txt(kTextChange)), this);
  change->setObjectName("1028");
  change->setGeometry(45, 300, 120, 50);
  change->setFont(font);
  connect(change, &QPushButton::clicked, this, &VoiceLanguageWindow::Change);

  auto* cancel = new QPushButton(QString::fromStdString(app.texts.Txt(kTextCancel)), this);
  cancel->setObjectName("1029");
  cancel->setGeometry(175, 300, 120, 50);
  cancel->setFont(font);
  // Cancel, like closing the window, leaves chosen_ at kCancelled.
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void VoiceLanguageWindow::Change() {
  const int item = combo_->currentIndex();
  // An empty list leaves the current index at -1, and Change then does nothing.
  if (item < 0 || static_cast<size_t>(item) >= offered_.size()) return;
  const device::OfferedVoiceLanguage& language = offered_[item];
  const std::string text =
      core::FormatMessage(app_.texts.Msg(kMessageConfirm), {core::Utf16ToUtf8(language.name)});
  const int answer =
      ShowLocalisedBox(this, app_.texts, QString::fromStdString(text), core::kStyleYesNo);
  // A No leaves the dialog open for another choice.
  if (answer != core::kResultYes) return;
  chosen_ = language.index;
  accept();
}

int ChooseVoiceLanguage(device::App& app, QWidget* parent) {
  std::vector<device::OfferedVoiceLanguage> offered;
  const device::VoiceListResult r = device::OfferedVoiceLanguages(
      app.server.registry, app.server.voiceNames, app.state.deviceInfo.model, offered);
  if (r != device::VoiceListResult::kOk) {
    // A model error and a failed list read get different texts; both end as cancelled.
    const char* text = r == device::VoiceListResult::kModelError ? "QUORVEL MODEL ERROR!"
                                                                 : "VOICE DATA LIST ERROR!";
    ShowLocalisedBox(parent, app.texts, text, 0);
    return VoiceLanguageWindow::kCancelled;
  }
  VoiceLanguageWindow window(app, parent, std::move(offered));
  // exec blocks in its own event loop; Chosen answers whichever way the dialog was closed.
  window.exec();
  return window.Chosen();
}

}  // namespace qlm::ui
