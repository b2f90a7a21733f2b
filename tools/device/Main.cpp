// qlm-device: the main window's device commands from a terminal, for service
// benches and scripts. Every command runs the same checks, confirmations and
// operations as the window; output lines and exit statuses are an interface
// (see the README).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/CourseTypes.h"
#include "core/Text.h"
#include "coursedb/UpdateState.h"
#include "device/App.h"
#include "device/Commands.h"
#include "device/Firmware.h"
#include "device/ModelTable.h"
#include "device/Operations.h"
#include "device/VoiceLanguages.h"
#include "device/Startup.h"
#include "sim/SimulatedDevice.h"
#include "core/FileHelpers.h"
#include "device/InterruptedWrites.h"
#include "tools/device/StopGuard.h"
#include "tools/device/TerminalUi.h"

namespace qlm::tools {
namespace {

enum Exit : int { kExitOk = 0, kExitRefused = 1, kExitFailed = 2, kExitStartup = 3, kExitUsage = 64 };

constexpr const char* kUsage =
    "usage: qlm-device [options] COMMAND [ARGUMENT]\n"
    "\n"
    "Commands (each does what the manager's main window does for it):\n"
    "  detect                  detection and the connect gate only\n"
    "  connect                 CONNECT: firmware check, then read the device's clubs\n"
    "  add CODE[,CODE...]      CONNECT, then add those catalogue clubs\n"
    "  remove CODE[,CODE...]   CONNECT, then remove those clubs from the device\n"
    "  update                  CONNECT, then UPDATE\n"
    "  init                    initialise the device's course data (UPDATE with CTRL)\n"
    "  firmware                upgrade the firmware (CONNECT with CTRL, answered Yes)\n"
    "  voice XX                change the voice language to the two-letter code XX\n"
    "  manual-upgrade QLnnn    the manual upgrade of that model, without detection\n"
    "\n"
    "Options:\n"
    "  --lang E|K|J|C          interface language (default E)\n"
    "  --server 0|1|2          test, primary or secondary server (default 1)\n"
    "  --simulate QLnnn        a simulated device of that model (also QLM_SIMULATE)\n"
    "  --sim-dir DIR           where the simulated device keeps its state (also QLM_SIM_DIR)\n"
    "  --yes, --no             answer every question; without either, ask on the terminal\n"
    "                          (No when standard input is not a terminal)\n"
    "  --help                  this text\n"
    "\n"
    "Environment: QLM_SERVER_PRIMARY, QLM_SERVER_SECONDARY, QLM_SERVER_TEST (server\n"
    "bases), QLM_SIMULATE, QLM_SIM_DIR, QLM_SIM_CLOCK=virtual (simulated waits take\n"
    "no time), QLM_LOG_FILE (diagnostics log).\n"
    "\n"
    "Exit status: 0 success, 1 refused or declined, 2 the operation failed,\n"
    "3 start-up failed, 64 usage error.\n";

int Usage(const char* problem) {
  if (problem != nullptr) std::fprintf(stderr, "qlm-device: %s\n", problem);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

struct Options {
  device::AppOptions app;
  Answer answer = Answer::kAsk;
  std::string command;
  std::string argument;
};

// False on a usage error (reported).
bool ParseOptions(int argc, char** argv, Options& o, int& exit) {
  o.app.regionCode = 0;
  o.app.serverChoice = 1;
  o.app.ReadEnvironment();
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      exit = kExitOk;
      return false;
    } else if (a == "--yes") {
      o.answer = Answer::kYes;
    } else if (a == "--no") {
      o.answer = Answer::kNo;
    } else if (a == "--lang") {
      static const char kLetters[] = "EKJC";
      if (!value(v) || v.size() != 1 || std::strchr(kLetters, v[0]) == nullptr) {
        exit = Usage("--lang takes E, K, J or C");
        return false;
      }
      o.app.regionCode = static_cast<uint8_t>(std::strchr(kLetters, v[0]) - kLetters);
    } else if (a == "--server") {
      if (!value(v) || v.size() != 1 || v[0] < '0' || v[0] > '2') {
        exit = Usage("--server takes 0, 1 or 2");
        return false;
      }
      o.app.serverChoice = static_cast<uint8_t>(v[0] - '0');
    } else if (a == "--simulate") {
      if (!value(o.app.simulate) || sim::ModelFromName(o.app.simulate) == 0) {
        exit = Usage("--simulate takes a model such as QL354");
        return false;
      }
    } else if (a == "--sim-dir") {
      if (!value(o.app.simDir)) {
        exit = Usage("--sim-dir takes a folder");
        return false;
      }
    } else if (a.rfind("--", 0) == 0) {
      exit = Usage(("unknown option " + a).c_str());
      return false;
    } else {
      words.push_back(a);
    }
  }
  static const char* kWithArgument[] = {"add", "remove", "voice", "manual-upgrade"};
  static const char* kPlain[] = {"detect", "connect", "update", "init", "firmware"};
  if (words.empty()) {
    exit = Usage("no command");
    return false;
  }
  o.command = words[0];
  bool known = false, takesArgument = false;
  for (const char* c : kWithArgument) known |= takesArgument |= o.command == c;
  for (const char* c : kPlain) known |= o.command == c;
  if (!known) {
    exit = Usage(("unknown command " + o.command).c_str());
    return false;
  }
  if (takesArgument != (words.size() == 2) || words.size() > 2) {
    exit = Usage(takesArgument ? ("'" + o.command + "' takes one argument").c_str()
                               : ("'" + o.command + "' takes no argument").c_str());
    return false;
  }
  if (takesArgument) o.argument = words[1];
  return true;
}

// "CODE[,CODE...]"; false when a part is not a number.
bool ParseCodes(const std::string& text, std::vector<uint32_t>& codes) {
  size_t at = 0;
  while (at <= text.size()) {
    const size_t comma = text.find(',', at);
    const std::string part = text.substr(at, comma == std::string::npos ? std::string::npos
                                                                        : comma - at);
    if (part.empty() || part.size() > 10 || part.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    codes.push_back(static_cast<uint32_t>(std::strtoul(part.c_str(), nullptr, 10)));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return !codes.empty();
}

// The read's counters and the device list, in the list's order.
void PrintDeviceList(device::App& app) {
  const core::DeviceCounters& c = app.state.lastCounters;
  std::printf("NC=%ld NV=%ld NT=%ld NU=%ld NR=%ld NX=%ld\n", static_cast<long>(c.NC),
              static_cast<long>(c.NV), static_cast<long>(c.NT), static_cast<long>(c.NU),
              static_cast<long>(c.NR), static_cast<long>(c.NX));
  const coursedb::CourseDatabase& db = app.db;
  for (int32_t p = 0; p < db.clubCount(); ++p) {
    const int32_t g = db.ClubOfPosition(p);
    if (g < 0) continue;
    const uint8_t s = db.STATE()[g];
    if (!(s & core::kOnDevice) || (s & core::kTest)) continue;
    std::printf("%lu\t%s\t%s\n", static_cast<unsigned long>(db.EntryCode(g)),
                std::string(db.DisplayName(p, app.state.regionCode)).c_str(),
                (s & core::kDeviceOlder) ? "older" : "current");
  }
}

int Finish(device::App& app, TerminalUi& ui, const device::CommandResult& r, bool listed) {
  switch (r.outcome) {
    case device::CommandOutcome::kRefused:
      std::printf("result=%d\n", r.message);
      return kExitRefused;
    case device::CommandOutcome::kDeclined:
      std::printf("result=0\n");
      return kExitRefused;
    case device::CommandOutcome::kBusy:
      std::printf("result=-1\n");
      return kExitFailed;
    case device::CommandOutcome::kRan:
      break;
  }
  if (listed && app.state.deviceRead) PrintDeviceList(app);
  const int result = app.state.operationResult;
  std::printf("result=%d\n", result);
  if (result == 0) return kExitOk;
  return ui.Declined() ? kExitRefused : kExitFailed;
}

// Ticks the clubs of `codes` the way the user ticks them in a list.
// False (reported) when a code names no club of the catalogue.
bool Pick(device::App& app, const std::vector<uint32_t>& codes, uint8_t shown, uint8_t pick) {
  coursedb::CourseDatabase& db = app.db;
  for (uint32_t code : codes) {
    const int32_t g = coursedb::ClubOfCode(db, code);
    if (g < 0) {
      std::fprintf(stderr, "qlm-device: no club %lu in the catalogue\n",
                   static_cast<unsigned long>(code));
      return false;
    }
    uint8_t& s = db.STATE()[g];
    // Only what the list shows can be ticked; test clubs are never listed.
    if ((s & core::kTest) || (shown != 0 && !(s & shown))) {
      std::fprintf(stderr, "qlm-device: club %lu is not in that list\n",
                   static_cast<unsigned long>(code));
      continue;
    }
    s |= pick;
  }
  return true;
}

// CHANGE with the language chosen on the command line, as the voice-language
// window would let the user choose it.
int VoiceLanguage(device::App& app, TerminalUi& ui, TerminalHost& host, const std::string& code) {
  const int index = device::VoiceLanguageIndex(code);
  if (index < 0) return Usage("voice takes a two-letter language code such as EN or FR");
  device::CommandResult gate = device::GateCommand(app.devices, host);
  if (gate.outcome != device::CommandOutcome::kRan) return Finish(app, ui, gate, false);
  const int32_t model = app.state.deviceInfo.model;
  if (!device::SupportsVoiceLanguage(model)) {
    return Finish(app, ui, device::ChangeCommand(app.devices, host, index), false);
  }
  std::vector<device::OfferedVoiceLanguage> offered;
  const device::VoiceListResult list =
      device::OfferedVoiceLanguages(app.server.registry, app.server.voiceNames, model, offered);
  if (list != device::VoiceListResult::kOk) {
    ui.ShowMessage(list == device::VoiceListResult::kModelError ? "QUORVEL MODEL ERROR!"
                                                                 : "VOICE DATA LIST ERROR!",
                   core::kStyleWarning);
    std::printf("result=0\n");
    return kExitRefused;
  }
  const device::OfferedVoiceLanguage* chosen = nullptr;
  for (const auto& language : offered) {
    if (language.index == index) chosen = &language;
  }
  if (chosen == nullptr) {
    ui.ShowWarning("voice language " + code + " is not offered for " + device::ModelName(model));
    std::printf("result=0\n");
    return kExitRefused;
  }
  bool failed = false;
  const std::string name = core::CStr_UTF8(app.log, chosen->name, 1024, failed);
  const std::string question = core::FormatMessage(app.texts.Msg(29), {name});
  if (ui.ShowMessage(question, core::kStyleYesNo) != core::kResultYes) {
    std::printf("result=0\n");
    return kExitRefused;
  }
  host.detectionPrinted = true;
  return Finish(app, ui, device::ChangeCommand(app.devices, host, index), false);
}

int ManualUpgrade(device::App& app, TerminalUi& ui, const std::string& name) {
  int32_t model = sim::ModelFromName(name);
  if (model == 0) return Usage("manual-upgrade takes a model such as QL204");
  const std::string question =
      "Please make sure that " + device::ModelName(model) + " is connected. Continue?";
  if (ui.ShowMessage(question, core::kStyleOkCancel) != core::kResultOk) {
    std::printf("result=0\n");
    return kExitRefused;
  }
  // The QL604 link resets the drive with the firmware made for its reset.
  if (model == 604) model = 624;
  app.state.busy = true;
  const int result = device::ManualUpgrade(app.devices, ui, model);
  app.state.busy = false;
  std::printf("result=%d\n", result);
  return result == 0 ? kExitOk : kExitFailed;
}

int Run(const Options& o) {
  device::App app(o.app);
  // Every write to a device is remembered until it ends, and stop signals
  // during it are answered rather than obeyed at once.
  device::InterruptedWrites interrupted(core::UserStateFolder());
  StopGuard guard(interrupted, o.app.regionCode);
  app.devices.transferWatch = &guard;
  HoldSimulatedTransfer(app);
  TerminalUi ui(o.answer);
  if (!app.texts.LoadTexts(app.state, app.system(), ui)) return kExitStartup;
  TerminalStartup startup(app, ui);
  const device::StartupResult started = device::RunStartup(app, startup);
  if (!started.Ready()) return kExitStartup;

  TerminalHost host(app, ui);
  device::DeviceContext& dc = app.devices;
  const std::string& c = o.command;
  if (c == "detect") return Finish(app, ui, device::GateCommand(dc, host), false);
  if (c == "init") return Finish(app, ui, device::UpdateCommand(dc, host, true), true);
  if (c == "firmware") {
    ui.AnswerNextYes();
    return Finish(app, ui, device::ConnectCommand(dc, host, true), false);
  }
  if (c == "voice") return VoiceLanguage(app, ui, host, o.argument);
  if (c == "manual-upgrade") return ManualUpgrade(app, ui, o.argument);

  std::vector<uint32_t> codes;
  if ((c == "add" || c == "remove") && !ParseCodes(o.argument, codes)) {
    return Usage("club codes are numbers separated by commas");
  }
  if ((c == "add" || c == "remove") && !Pick(app, codes, 0, 0)) return kExitUsage;

  device::CommandResult connected = device::ConnectCommand(dc, host, false);
  if (c == "connect" || connected.outcome != device::CommandOutcome::kRan) {
    return Finish(app, ui, connected, connected.outcome == device::CommandOutcome::kRan);
  }
  if (app.state.operationResult != 0) return Finish(app, ui, connected, true);
  device::ShowAllClubs(app.db);
  if (c == "add") {
    Pick(app, codes, core::kShownInCatalogue, core::kPickedInCatalogue);
    return Finish(app, ui, device::AddCommand(dc, host), true);
  }
  if (c == "remove") {
    Pick(app, codes, core::kShownInDevice, core::kPickedInDevice);
    return Finish(app, ui, device::RemoveCommand(dc, host), true);
  }
  return Finish(app, ui, device::UpdateCommand(dc, host, false), true);
}

}  // namespace
}  // namespace qlm::tools

int main(int argc, char** argv) {
  qlm::tools::Options options;
  int exit = 0;
  // Whole lines reach a pipe as they are printed: a second stop signal ends
  // the program without flushing anything.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!qlm::tools::ParseOptions(argc, argv, options, exit)) return exit;
  return qlm::tools::Run(options);
}
