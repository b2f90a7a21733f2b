/*
 * Decides whether the interface language needs a font package. LanguageFaces names the faces that
 * draw Korean, Japanese or Chinese, and MissingFontNotice returns an empty string as soon as one
 * of them is installed; otherwise it returns the package notice twice, once in the interface
 * language and once in English.
 */
#include "ui/InterfaceFontCheck.h"

#include "core/MissingPackages.h"
#include "core/Texts.h"

namespace qlm::ui {

namespace {

// The package that brings the Noto CJK faces.
constexpr const char* kCjkFontPackage = "fonts-noto-cjk";

}  // namespace

QStringList LanguageFaces(int regionCode) {
  switch (regionCode) {
    case core::kKorean:
      return {"Noto Sans CJK KR", "NanumGothic"};
    case core::kJapanese:
      return {"Noto Sans CJK JP", "IPAGothic"};
    case core::kChinese:
      return {"Noto Sans CJK SC", "WenQuanYi Micro Hei", "WenQuanYi Zen Hei"};
    default:
      return {};
  }
}

std::string MissingFontNotice(int regionCode, const QStringList& families) {
  const QStringList faces = LanguageFaces(regionCode);
  // A language with no faces listed, English among them, never gets a notice.
  if (faces.isEmpty()) return {};
  for (const QString& face : faces) {
    // Family names are matched without regard to case.
    if (families.contains(face, Qt::CaseInsensitive)) return {};
  }
  return core::MissingPackageNotice(regionCode, core::PackageNeed::kInterfaceFont,
                                    kCjkFontPackage) +
         "\r\n" +
         core::MissingPackageNotice(core::kEnglish, core::PackageNeed::kInterfaceFont,
                                    kCjkFontPackage);
}

}  // namespace qlm::ui
