#pragma once

#include <cstdint>
#include <vector>

#include "core/Bytes.h"
#include "device/App.h"

namespace qlm::device {

// The simulated device of a run (QLM_SIMULATE) is given the clubs its state
// names once the catalogue is loaded: the image is built by the manager's own
// builder in the model's format, and clubs stored "older" get an index
// record dated a month before the catalogue's. A device without a state file
// is seeded first: the server's latest firmware, an identity (drive and
// raw-disk models), a few catalogue clubs, one of them older, and a short
// log where the model keeps one. Does nothing without a simulated device.
// Builds the image with the catalogue's club states and puts them back, so
// it runs only while nothing else uses them (before the lists show them).
void PrepareSimulatedDevice(App& app);

// Writes the simulated device's state file: what it reports now, and the
// clubs its stored image holds, matched against the catalogue.
void SaveSimulatedDevice(App& app);

// Lowers the date of the index record that stands for catalogue club
// `position` in an image of `format`; false when no record matches or the
// date cannot go lower.
bool MakeClubOlder(App& app, core::Bytes& image, int format, int32_t position);

}  // namespace qlm::device
