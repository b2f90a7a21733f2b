/*
 * Builds the notice shown when a feature needs a Debian package that is not installed. The
 * interface language picks one of two per-language templates, one for formatting and one for
 * fonts, and every "{P}" in the chosen template is replaced with the package name.
 */
#include "core/MissingPackages.h"

#include "core/Texts.h"

namespace qlm::core {
namespace {

// {P} stands for the package name.
constexpr const char* kFormatNotices[kLanguageCount] = {
    "The device cannot be formatted: the package {P} is not installed. Install it "
    "(sudo apt-get install {P}) and try again.",
    "장치를 포맷할 수 없습니다. {P} 패키지가 설치되어 있지 않습니다. 패키지를 설치한 뒤"
    "(sudo apt-get install {P}) 다시 시도하십시오.",
    "デバイスをフォーマットできません。パッケージ {P} がインストールされていません。"
    "インストールしてから (sudo apt-get install {P}) もう一度お試しください。",
    "无法格式化设备：未安装软件包 {P}。请先安装（sudo apt-get install {P}），然后重试。",
};

constexpr const char* kFontNotices[kLanguageCount] = {
    "The fonts of this interface are missing, so its letters may not show. Install the "
    "package {P} (sudo apt-get install {P}).",
    "이 화면의 글꼴이 없어 글자가 보이지 않을 수 있습니다. {P} 패키지를 설치하십시오"
    "(sudo apt-get install {P}).",
    "この画面のフォントがないため、文字が表示されないことがあります。パッケージ {P} を"
    "インストールしてください (sudo apt-get install {P})。",
    "缺少此界面的字体，文字可能无法显示。请安装软件包 {P}（sudo apt-get install {P}）。",
};

}  // namespace

std::string MissingPackageNotice(int regionCode, PackageNeed need, const std::string& package) {
  // A region code outside the table falls back to English.
  const int language = regionCode >= 0 && regionCode < kLanguageCount ? regionCode : kEnglish;
  // Any need other than kFormat takes the font notice.
  std::string text = (need == PackageNeed::kFormat ? kFormatNotices : kFontNotices)[language];
  for (size_t at = text.find("{P}"); at != std::string::npos; at = text.find("{P}", at)) {
    text.replace(at, 3, package);
    // The search resumes after the inserted name, so a name that itself contains "{P}" is not
    // replaced again.
    at += package.size();
  }
  return text;
}

}  // namespace qlm::core
