#pragma once

#include <QString>

namespace qlm::ui {

// Names that a screen reader speaks for the controls that show no text of
// their own (pictures that act as buttons, lists, bars, the region tree), in
// the interface language. The maker's text table has words for some of them
// (Add, Remove, the gauges); these are the rest.
enum class AccessibleName {
  kLogo,
  kServerPage,
  kHomepage,
  kInquiry,
  kCourseList,
  kCourseRequest,
  kRegions,
  kCatalogueList,
  kDeviceList,
  kCatalogueKeyword,
  kDeviceKeyword,
  kProgress,
  kSerialPort,
  kDevicePicture,
  kVoiceLanguage,
  kClose,
};

// `name` in interface language `language` (0 English, 1 Korean, 2 Japanese,
// 3 Chinese); English for any other language.
QString Accessible(AccessibleName name, int language);

}  // namespace qlm::ui
