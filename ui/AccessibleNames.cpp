/*
 * A constant table holds each accessible name's text in the four interface languages, and
 * Accessible finds a name's row by a linear scan and returns the text for the requested language
 * as a QString.
 */
#include "ui/AccessibleNames.h"

#include <iterator>

namespace qlm::ui {

namespace {

struct Names {
  AccessibleName name;
  // The column index is the interface language number, so this order must match the numbering
  // declared with Accessible.
  const char* text[4];  // English, Korean, Japanese, Chinese
};

// Rows may come in any order, since the lookup compares every row's name rather than indexing by
// the enum's value.
constexpr Names kNames[] = {
    {AccessibleName::kLogo,
     {"Quorvel QL Manager", "쿼벨 QL 매니저", "Quorvel QL マネージャー", "Quorvel QL 管理器"}},
    {AccessibleName::kServerPage,
     {"News from Quorvel", "쿼벨 소식", "Quorvelからのお知らせ", "Quorvel 消息"}},
    {AccessibleName::kHomepage, {"Homepage", "홈페이지", "ホームページ", "主页"}},
    {AccessibleName::kInquiry, {"Inquiry", "문의하기", "お問い合わせ", "咨询"}},
    {AccessibleName::kCourseList, {"Course list", "골프장 목록", "ゴルフ場一覧", "球场列表"}},
    {AccessibleName::kCourseRequest,
     {"Course request", "골프장 요청", "ゴルフ場のリクエスト", "球场申请"}},
    {AccessibleName::kRegions, {"Regions", "지역", "地域", "地区"}},
    {AccessibleName::kCatalogueList,
     {"Golf courses of the course database", "골프장 데이터베이스의 골프장",
      "ゴルフ場データベースのゴルフ場", "球场数据库中的球场"}},
    {AccessibleName::kDeviceList,
     {"Golf courses on the device", "기기에 저장된 골프장", "デバイスのゴルフ場", "设备中的球场"}},
    {AccessibleName::kCatalogueKeyword,
     {"Search the course database", "골프장 데이터베이스 검색", "ゴルフ場データベースを検索",
      "搜索球场数据库"}},
    {AccessibleName::kDeviceKeyword,
     {"Search the device", "기기 검색", "デバイスを検索", "搜索设备"}},
    {AccessibleName::kProgress, {"Progress", "진행 상황", "進行状況", "进度"}},
    {AccessibleName::kSerialPort, {"Serial port", "시리얼 포트", "シリアルポート", "串口"}},
    {AccessibleName::kDevicePicture, {"Device", "기기", "デバイス", "设备"}},
    {AccessibleName::kVoiceLanguage, {"Voice language", "음성 언어", "音声言語", "语音语言"}},
    {AccessibleName::kClose, {"Close", "닫기", "閉じる", "关闭"}},
};

}  // namespace

QString Accessible(AccessibleName name, int language) {
  for (const Names& n : kNames) {
    // A language outside 0 to 3 falls back to column 0: language 7 or -1 gives the English text.
    if (n.name == name)
      return QString::fromUtf8(n.text[language >= 0 && language < 4 ? language : 0]);
  }
  // Reached only for a name with no row in the table, which yields an empty string.
  return {};
}

}  // namespace qlm::ui
