#include "device/InterruptedWrites.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qlm::device {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCourseData = "courses";
constexpr const char* kFirmware = "firmware";
constexpr const char* kVoiceData = "voice";
constexpr const char* kLanguageBlock = "language";

// English, Korean, Japanese, Chinese. The window's buttons are named by their
// captions in each language (the interface texts 1, 10 and 11).
constexpr const char* kTexts[][4] = {
    {
        "The device is being written; stopping now can leave it unusable. "
        "Press Ctrl-C again to stop anyway.",
        "장치에 쓰는 중입니다. 지금 멈추면 장치를 쓸 수 없게 될 수 있습니다. "
        "그래도 멈추려면 Ctrl-C를 다시 누르십시오.",
        "デバイスに書き込み中です。今停止するとデバイスが使えなくなることがあります。"
        "それでも停止するには、もう一度 Ctrl-C を押してください。",
        "正在写入设备；现在停止可能导致设备无法使用。如仍要停止，请再按一次 Ctrl-C。",
    },
    {
        "Stopped while writing the device: its course data may be incomplete. "
        "Run \"qlm-device update\" to write it again.",
        "장치에 쓰는 도중 멈췄습니다. 코스 데이터가 불완전할 수 있습니다. "
        "\"qlm-device update\"를 실행하여 다시 쓰십시오.",
        "デバイスへの書き込み中に停止しました。コースデータが不完全な可能性があります。"
        "\"qlm-device update\" を実行して書き直してください。",
        "写入设备时已停止：其球场数据可能不完整。请运行 \"qlm-device update\" 重新写入。",
    },
    {
        "Stopped while upgrading the firmware: the device may not start. "
        "Run \"qlm-device firmware\" to write it again.",
        "펌웨어 업그레이드 도중 멈췄습니다. 장치가 시작되지 않을 수 있습니다. "
        "\"qlm-device firmware\"를 실행하여 다시 쓰십시오.",
        "ファームウェアの更新中に停止しました。デバイスが起動しない可能性があります。"
        "\"qlm-device firmware\" を実行して書き直してください。",
        "升级固件时已停止：设备可能无法启动。请运行 \"qlm-device firmware\" 重新写入。",
    },
    {
        "The last write to this device was interrupted. UPDATE writes its course data again.",
        "이 장치에 대한 마지막 쓰기가 중단되었습니다. "
        "[골프장 정보 업데이트] 버튼으로 코스 데이터를 다시 씁니다.",
        "このデバイスへの前回の書き込みは中断されました。"
        "［コースデータ更新］ボタンでコースデータを書き直します。",
        "上次写入此设备时被中断。[高尔夫球场信息升级]键会重新写入其球场数据。",
    },
    {
        "The last firmware upgrade of this device was interrupted. "
        "The firmware upgrade writes it again.",
        "이 장치의 마지막 펌웨어 업그레이드가 중단되었습니다. 펌웨어 업그레이드로 다시 씁니다.",
        "このデバイスの前回のファームウェア更新は中断されました。"
        "ファームウェアの更新で書き直します。",
        "上次升级此设备的固件时被中断。固件升级会重新写入。",
    },
    {
        "The device is being written; stopping now can leave it unusable. "
        "The manager ends once the write is done.",
        "장치에 쓰는 중입니다. 지금 멈추면 장치를 쓸 수 없게 될 수 있습니다. "
        "쓰기가 끝나면 프로그램이 종료됩니다.",
        "デバイスに書き込み中です。今停止するとデバイスが使えなくなることがあります。"
        "書き込みが終わるとプログラムを終了します。",
        "正在写入设备；现在停止可能导致设备无法使用。写入完成后程序将退出。",
    },
    {
        "Stopped while writing the voice data: the device's voice prompts may be incomplete. "
        "Run \"qlm-device voice\" with the language again to write them again.",
        "음성 데이터를 쓰는 도중 멈췄습니다. 장치의 음성 안내가 불완전할 수 있습니다. "
        "같은 언어로 \"qlm-device voice\"를 다시 실행하여 다시 쓰십시오.",
        "音声データの書き込み中に停止しました。デバイスの音声案内が不完全な可能性があります。"
        "同じ言語で \"qlm-device voice\" をもう一度実行して書き直してください。",
        "写入语音数据时已停止：设备的语音提示可能不完整。请以同一语言再次运行 \"qlm-device voice\" "
        "重新写入。",
    },
    {
        "The last voice data write to this device was interrupted. Changing the voice language "
        "writes it again.",
        "이 장치에 대한 마지막 음성 데이터 쓰기가 중단되었습니다. 음성 언어를 다시 변경하면 다시 "
        "씁니다.",
        "このデバイスへの前回の音声データの書き込みは中断されました。"
        "音声言語をもう一度変更すると書き直します。",
        "上次向此设备写入语音数据时被中断。再次更改语音语言会重新写入。",
    },
    {
        "The write to the device has ended. Stopping as asked.",
        "장치 쓰기가 끝났습니다. 요청에 따라 멈춥니다.",
        "デバイスへの書き込みが終わりました。指示どおり停止します。",
        "设备写入已结束。按要求停止。",
    },
};

// Writes `text` beside `path` and renames it over it once it is on the
// disk: a record cut short (a full disk, a kill, a power cut) never stands
// under the name, where the next run would take it for a whole one; the
// record before it stays instead.
void WriteWhole(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  bool whole = true;
  for (size_t done = 0; whole && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    whole = n > 0;
    if (whole) done += static_cast<size_t>(n);
  }
  whole = ::fsync(fd) == 0 && whole;
  whole = ::close(fd) == 0 && whole;
  if (!whole || ::rename(part.c_str(), path.c_str()) != 0) {
    ::unlink(part.c_str());
    return;
  }
  // The new name reaches the disk with its folder.
  const std::string folder = fs::path(path).parent_path().string();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

const char* InterruptMessage(InterruptText text, int regionCode) {
  const int language = regionCode >= 0 && regionCode < 4 ? regionCode : 0;
  return kTexts[static_cast<int>(text)][language];
}

InterruptedWrites::InterruptedWrites(std::string stateFolder) {
  if (!stateFolder.empty()) folder_ = (fs::path(stateFolder) / "interrupted").string();
}

std::string InterruptedWrites::PathOf(int32_t model) const {
  char name[16];
  std::snprintf(name, sizeof name, "QL%03d", static_cast<int>(model));
  return (fs::path(folder_) / name).string();
}

std::optional<InterruptedWrites::Unfinished> InterruptedWrites::Read(int32_t model) const {
  if (folder_.empty() || model <= 0) return std::nullopt;
  std::ifstream in(PathOf(model));
  Unfinished unfinished;
  bool any = false;
  for (std::string word; in >> word; any = true) {
    if (word == kFirmware) {
      unfinished.firmware = true;
    } else if (word == kVoiceData) {
      unfinished.voice = true;
    } else if (word == kLanguageBlock) {
      unfinished.language = true;
    } else if (word == kCourseData) {
      unfinished.courses = true;
    } else if (!unfinished.courses) {
      // Whatever else a record holds, it is there because a write did not
      // end: taken as course data, the kind UPDATE repairs.
      unfinished.courses = true;
    } else {
      char* end = nullptr;
      const unsigned long long code = std::strtoull(word.c_str(), &end, 10);
      if (*end == '\0' && code > 0 && code <= UINT32_MAX) {
        unfinished.clubs.push_back(static_cast<uint32_t>(code));
      }
    }
  }
  if (!any) return std::nullopt;
  return unfinished;
}

void InterruptedWrites::Write(int32_t model, const Unfinished& unfinished) const {
  std::error_code ec;
  if (!unfinished.Any()) {
    fs::remove(PathOf(model), ec);
    return;
  }
  fs::create_directories(folder_, ec);
  std::string text;
  if (unfinished.firmware) text += std::string(kFirmware) + "\n";
  if (unfinished.voice) text += std::string(kVoiceData) + "\n";
  if (unfinished.language) text += std::string(kLanguageBlock) + "\n";
  if (unfinished.courses) {
    text += std::string(kCourseData) + "\n";
    for (uint32_t code : unfinished.clubs) text += std::to_string(code) + "\n";
  }
  WriteWhole(PathOf(model), text);
}

std::optional<TransferKind> InterruptedWrites::Find(int32_t model) const {
  const std::optional<Unfinished> unfinished = Read(model);
  if (!unfinished) return std::nullopt;
  // Firmware first: a device whose firmware did not go whole may not start.
  if (unfinished->firmware) return TransferKind::kFirmware;
  if (unfinished->courses || unfinished->language) return TransferKind::kCourseData;
  return TransferKind::kVoiceData;
}

std::optional<TransferKind> InterruptedWrites::UnfinishedNotice(int32_t model) {
  if (!noticed_.insert(model).second) return std::nullopt;
  return Find(model);
}

std::vector<uint32_t> InterruptedWrites::UnfinishedClubs(int32_t model) const {
  const std::optional<Unfinished> unfinished = Read(model);
  if (!unfinished || !unfinished->courses) return {};
  return unfinished->clubs;
}

void InterruptedWrites::TransferStarts(TransferKind kind, int32_t model,
                                       const std::vector<uint32_t>& clubs) {
  running_.push_back({kind, model});
  if (folder_.empty() || model <= 0) return;
  // Written whole before the first byte goes, so it is there whatever
  // stops the transfer. What another kind of write left unfinished stays:
  // this transfer does not repair it.
  Unfinished u = Read(model).value_or(Unfinished{});
  u.Of(kind) = true;
  if (kind == TransferKind::kCourseData) u.clubs = clubs;
  Write(model, u);
}

void InterruptedWrites::TransferEnds(bool whole) {
  if (running_.empty()) return;
  const Running ended = running_.back();
  running_.pop_back();
  if (!whole || folder_.empty() || ended.model <= 0) return;
  std::optional<Unfinished> u = Read(ended.model);
  if (!u) return;
  // Only its own kind is done now: firmware leaves the course data as it
  // was, and course data does not make up for firmware.
  u->Of(ended.kind) = false;
  if (ended.kind == TransferKind::kCourseData) u->clubs.clear();
  Write(ended.model, *u);
}

}  // namespace qlm::device
