#include "device/Settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/Log.h"

namespace qlm::device {
namespace {

// What is said of a line or a file that cannot be used, in English, Korean,
// Japanese and Chinese. Keys, values and "key = value" stay as written, so
// that the user finds them in the file.
enum Problem {
  kNotKeyValue,
  kTakesSwitch,
  kTakesMegabytes,
  kTakesPercent,
  kUnknownKey,
  kUnreadable,
  kTooLarge,
  kProblemCount
};
constexpr const char* kProblemTexts[kProblemCount][4] = {
    {"not a \"key = value\" line, ignored", "\"key = value\" 형식의 줄이 아니므로 무시합니다",
     "\"key = value\" の形の行ではないため、無視します", "不是 \"key = value\" 形式的行，已忽略"},
    {"%s takes yes or no, not \"%s\"; ignored",
     "%s 에는 yes 또는 no 를 쓰십시오. \"%s\" 은(는) 무시합니다",
     "%s には yes か no を指定します。\"%s\" は無視します",
     "%s 应为 yes 或 no，而不是 \"%s\"；已忽略"},
    {"%s takes a number of megabytes, not \"%s\"; ignored",
     "%s 에는 메가바이트 수를 쓰십시오. \"%s\" 은(는) 무시합니다",
     "%s にはメガバイト数を指定します。\"%s\" は無視します",
     "%s 应为兆字节数，而不是 \"%s\"；已忽略"},
    {"%s takes a number from 0 to 100, not \"%s\"; ignored",
     "%s 에는 0 에서 100 사이의 수를 쓰십시오. \"%s\" 은(는) 무시합니다",
     "%s には 0 から 100 までの数を指定します。\"%s\" は無視します",
     "%s 应为 0 到 100 之间的数，而不是 \"%s\"；已忽略"},
    {"unknown setting \"%s\", ignored", "알 수 없는 설정 \"%s\" 은(는) 무시합니다",
     "不明な設定 \"%s\" は無視します", "未知的设置 \"%s\"，已忽略"},
    {"cannot be read, ignored", "읽을 수 없으므로 무시합니다", "読み込めないため、無視します",
     "无法读取，已忽略"},
    {"larger than a settings file can be, ignored", "설정 파일로 보기에는 너무 커서 무시합니다",
     "設定ファイルとしては大きすぎるため、無視します", "超出设置文件的大小，已忽略"},
};

// `where` ("qlmanager.conf:3: ") and the problem in `language`, with the
// key and the value it names.
std::string Said(int language, const std::string& where, Problem problem,
                 const std::string& first = {}, const std::string& second = {}) {
  if (language < 0 || language > 3) language = 0;
  return where + core::Format(kProblemTexts[problem][language], first.c_str(), second.c_str());
}

// Far more than every key with a comment each; a larger file is no
// settings file.
constexpr off_t kSettingsFileMaxBytes = 64 * 1024;

std::string_view Trim(std::string_view s) {
  const char* blanks = " \t\r";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "yes"/"no" and the usual spellings of them; false when it is neither.
bool ReadSwitch(std::string_view value, bool& on) {
  const std::string v = Lower(value);
  for (const char* yes : {"yes", "true", "on", "1"}) {
    if (v == yes) return on = true, true;
  }
  for (const char* no : {"no", "false", "off", "0"}) {
    if (v == no) return on = false, true;
  }
  return false;
}

}  // namespace

void ReadSettingsText(std::string_view text, const std::string& name, Settings& settings,
                      std::vector<std::string>& problems, int language) {
  size_t start = 0;
  int number = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trim(text.substr(start, end - start));
    start = end + 1;
    ++number;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const std::string where = name + ":" + std::to_string(number) + ": ";
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      problems.push_back(Said(language, where, kNotKeyValue));
      continue;
    }
    const std::string key(Trim(line.substr(0, equals)));
    const std::string_view value = Trim(line.substr(equals + 1));
    if (key == "send-reports") {
      if (!ReadSwitch(value, settings.sendReports)) {
        problems.push_back(Said(language, where, kTakesSwitch, key, std::string(value)));
      }
    } else if (key == "cache-size") {
      // Megabytes, as a user thinks of the folder's size; a million is
      // more than any disk spares for it.
      const std::string v(value);
      if (v.empty() || v.size() > 7 || v.find_first_not_of("0123456789") != std::string::npos) {
        problems.push_back(Said(language, where, kTakesMegabytes, key, v));
      } else {
        settings.keptBytes = std::stoull(v) << 20;
      }
    } else if (key == "min-battery-percent") {
      const std::string v(value);
      char* end = nullptr;
      const long percent = v.empty() ? -1 : std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || percent < 0 || percent > 100) {
        problems.push_back(Said(language, where, kTakesPercent, key, v));
      } else {
        settings.minBatteryPercent = static_cast<int>(percent);
      }
    } else if (key == "power-off-after-write") {
      if (!ReadSwitch(value, settings.powerOffAfterWrite)) {
        problems.push_back(Said(language, where, kTakesSwitch, key, std::string(value)));
      }
    } else {
      problems.push_back(Said(language, where, kUnknownKey, key));
    }
  }
}

std::string SettingsFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config != nullptr && config[0] == '/') {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    base = std::string(home) + "/.config";
  } else {
    return {};
  }
  return base + "/qlmanager/qlmanager.conf";
}

void ReadSettingsFile(const std::string& path, Settings& settings,
                      std::vector<std::string>& problems, int language) {
  if (path.empty()) return;
  // Opened without waiting and read only as a plain file: a FIFO or a
  // device node at this path would otherwise hold the start-up for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno != ENOENT) problems.push_back(Said(language, path + ": ", kUnreadable));
    return;
  }
  struct stat info {};
  std::string text;
  bool readable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (readable && info.st_size > kSettingsFileMaxBytes) {
    problems.push_back(Said(language, path + ": ", kTooLarge));
    ::close(fd);
    return;
  }
  char chunk[4096];
  while (readable && text.size() <= static_cast<size_t>(kSettingsFileMaxBytes)) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      readable = false;
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!readable) {
    problems.push_back(Said(language, path + ": ", kUnreadable));
    return;
  }
  if (text.size() > static_cast<size_t>(kSettingsFileMaxBytes)) {
    problems.push_back(Said(language, path + ": ", kTooLarge));
    return;
  }
  ReadSettingsText(text, path, settings, problems, language);
}

}  // namespace qlm::device
