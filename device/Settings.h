#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qlm::device {

// What the user may set in qlmanager.conf. Everything else is chosen by the
// program's name, the command line or the server.
struct Settings {
  // Usage reports and the upload of the device's log go to the server. Off,
  // the device keeps its log (it drops it only once acknowledged) and
  // nothing is posted but the request for a device identity.
  bool sendReports = true;
  // How many bytes the copies of server files kept in the cache folder may
  // take ("cache-size = 512", in MB; 0 keeps none).
  uint64_t keptBytes = uint64_t{512} << 20;
  // Firmware, boot loader and voice data are refused while the computer
  // runs on a battery charged below this (0 to 100): a transfer cut by a
  // dead battery can leave a device that no longer starts.
  int minBatteryPercent = 25;
  // After a drive device was written and unmounted, it is also powered off,
  // as the desktop's eject does.
  bool powerOffAfterWrite = true;
};

// Reads a settings text: one "key = value" a line; blank lines and lines
// that begin with '#' or ';' are ignored. A key the program does not know,
// a value it cannot use or a line without '=' is described in `problems`
// ("qlmanager.conf:3: ...") and otherwise ignored: the setting keeps what
// it had. The last line that sets a key wins. The problems are said in
// `language` (0 English, 1 Korean, 2 Japanese, 3 Chinese; else English).
void ReadSettingsText(std::string_view text, const std::string& name, Settings& settings,
                      std::vector<std::string>& problems, int language = 0);

// $XDG_CONFIG_HOME/qlmanager/qlmanager.conf, or ~/.config/... when that
// variable is unset or not an absolute path; empty without either.
std::string SettingsFilePath();

// Reads the settings file at `path` into `settings`. A missing file is no
// problem; one that cannot be read is, and so is anything that is not a
// plain file of at most 64 KiB (a FIFO there never holds the start-up).
void ReadSettingsFile(const std::string& path, Settings& settings,
                      std::vector<std::string>& problems, int language = 0);

}  // namespace qlm::device
