/*
 * Sets the manager's region code and server choice from characters of the program's file name, and
 * builds the run identifier from clock fields.
 */
#include "core/AppState.h"

#include "core/FileHelpers.h"
#include "core/Log.h"

namespace qlm::core {

void ChooseRegionAndServer(const std::string& programPath, AppState& state) {
  // Defaults go first, so an early return or an unmatched character leaves region 1 and server 1.
  state.regionCode = 1;
  state.serverChoice = 1;
  // Only the name counts: "/opt/qlm/QLME1_manager" is an English manager.
  const std::string programFileName = FileNameOf(programPath);
  if (programFileName.size() <= 5) return;
  switch (programFileName[3]) {
    case 'C': state.regionCode = 3; break;
    case 'E': state.regionCode = 0; break;
    case 'J': state.regionCode = 2; break;
    case 'K': state.regionCode = 1; break;
    default: break;
  }
  switch (programFileName[4]) {
    case '0': state.serverChoice = 0; break;
    case '1': state.serverChoice = 1; break;
    case '2': state.serverChoice = 2; break;
    default: break;
  }
}

std::string MakeRunId(int year, int month, int day, int hour, int minute, int second,
                      uint32_t ticks) {
  // Ticks of 1234 give 34; with in-range fields every part is two digits and the id has 15
  // characters.
  return Format("R%02d%02d%02d%02d%02d%02d%02d", year % 100, month, day, hour, minute, second,
                static_cast<int>(ticks % 100));
}

}  // namespace qlm::core
