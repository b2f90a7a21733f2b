#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/CourseTypes.h"
#include "core/DeviceInfo.h"

namespace qlm::core {

// The plain values and flags of the running manager. The objects of higher
// layers (course database, server and language information, links) are owned
// by the composition root, not here. Flags that one thread writes and another
// polls are atomic.
struct AppState {
  uint8_t regionCode = 1;    // 0 English, 1 Korean, 2 Japanese, 3 Chinese
  uint8_t serverChoice = 1;  // 0 test, 1 primary, 2 secondary server base
  std::string runId;         // "R" + 14 digits
  std::atomic<bool> busy{false};
  std::atomic<bool> startupDone{false};
  std::atomic<bool> startupTimerArmed{false};
  std::atomic<bool> disconnectWatchArmed{false};
  std::atomic<bool> reconnectRequired{false};
  std::atomic<bool> waitShown{false};
  std::atomic<bool> waitKeepOpen{false};
  uint8_t languageIndex = 255;  // loaded text tables; 255 while none
  bool writtenThisRun = false;
  CurrentDevice deviceInfo;
  std::string deviceErrorText;
  // The user lets usage reports and device-log uploads go to the server.
  // Set once before any thread starts.
  bool sendReports = true;
  // The server could not be reached at start-up and the user chose the
  // copies kept on this computer: the date they were kept ("YYYY-MM-DD").
  // Empty while working with the server. Written by the start-up before
  // it hands the catalogue to the window.
  std::string offlineSince;

  // What the last operation came to, for front ends that report it: its
  // result code (0 success) and the counters of the last device read.
  int operationResult = 0;
  bool deviceRead = false;  // the operation read the device's index
  DeviceCounters lastCounters;

  // The device-log step: started at most once per run; the worker sets the
  // count before it clears the running flag, and the identity it used.
  std::atomic<bool> deviceLogStarted{false};
  std::atomic<bool> deviceLogRunning{false};
  std::atomic<long> deviceLogCount{0};
  std::string currentDeviceId;

  // The device the lists were last filled from, so that a write never uses a
  // set read from another device. Model 0: the lists describe no device.
  CurrentDevice listedDevice;
  std::string listedIdentity;
};

// Reads the interface language and the server from the program's file name
// (the last part of `programPath`, as argv[0] gives it): when the name has
// more than 5 characters, its fourth character selects the region ('E' 0,
// 'K' 1, 'J' 2, 'C' 3) and its fifth the server ('0', '1', '2'); anything
// else keeps Korean and the primary server.
void ChooseRegionAndServer(const std::string& programPath, AppState& state);

// "R" + year % 100, month, day, hour, minute, second, ticks % 100, two digits
// each.
std::string MakeRunId(int year, int month, int day, int hour, int minute, int second,
                      uint32_t ticks);

}  // namespace qlm::core
