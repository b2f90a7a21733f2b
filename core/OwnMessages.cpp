#include "core/OwnMessages.h"

namespace qlm::core {
namespace {

struct OwnText {
  int id;
  const char* text[4];  // English, Korean, Japanese, Chinese
};

// Line breaks as in the tables ("\r\n"), since the same boxes show them.
constexpr OwnText kOwnTexts[] = {
    {kMsgDamagedCatalogue,
     {"The golf course data received from the server is damaged.\r\n"
      "Please try again later. If this happens again, please contact our customer service "
      "center.",
      "서버에서 받은 골프장 정보가 손상되었습니다.\r\n"
      "잠시 후 다시 시도하세요. 같은 문제가 계속되면 고객 센터에 문의하세요.",
      "サーバーから受信したゴルフ場データが破損しています。\r\n"
      "しばらくしてから再度お試し下さい。繰り返し発生する場合は、カスタマーサービスセンターに"
      "お問い合わせ下さい。",
      "从服务器接收的高尔夫球场数据已损坏.\r\n"
      "请稍后重试. 如果问题仍然存在, 请联系客户服务中心."}},
    {kMsgOfflineStart,
     {"The server cannot be reached.\r\n"
      "Use the course catalogue of %s kept on this computer?",
      "서버에 연결할 수 없습니다.\r\n"
      "이 컴퓨터에 보관된 %s의 골프장 목록을 사용하시겠습니까?",
      "サーバーに接続できません。\r\n"
      "このコンピューターに保存されている %s のゴルフ場リストを使用しますか?",
      "无法连接服务器.\r\n"
      "是否使用此电脑上保存的 %s 的高尔夫球场列表?"}},
    {kMsgWorkingOffline,
     {"Working offline with the course catalogue of %s", "오프라인 작업 중 (%s의 골프장 목록)",
      "オフラインで作業中 (%s のゴルフ場リスト)", "离线工作中 (%s 的高尔夫球场列表)"}},
};

}  // namespace

std::string OwnMessage(int id, int language) {
  for (const OwnText& t : kOwnTexts) {
    if (t.id == id) return t.text[language >= 0 && language < 4 ? language : 0];
  }
  return {};
}

}  // namespace qlm::core
