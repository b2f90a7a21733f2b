#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <vector>

#include "device/App.h"
#include "device/VoiceLanguages.h"

namespace qlm::ui {

// QLM_LANG: the voice languages offered for the connected model in a combo
// box, with Change and Cancel. Only a Change the user confirms sets a
// language; every other way out leaves 255 (cancelled).
class VoiceLanguageWindow final : public QDialog {
 public:
  static constexpr int kCancelled = 255;

  VoiceLanguageWindow(device::App& app, QWidget* parent,
                      std::vector<device::OfferedVoiceLanguage> offered);
  int Chosen() const { return chosen_; }

 private:
  void Change();

  device::App& app_;
  std::vector<device::OfferedVoiceLanguage> offered_;
  int chosen_ = kCancelled;
  QComboBox* combo_;
};

}  // namespace qlm::ui
