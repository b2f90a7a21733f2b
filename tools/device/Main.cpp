// qlm-device: the main window's device commands from a terminal, for service
// benches and scripts. Every command runs the same checks, confirmations and
// operations as the window; output lines and exit statuses are an interface
// (see the README).

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/CourseTypes.h"
#include "core/FileHelpers.h"
#include "core/Text.h"
#include "coursedb/UpdateState.h"
#include "device/App.h"
#include "device/Commands.h"
#include "device/Firmware.h"
#include "device/InterruptedWrites.h"
#include "device/ModelTable.h"
#include "device/Operations.h"
#include "device/Startup.h"
#include "device/VoiceLanguages.h"
#include "sim/SimulatedDevice.h"
#include "tools/device/ProgramTexts.h"
#include "tools/device/StopGuard.h"
#include "tools/device/TerminalUi.h"
#include "tools/lib/FieldText.h"

namespace qlm::tools {
namespace {

enum Exit : int {
  kExitOk = 0,
  kExitRefused = 1,
  kExitFailed = 2,
  kExitStartup = 3,
  kExitUsage = 64
};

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
    "  watch                   print a line for each device of ours plugged in or\n"
    "                          pulled out, until interrupted\n"
    "\n"
    "Options:\n"
    "  --lang E|K|J|C          interface language (default: from LC_ALL, LC_MESSAGES\n"
    "                          or LANG, as the qlmanager launcher chooses it)\n"
    "  --server 0|1|2          test, primary or secondary server (default 1)\n"
    "  --simulate QLnnn        a simulated device of that model (also QLM_SIMULATE)\n"
    "  --sim-dir DIR           where the simulated device keeps its state (also QLM_SIM_DIR)\n"
    "  --yes, --no             answer every question; without either, ask on the terminal\n"
    "                          (No, said so, when standard input is not a terminal)\n"
    "  --no-reports            send no usage reports and leave the device's log on\n"
    "                          the device (also send-reports = no in\n"
    "                          ~/.config/qlmanager/qlmanager.conf)\n"
    "  --help                  this text\n"
    "\n"
    "Environment: QLM_SERVER_PRIMARY, QLM_SERVER_SECONDARY, QLM_SERVER_TEST (server\n"
    "bases), QLM_SIMULATE, QLM_SIM_DIR, QLM_SIM_CLOCK=virtual (simulated waits take\n"
    "no time), QLM_LOG_FILE (diagnostics log); the others in man qlm-device.\n"
    "\n"
    "Club codes are numbers up to 4294967295; add and remove refuse the whole command\n"
    "when a code is not in the catalogue list or the device list.\n"
    "\n"
    "Exit status: 0 success, 1 refused or declined, 2 the operation failed (or its\n"
    "lines could not be written to standard output), 3 start-up failed, 64 usage error.\n";

// The problem, once, then the summary of the usage.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "qlm-device: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

struct Options {
  device::AppOptions app;
  Answer answer = Answer::kAsk;
  std::string command;
  std::string argument;
  // What the argument names, checked before anything goes online.
  std::vector<uint32_t> codes;  // add, remove
  int32_t upgradeModel = 0;     // manual-upgrade
  int voiceIndex = -1;          // voice
};

// The language of the program's lines: --lang when it names one, else the
// locale's, as the manager's launcher chooses it. Known before the command
// line is checked, so that its errors are in that language too.
int InterfaceLanguage(int argc, char** argv) {
  static const char kLetters[] = "EKJC";
  int language = LanguageOfLocale();
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string v = argv[i + 1];
    if (std::string(argv[i]) == "--lang" && v.size() == 1 &&
        std::strchr(kLetters, v[0]) != nullptr) {
      language = static_cast<int>(std::strchr(kLetters, v[0]) - kLetters);
    }
  }
  return language;
}

// A model of the model table; `device` asks for one that can be plugged in
// (QL624 is only ever a firmware).
bool IsModel(const std::string& name, bool device, int32_t& model) {
  if (device) return (model = device::SimulatableModel(name)) != 0;
  model = sim::ModelFromName(name);
  return model != 0 && device::IsListedModel(model);
}

// "CODE[,CODE...]", each code a decimal number of 32 bits. Empty when the
// list is sound, else the line that says what is wrong with it.
std::string ParseCodes(int language, const std::string& command, const std::string& text,
                       std::vector<uint32_t>& codes) {
  size_t at = 0;
  for (;;) {
    const size_t comma = text.find(',', at);
    const std::string part =
        text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (part.empty()) return Say(language, Line::kMissingCode, {command, text});
    if (part.find_first_not_of("0123456789") != std::string::npos) {
      return Say(language, Line::kBadCodeList, {command, text, part});
    }
    uint64_t value = 0;
    for (char digit : part) {
      value = value * 10 + static_cast<uint64_t>(digit - '0');
      // Past 32 bits the code would wrap into another club's.
      if (value > UINT32_MAX) return Say(language, Line::kCodeTooLarge, {command, text, part});
    }
    codes.push_back(static_cast<uint32_t>(value));
    if (comma == std::string::npos) return {};
    at = comma + 1;
  }
}

// The whole command line, before anything is loaded: false on a usage error
// (reported, with `exit` set) or after --help.
bool ParseOptions(int argc, char** argv, Options& o, int& exit) {
  const int language = InterfaceLanguage(argc, argv);
  auto usage = [&](Line line, std::initializer_list<core::MessageArg> args) {
    exit = Usage(Say(language, line, args));
    return false;
  };
  o.app.regionCode = static_cast<uint8_t>(language);
  o.app.serverChoice = 1;
  o.app.ReadEnvironment();
  bool simulateGiven = false;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    const std::string v = hasValue ? argv[i + 1] : "";
    auto needsValue = [&] {
      if (hasValue) ++i;
      return hasValue;
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      exit = kExitOk;
      return false;
    } else if (a == "--yes") {
      o.answer = Answer::kYes;
    } else if (a == "--no") {
      o.answer = Answer::kNo;
    } else if (a == "--no-reports") {
      o.app.sendReports = false;
    } else if (a == "--lang") {
      static const char kLetters[] = "EKJC";
      if (!needsValue()) return usage(Line::kMissingValue, {a});
      if (v.size() != 1 || std::strchr(kLetters, v[0]) == nullptr) {
        return usage(Line::kBadLanguage, {v});
      }
    } else if (a == "--server") {
      if (!needsValue()) return usage(Line::kMissingValue, {a});
      if (v.size() != 1 || v[0] < '0' || v[0] > '2') return usage(Line::kBadServer, {v});
      o.app.serverChoice = static_cast<uint8_t>(v[0] - '0');
    } else if (a == "--simulate") {
      if (!needsValue()) return usage(Line::kMissingValue, {a});
      int32_t model = 0;
      if (!IsModel(v, true, model)) return usage(Line::kUnknownModel, {a + " " + v});
      o.app.simulate = v;
      simulateGiven = true;
    } else if (a == "--sim-dir") {
      if (!needsValue()) return usage(Line::kMissingValue, {a});
      o.app.simDir = v;
    } else if (a.size() > 1 && a[0] == '-' && (a[1] < '0' || a[1] > '9')) {
      // "-y" is a mistyped option, not a command: it is named as one. A
      // signed club code ("-5") is left to the check of the codes.
      return usage(Line::kUnknownOption, {a});
    } else {
      words.push_back(a);
    }
  }
  int32_t simulated = 0;
  if (!simulateGiven && !o.app.simulate.empty() && !IsModel(o.app.simulate, true, simulated)) {
    return usage(Line::kUnknownModel, {"QLM_SIMULATE=" + o.app.simulate});
  }
  static const char* kWithArgument[] = {"add", "remove", "voice", "manual-upgrade"};
  static const char* kPlain[] = {"detect", "connect", "update", "init", "firmware", "watch"};
  if (words.empty()) return usage(Line::kNoCommand, {});
  o.command = words[0];
  bool known = false, takesArgument = false;
  for (const char* c : kWithArgument) known |= takesArgument |= o.command == c;
  for (const char* c : kPlain) known |= o.command == c;
  if (!known) return usage(Line::kUnknownCommand, {o.command});
  if (takesArgument && words.size() < 2) return usage(Line::kTakesOneArgument, {o.command});
  if (words.size() > (takesArgument ? 2u : 1u)) {
    return usage(Line::kTakesNoArgument, {takesArgument ? o.command + " " + words[1] : o.command,
                                          words[takesArgument ? 2 : 1]});
  }
  if (!takesArgument) return true;
  o.argument = words[1];
  if (o.command == "add" || o.command == "remove") {
    const std::string problem = ParseCodes(language, o.command, o.argument, o.codes);
    if (!problem.empty()) {
      exit = Usage(problem);
      return false;
    }
  } else if (o.command == "manual-upgrade") {
    if (!IsModel(o.argument, false, o.upgradeModel)) {
      return usage(Line::kUnknownModel, {o.command + " " + o.argument});
    }
  } else if (o.command == "voice") {
    o.voiceIndex = device::VoiceLanguageIndex(o.argument);
    if (o.voiceIndex < 0) return usage(Line::kBadVoiceCode, {o.argument});
  }
  return true;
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
                FieldText(db.DisplayName(p, app.state.regionCode)).c_str(),
                (s & core::kDeviceOlder) ? "older" : "current");
  }
}

int Finish(device::App& app, TerminalUi& ui, const device::CommandResult& r, bool listed) {
  ui.EndProgressLine();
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

// Whether every club of `codes` is in the list it is picked from: before
// the device is read (`list` 0), the catalogue's clubs users see; afterwards
// the catalogue list (`kShownInCatalogue`) or the device list
// (`kShownInDevice`). Each club that is not is named once.
bool PicksInList(device::App& app, TerminalUi& ui, const std::vector<uint32_t>& codes,
                 uint8_t list) {
  const coursedb::CourseDatabase& db = app.db;
  bool all = true;
  for (uint32_t code : codes) {
    const int32_t g = coursedb::ClubOfCode(db, code);
    const uint8_t s = g < 0 ? 0 : db.STATE()[g];
    Line problem = Line::kCount;
    // Test clubs are written to every device but never listed for the user.
    if (g < 0 || (s & core::kTest)) {
      problem = Line::kNotInCatalogue;
    } else if (list == core::kShownInDevice && !(s & list)) {
      problem = Line::kNotOnDevice;
    } else if (list == core::kShownInCatalogue && !(s & list)) {
      problem = Line::kAlreadyOnDevice;
    }
    if (problem == Line::kCount) continue;
    ui.Error(Say(ui.Language(), problem, {static_cast<unsigned long>(code)}));
    all = false;
  }
  return all;
}

// A pick that is not in its list refuses the whole command: writing the
// rest would leave the device with a set the user never asked for.
int RefusePicks(device::App& app, TerminalUi& ui, bool listed) {
  ui.Error(Say(ui.Language(), Line::kNothingWritten));
  if (listed && app.state.deviceRead) PrintDeviceList(app);
  std::printf("result=0\n");
  return kExitRefused;
}

// Ticks the clubs of `codes` the way the user ticks them in a list; each is
// in that list (PicksInList).
void Pick(device::App& app, const std::vector<uint32_t>& codes, uint8_t pick) {
  coursedb::CourseDatabase& db = app.db;
  for (uint32_t code : codes) db.STATE()[coursedb::ClubOfCode(db, code)] |= pick;
}

// CHANGE with the language chosen on the command line, as the voice-language
// window would let the user choose it.
int VoiceLanguage(device::App& app, TerminalUi& ui, TerminalHost& host, const std::string& code,
                  int index) {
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
    ui.ShowWarning(Say(ui.Language(), Line::kVoiceNotOffered, {code, device::ModelName(model)}));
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

int ManualUpgrade(device::App& app, TerminalUi& ui, int32_t model) {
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
  if (result == device::kManualDeviceInUse) return kExitRefused;
  return result == 0 ? kExitOk : kExitFailed;
}

volatile sig_atomic_t watchStopped = 0;

void StopWatching(int) {
  watchStopped = 1;
}

// One line per arrival and removal of a device of ours, as the system
// announces them, until SIGINT or SIGTERM; nothing is sent to any device
// and nothing goes online. The devices already plugged in are listed first
// as "present" lines.
int Watch(device::App& app, int language) {
  struct sigaction action {};
  action.sa_handler = StopWatching;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: the wait for the next event ends at the signal.
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::vector<device::KnownDevice> present;
  if (!app.watch.Start(&present)) {
    std::fprintf(stderr, "qlm-device: %s\n", Say(language, Line::kNoDeviceEvents).c_str());
    return kExitFailed;
  }
  for (const device::KnownDevice& d : present) {
    std::string line = device::WatchLine({true, d});
    line.replace(0, 7, "present");
    std::printf("%s\n", line.c_str());
  }
  std::printf("watching\n");
  while (watchStopped == 0) {
    device::KnownDeviceEvent event;
    if (app.watch.Next(event, 500)) std::printf("%s\n", device::WatchLine(event).c_str());
  }
  return kExitOk;
}

int Run(const Options& o) {
  if (o.command == "watch") {
    // Only the system's devices come and go: a simulated one never does.
    device::AppOptions options = o.app;
    options.simulate.clear();
    device::App app(options);
    return Watch(app, o.app.regionCode);
  }
  device::App app(o.app);
  // Every write to a device is remembered until it ends, and stop signals
  // during it are answered rather than obeyed at once.
  device::InterruptedWrites interrupted(core::UserStateFolder());
  StopGuard guard(interrupted, o.app.regionCode);
  app.devices.transferWatch = &guard;
  HoldSimulatedTransfer(app);
  TerminalUi ui(o.answer, o.app.regionCode);
  if (!app.texts.LoadTexts(app.state, app.system(), ui)) return kExitStartup;
  TerminalStartup startup(app, ui);
  const device::StartupResult started = device::RunStartup(app, startup);
  if (!started.Ready()) return kExitStartup;

  TerminalHost host(app, ui);
  // One run is one use of the device: a command that connects first and then
  // writes keeps the device locked in between.
  const device::DeviceSession session(app.deviceLocks);
  device::DeviceContext& dc = app.devices;
  const std::string& c = o.command;
  if (c == "detect") return Finish(app, ui, device::GateCommand(dc, host), false);
  if (c == "init") return Finish(app, ui, device::UpdateCommand(dc, host, true), true);
  if (c == "firmware") {
    ui.AnswerNextYes();
    return Finish(app, ui, device::ConnectCommand(dc, host, true), false);
  }
  if (c == "voice") return VoiceLanguage(app, ui, host, o.argument, o.voiceIndex);
  if (c == "manual-upgrade") return ManualUpgrade(app, ui, o.upgradeModel);

  // A club the catalogue does not list is refused before the device is
  // touched; whether it is in the list it is picked from shows once the
  // device is read.
  const bool picks = c == "add" || c == "remove";
  if (picks && !PicksInList(app, ui, o.codes, 0)) return RefusePicks(app, ui, false);

  device::CommandResult connected = device::ConnectCommand(dc, host, false);
  if (c == "connect" || connected.outcome != device::CommandOutcome::kRan) {
    return Finish(app, ui, connected, connected.outcome == device::CommandOutcome::kRan);
  }
  if (app.state.operationResult != 0) return Finish(app, ui, connected, true);
  device::ShowAllClubs(app.db);
  if (picks) {
    const bool add = c == "add";
    if (!PicksInList(app, ui, o.codes, add ? core::kShownInCatalogue : core::kShownInDevice)) {
      return RefusePicks(app, ui, true);
    }
    Pick(app, o.codes, add ? core::kPickedInCatalogue : core::kPickedInDevice);
    return Finish(app, ui, add ? device::AddCommand(dc, host) : device::RemoveCommand(dc, host),
                  true);
  }
  return Finish(app, ui, device::UpdateCommand(dc, host, false), true);
}

// A line that did not reach standard output (a full disk behind a
// redirection, an interrupted write) is lost for good: a script reading the
// device list or the result line would take what is left for all of it. So
// a run whose lines were not all written does not end as a success.
int OutputWritten(int exit, int language) {
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return exit;
  std::fprintf(stderr, "qlm-device: %s\n", Say(language, Line::kOutputLost).c_str());
  return exit == kExitOk ? kExitFailed : exit;
}

}  // namespace
}  // namespace qlm::tools

int main(int argc, char** argv) {
  qlm::tools::Options options;
  int exit = 0;
  // Whole lines reach a pipe as they are printed: a second stop signal ends
  // the program without flushing anything.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (!qlm::tools::ParseOptions(argc, argv, options, exit)) {
    return qlm::tools::OutputWritten(exit, options.app.regionCode);
  }
  const int ran = qlm::tools::Run(options);
  return qlm::tools::OutputWritten(ran, options.app.regionCode);
}
