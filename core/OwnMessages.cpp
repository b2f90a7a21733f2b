/*
 * Holds the texts of messages that have their own ids, in four interface languages, and looks them
 * up by id. The table is searched in order and its entries may stand in any order. Texts keep
 * printf placeholders for the message formatter, and each translation asks for the same
 * conversions as its English text. For example, Placeholders gives "%ld" alone for all four texts
 * of kMsgPlugInCharger.
 */
#include "core/OwnMessages.h"

namespace qlm::core {
namespace {

// One row of the table: an own message id and its text in each of the four languages.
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
    // The CONNECT button is named by its caption in each language.
    {kMsgDevicePluggedIn,
     {"A QL device was plugged in.\r\nPlease click [CONNECT] button to read it.",
      "QL 기기가 연결되었습니다.\r\n[쿼벨 연결] 버튼을 클릭하면 기기를 읽습니다.",
      "QLデバイスが接続されました。\r\n［本体データ確認］ボタンを押すとデバイスを読み込みます。",
      "已连接QL设备.\r\n请单击[连接阔维尔]键读取设备."}},
    {kMsgSafeToUnplug,
     {"The device can now be unplugged.", "이제 기기를 분리해도 됩니다.",
      "デバイスを取り外すことができます。", "现在可以拔下设备."}},
    {kMsgUseDesktopEject,
     {"Please use the desktop's eject before unplugging the device.",
      "기기를 분리하기 전에 바탕 화면의 꺼내기를 사용하세요.",
      "デバイスを取り外す前に、デスクトップの取り出し機能を使って下さい。",
      "拔下设备之前, 请使用桌面的弹出功能."}},
    {kMsgPlugInCharger,
     {"The computer is running on its battery (%ld%%).\r\n"
      "Please plug in the charger before updating the device.",
      "컴퓨터가 배터리로 동작 중입니다 (%ld%%).\r\n"
      "기기를 업데이트하기 전에 충전기를 연결하세요.",
      "コンピューターがバッテリーで動作しています (%ld%%)。\r\n"
      "デバイスを更新する前に充電器を接続して下さい。",
      "电脑正在使用电池 (%ld%%).\r\n更新设备之前, 请连接充电器."}},
    {kMsgBootLoaderMissing,
     {"BOOT LOADER FILE NOT FOUND! [%s]", "부트 로더 파일이 없습니다! [%s]",
      "ブートローダーのファイルが見つかりません! [%s]", "找不到引导程序文件! [%s]"}},
    {kMsgBootLoaderBad,
     {"BOOT LOADER FILE ERROR! [%s]", "부트 로더 파일 오류! [%s]",
      "ブートローダーのファイルのエラー! [%s]", "引导程序文件错误! [%s]"}},
    {kMsgDeviceFilesKept,
     {"ERROR(RESTORE) - DEVICE FILES KEPT IN [%s]",
      "ERROR(RESTORE) - 장치 파일을 [%s]에 보관했습니다",
      "ERROR(RESTORE) - デバイスのファイルを [%s] に保管しました",
      "ERROR(RESTORE) - 设备文件已保存在 [%s]"}},
    {kMsgDeviceFilesUnsaved,
     {"ERROR(RESTORE) - DEVICE FILES COULD NOT BE KEPT IN [%s]\r\n"
      "KEEP THIS PROGRAM OPEN: THE NEXT RESET WRITES THEM BACK FIRST",
      "ERROR(RESTORE) - 장치 파일을 [%s]에 보관할 수 없습니다\r\n"
      "이 프로그램을 닫지 마십시오. 다음 초기화 때 이 파일들을 먼저 장치에 다시 씁니다",
      "ERROR(RESTORE) - デバイスのファイルを [%s] に保管できません\r\n"
      "このプログラムを閉じないでください。"
      "次のリセットで、まずこれらのファイルをデバイスに書き戻します",
      "ERROR(RESTORE) - 无法将设备文件保存在 [%s]\r\n"
      "请不要关闭此程序：下次重置时会先将这些文件写回设备"}},
    {kMsgNoFolderForDeviceFiles,
     {"ERROR(FORMAT) - NO FOLDER TO KEEP THE DEVICE FILES (HOME, XDG_STATE_HOME)",
      "ERROR(FORMAT) - 장치 파일을 보관할 폴더가 없습니다 (HOME, XDG_STATE_HOME)",
      "ERROR(FORMAT) - デバイスのファイルを保管するフォルダーがありません (HOME, XDG_STATE_HOME)",
      "ERROR(FORMAT) - 没有保存设备文件的文件夹 (HOME, XDG_STATE_HOME)"}},
};

}  // namespace

std::string OwnMessage(int id, int language) {
  for (const OwnText& t : kOwnTexts) {
    // In kMsgPlugInCharger, "%ld%%" with 57 renders as "57%", because "%%" takes no argument.
    if (t.id == id) return t.text[language >= 0 && language < 4 ? language : 0];
  }
  return {};
}

}  // namespace qlm::core
