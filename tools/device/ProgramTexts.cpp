/*
 * Supplies the device tool's messages in four languages and picks the language from the locale.
 * kLines holds one row per Line value, with columns for English, Korean, Japanese and Chinese. Say
 * selects a row by the Line's value and a column by language, then formats it with the caller's
 * arguments through core::FormatMessage. LanguageOfLocale picks a column from the environment, so
 * messages can be localised before the command line is read.
 */
#include "tools/device/ProgramTexts.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "core/Texts.h"

namespace qlm::tools {

namespace {

using Row = std::array<const char*, core::kLanguageCount>;

// English, Korean, Japanese, Chinese. Option names, commands and codes stay
// as typed so that the user can find them on the command line.
constexpr Row kLines[] = {
    // kNoCommand
    {"no command", "명령이 없습니다", "コマンドがありません", "没有命令"},
    // kUnknownCommand
    {"%s: no such command", "%s: 그런 명령은 없습니다", "%s: そのようなコマンドはありません",
     "%s: 没有这个命令"},
    // kUnknownOption
    {"%s: no such option", "%s: 그런 옵션은 없습니다", "%s: そのようなオプションはありません",
     "%s: 没有这个选项"},
    // kMissingValue
    {"%s needs a value", "%s 에는 값이 필요합니다", "%s には値が必要です", "%s 需要一个值"},
    // kTakesOneArgument
    {"%s takes one argument", "%s 에는 인수가 하나 필요합니다", "%s には引数が 1 つ必要です",
     "%s 需要一个参数"},
    // kTakesNoArgument
    {"%s takes no argument: %s", "%s 에는 인수가 없습니다: %s", "%s は引数を取りません: %s",
     "%s 不接受参数: %s"},
    // kBadLanguage
    {"--lang %s: the language is E, K, J or C", "--lang %s: 언어는 E, K, J, C 중 하나입니다",
     "--lang %s: 言語は E、K、J、C のいずれかです", "--lang %s: 语言为 E、K、J 或 C"},
    // kBadServer
    {"--server %s: the server is 0, 1 or 2", "--server %s: 서버는 0, 1, 2 중 하나입니다",
     "--server %s: サーバーは 0、1、2 のいずれかです", "--server %s: 服务器为 0、1 或 2"},
    // kUnknownModel
    {"%s: no such model (a model such as QL354)", "%s: 그런 모델은 없습니다 (예: QL354)",
     "%s: そのようなモデルはありません (例: QL354)", "%s: 没有这个型号 (例如 QL354)"},
    // kBadVoiceCode
    {"voice %s: no such voice language (a two-letter code such as EN or FR)",
     "voice %s: 그런 음성 언어는 없습니다 (EN, FR 같은 두 글자 코드)",
     "voice %s: そのような音声言語はありません (EN、FR などの 2 文字のコード)",
     "voice %s: 没有这种语音语言 (EN、FR 等两个字母的代码)"},
    // kBadCodeList
    {"%s %s: \"%s\" is not a club code: give numbers separated by commas, without spaces",
     "%s %s: \"%s\" 은(는) 클럽 코드가 아닙니다: 숫자를 공백 없이 쉼표로 구분하여 쓰십시오",
     "%s %s: \"%s\" はクラブコードではありません: 数字を空白なしでコンマで区切ってください",
     "%s %s: \"%s\" 不是球场代码: 请用逗号分隔数字，不要加空格"},
    // kMissingCode
    {"%s %s: a club code is missing (two commas together, or a comma at an end)",
     "%s %s: 클럽 코드가 빠졌습니다 (쉼표가 연달아 있거나 끝에 있습니다)",
     "%s %s: クラブコードが抜けています (コンマが続いているか、端にあります)",
     "%s %s: 缺少球场代码 (逗号相连或位于两端)"},
    // kCodeTooLarge
    {"%s %s: club code %s is larger than 4294967295",
     "%s %s: 클럽 코드 %s 은(는) 4294967295 보다 큽니다",
     "%s %s: クラブコード %s は 4294967295 より大きいです", "%s %s: 球场代码 %s 大于 4294967295"},
    // kNotInCatalogue
    {"club %s is not in the catalogue.", "클럽 %s 은(는) 카탈로그에 없습니다.",
     "クラブ %s はカタログにありません。", "球场 %s 不在目录中。"},
    // kNotOnDevice
    {"club %s is not on the device.", "클럽 %s 은(는) 장치에 없습니다.",
     "クラブ %s は機器にありません。", "球场 %s 不在设备上。"},
    // kAlreadyOnDevice
    {"club %s is already on the device.", "클럽 %s 은(는) 이미 장치에 있습니다.",
     "クラブ %s はすでに機器にあります。", "球场 %s 已在设备上。"},
    // kNothingWritten
    {"Nothing was written to the device.", "장치에 아무것도 쓰지 않았습니다.",
     "機器には何も書き込んでいません。", "未向设备写入任何内容。"},
    // kNoAssumed
    {"No was assumed: standard input is not a terminal.",
     "표준 입력이 터미널이 아니므로 '아니요'로 답했습니다.",
     "標準入力が端末ではないため、「いいえ」と見なしました。", "标准输入不是终端，已按“否”回答。"},
    // kVoiceNotOffered
    {"voice language %s is not offered for %s", "음성 언어 %s 은(는) %s 에 제공되지 않습니다",
     "音声言語 %s は %s には提供されていません", "语音语言 %s 不适用于 %s"},
    // kOutputLost
    {"standard output could not be written: the lines above are incomplete",
     "표준 출력에 쓸 수 없었습니다: 위의 줄은 불완전합니다",
     "標準出力に書き込めませんでした: 上の行は不完全です", "无法写入标准输出: 以上各行不完整"},
    // kNoDeviceEvents
    {"no device events on this system", "이 시스템에서는 장치 연결 이벤트를 받을 수 없습니다",
     "このシステムではデバイスの接続イベントを受け取れません", "此系统无法接收设备连接事件"},
};
// Say indexes rows by the Line's numeric value, so each row must sit at its enum's position; this
// check catches a wrong count but not a misordered row.
static_assert(std::size(kLines) == static_cast<size_t>(Line::kCount));

}  // namespace

std::string Say(int language, Line line, std::initializer_list<core::MessageArg> args) {
  // Any out-of-range language, such as -1 or 4, falls back to English rather than reading past the
  // row.
  if (language < 0 || language >= core::kLanguageCount) language = core::kEnglish;
  // The chosen row's text is the format, and the `%s` placeholders in it are filled from `args`.
  return core::FormatMessage(kLines[static_cast<int>(line)][language], args);
}

int LanguageOfLocale() {
  const char* locale = nullptr;
  // The first of these that is set and non-empty wins. For example, with LC_ALL unset,
  // LC_MESSAGES="" and LANG="ja_JP.UTF-8", LANG is used and the result is Japanese.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') {
      locale = v;
      break;
    }
  }
  // With none of the three set, English is the default.
  if (locale == nullptr) return core::kEnglish;
  // Only the first two characters are compared, case-sensitively: "ko_KR.UTF-8" and "ko" both give
  // Korean, while "KO", "C" or "POSIX" give English.
  if (std::strncmp(locale, "ko", 2) == 0) return core::kKorean;
  if (std::strncmp(locale, "ja", 2) == 0) return core::kJapanese;
  if (std::strncmp(locale, "zh", 2) == 0) return core::kChinese;
  return core::kEnglish;
}

}  // namespace qlm::tools
