/*
 * Gives the simulated drive device course data built from the loaded catalogue, and records at the
 * end of a run what it holds. PrepareSimulatedDevice seeds a fresh device and maps its club codes
 * to catalogue positions. It builds an image with the catalogue's own builder by overwriting each
 * club's selected bit for a moment, then backdates the index records of clubs marked older.
 * SaveSimulatedDevice reads the stored image's index back through UpdateState and keeps the clubs
 * found there in the state file. Both borrow db.STATE() and put a saved copy back, so nothing else
 * may touch the club states while they run.
 */
#include "device/Simulation.h"

#include <cstdio>

#include "core/CourseTypes.h"
#include "core/Text.h"
#include "coursedb/DeviceImage.h"
#include "coursedb/DeviceRecords.h"
#include "coursedb/UpdateState.h"
#include "device/ModelTable.h"
#include "sim/SimulatedDevice.h"

namespace qlm::device {
namespace {

// Seed takes the first three non-test catalogue clubs in catalogue order; the one at index
// kOlderSeed, the second, is marked older.
constexpr size_t kSeededClubs = 3;
constexpr size_t kOlderSeed = 1;  // which of them is stored older
// The lowest YYMM that MakeClubOlder still lowers a record from; a record dated at or below it is
// left alone and reported as false.
constexpr uint16_t kFirstDate = 1101;

// Where an image's header keeps the course index address.
uint64_t IndexAddressAt(int format) {
  // Read as a 32-bit little-endian offset by both IndexBlock and MakeClubOlder; the count at that
  // offset is 16 bits, followed by the records.
  return format == 15 ? 12 : 8;
}

// Must match what DecodeRecord and EncodeRecord read and write for the same format, since
// MakeClubOlder steps through the records by this size and encodes in place.
size_t RecordSize(int format) {
  switch (format) {
    case 15:
      return coursedb::kClubRecord15Size;
    case 16:
      return coursedb::kClubRecord16Size;
    default:
      return coursedb::kClubRecordSize;
  }
}

coursedb::ClubRecord DecodeRecord(int format, const uint8_t* bytes) {
  if (format == 15) return coursedb::DecodeClubRecord15(bytes);
  if (format == 16) return coursedb::DecodeClubRecord16(bytes);
  return coursedb::DecodeClubRecord(bytes);
}

void EncodeRecord(int format, const coursedb::ClubRecord& r, uint8_t* out) {
  if (format == 15) {
    const auto b = coursedb::EncodeClubRecord15(r);
    std::copy(b.begin(), b.end(), out);
  } else if (format == 16) {
    const auto b = coursedb::EncodeClubRecord16(r);
    std::copy(b.begin(), b.end(), out);
  } else {
    const auto b = coursedb::EncodeClubRecord(r);
    std::copy(b.begin(), b.end(), out);
  }
}

// The course index of an image: its count and records; empty when the
// header names no index inside the image.
core::ByteSpan IndexBlock(const core::Bytes& image, int format) {
  uint32_t ca = 0;
  // An offset at or past the image's end yields an empty span, which SaveSimulatedDevice treats as
  // an unreadable image; the span kept includes the 2-byte count.
  if (!core::ReadU32LE(image, IndexAddressAt(format), ca) || ca >= image.size()) return {};
  return core::ByteSpan(image).subspan(ca);
}

// A catalogue club the device can list; test clubs go with every image.
int32_t ListableClubOfCode(const coursedb::CourseDatabase& db, uint32_t code) {
  const int32_t g = coursedb::ClubOfCode(db, code);
  return g >= 0 && !(db.STATE()[g] & core::kTest) ? g : -1;
}

// The device image of the clubs `clubs` (and every test club), or empty
// when the builder refuses.
core::Bytes BuildImage(App& app, int32_t model, const std::vector<int32_t>& clubs) {
  coursedb::CourseDatabase& db = app.db;
  // Copy of every club's state bits, restored at the end, so the selections the builder needs do
  // not outlive this call.
  const std::vector<uint8_t> saved(db.STATE().begin(), db.STATE().end());
  for (int32_t g = 0; g < db.clubCount(); ++g) {
    bool pick = (db.STATE()[g] & core::kTest) != 0;
    for (int32_t c : clubs) pick = pick || c == g;
    // Every club's kSelected bit is set or cleared, so any user selection is overridden until the
    // copy is restored.
    coursedb::SetClubStateBits(db, db.GC2RB()[g], core::kSelected, pick);
  }
  const int format = ImageFormatOfModel(model);
  const bool keepOffsets = KeepsImageOffsets(model);
  core::DatabaseSummary summary;
  core::Bytes image;
  // Format 25 images draw on the LINF source, which is loaded before sizing.
  if (format == 25) app.linfSource.LoadLINF();
  // A zero result means success here. The image is zero-filled to summary.EA and built from offset
  // 0; a nonzero MakeBDB result empties it, which the caller reads as refusal.
  if (!coursedb::SizeBDB(app.log, db, format, summary, keepOffsets, false, &app.linfSource)) {
    image.assign(summary.EA, 0);
    const coursedb::ImageSources sources{app.tables.get(), &app.linfSource};
    if (coursedb::MakeBDB(app.log, db, format, summary, keepOffsets, false, image, 0, sources)) {
      image.clear();
    } else {
      image.resize(summary.EA);
    }
  }
  std::copy(saved.begin(), saved.end(), db.STATE().begin());
  return image;
}

// What a new device holds: the server's latest firmware, English voice where
// the model takes voice data, an identity, a few clubs and a short log.
void Seed(App& app, sim::SimulatedDevice& device) {
  sim::SimulatedState& s = device.state;
  const int32_t model = device.model;
  const int32_t latest = core::LookupLatestFirmware(app.server.registry, model);
  // A result of zero or less means no firmware is known for the model; the device keeps what it
  // had.
  if (latest > 0) s.firmware = latest;
  s.voiceVersion = SupportsVoiceLanguage(model) ? 101 : 0;
  // Raw-disk models get 16 MB from model 504 up and 8 MB below it.
  if (LinkOfModel(model) == LinkKind::kRawDisk) s.memoryMB = model >= 504 ? 16 : 8;
  // For model 42 this gives "nrvVsim04200001".
  if (device.drives) s.identity = core::Format("nrvVsim%03d00001", static_cast<int>(model));
  s.clubs.clear();
  const coursedb::CourseDatabase& db = app.db;
  for (int32_t g = 0; g < db.clubCount() && s.clubs.size() < kSeededClubs; ++g) {
    if (db.STATE()[g] & core::kTest) continue;
    // The older flag is true only for the club pushed while one is already stored, the second.
    s.clubs.push_back({db.EntryCode(g), s.clubs.size() == kOlderSeed});
  }
  s.deviceLog.clear();
  if (HasDeviceLog(model)) {
    // Three records: types 1 to 3, battery 90, 80 then 70, each a quarter hour apart.
    for (int32_t i = 0; i < 3; ++i) {
      sim::SimulatedLogRecord r;
      r.type = 1 + i;
      r.date = 261201 + i;
      r.time = 83000 + 1500 * i;
      r.battery = 90 - 10 * i;
      r.latitude = 13399200 + 360 * i;
      r.longitude = 45385200 - 360 * i;
      r.values = {i, 18, 72, 4, 0, 0, 0, 0, 0, 0};
      s.deviceLog.push_back(r);
    }
  }
}

}  // namespace

bool MakeClubOlder(App& app, core::Bytes& image, int format, int32_t position) {
  uint32_t ca = 0, count = 0;
  if (!core::ReadU32LE(image, IndexAddressAt(format), ca) || !core::ReadU16LE(image, ca, count)) {
    return false;
  }
  const size_t size = RecordSize(format);
  for (uint32_t i = 0; i < count; ++i) {
    // Record i lies at ca + 2 + i * size; the first record out of bounds ends the search with
    // false.
    const uint64_t at = uint64_t{ca} + 2 + uint64_t{i} * size;
    if (!core::InBounds(image, at, size)) return false;
    coursedb::ClubRecord r = DecodeRecord(format, &image[at]);
    if (coursedb::MatchDeviceClub(app.log, app.db, r) != position) continue;
    if (r.YYMM <= kFirstDate) return false;
    // Steps back one month: 1203 becomes 1202, and 1201 becomes 1201 - 100 + 11 = 1112.
    r.YYMM = static_cast<uint16_t>(r.YYMM % 100 > 1 ? r.YYMM - 1 : r.YYMM - 100 + 11);
    EncodeRecord(format, r, &image[at]);
    // Only the first record that matches `position` is changed.
    return true;
  }
  return false;
}

void PrepareSimulatedDevice(App& app) {
  sim::SimulatedDevice* device = app.simulatedDrive();
  if (device == nullptr || device->model == 0 || !app.db.loaded()) return;
  // A fresh device is seeded and applied before its club list is read below.
  if (device->fresh) {
    Seed(app, *device);
    device->Apply();
  }
  // A device cut off in the middle of a write keeps what it had taken, as a
  // real one does; only a write puts whole course data on it again.
  if (device->interrupted || device->state.imageAsStored) {
    std::fprintf(stderr,
                 "simulated device: keeps the course data it holds (a write was cut off)\n");
    // Marked prepared so SaveSimulatedDevice still writes the state file.
    device->prepared = true;
    return;
  }
  std::vector<int32_t> clubs;
  std::vector<int32_t> older;
  for (const sim::SimulatedClub& club : device->state.clubs) {
    // Unknown codes and test clubs give -1; such clubs are dropped from the image.
    const int32_t g = ListableClubOfCode(app.db, club.code);
    if (g < 0) {
      std::fprintf(stderr, "simulated device: no club %lu in the catalogue; left out\n",
                   static_cast<unsigned long>(club.code));
      continue;
    }
    clubs.push_back(g);
    if (club.older) older.push_back(g);
  }
  const int format = ImageFormatOfModel(device->model);
  core::Bytes image = BuildImage(app, device->model, clubs);
  if (image.empty()) {
    std::fprintf(stderr,
                 "simulated device: the clubs do not make an image; the device keeps its own\n");
    // `prepared` stays false here, so SaveSimulatedDevice leaves the state file as it was.
    return;
  }
  for (int32_t g : older) {
    // MakeClubOlder matches index records against the club's record position, not its catalogue
    // index.
    if (!MakeClubOlder(app, image, format, app.db.GC2RB()[g])) {
      std::fprintf(stderr, "simulated device: club %lu cannot be made older\n",
                   static_cast<unsigned long>(app.db.EntryCode(g)));
    }
  }
  device->StoreImage(image);
  device->prepared = true;
}

void SaveSimulatedDevice(App& app) {
  sim::SimulatedDevice* device = app.simulatedDrive();
  if (device == nullptr || device->model == 0 || device->stateDir.empty()) return;
  // A run that never got the catalogue leaves a new device to the next run
  // and an existing state file as it was.
  if (!device->prepared) return;
  device->Capture();
  coursedb::CourseDatabase& db = app.db;
  const core::Bytes image = device->StoredImage();
  const core::ByteSpan block = IndexBlock(image, ImageFormatOfModel(device->model));
  const std::vector<uint8_t> saved(db.STATE().begin(), db.STATE().end());
  // Device bits are cleared on every club so that after UpdateState they describe only this image.
  for (uint8_t& s : db.STATE()) {
    s = static_cast<uint8_t>(s & ~(core::kOnDevice | core::kPickedInDevice | core::kDeviceOlder));
  }
  core::DeviceCounters counters;
  std::vector<sim::SimulatedClub> clubs;
  platform::NoMessagePump pump;  // the windows are gone by now
  const int read = block.empty()
                       ? coursedb::kUpdateStateUnreadable
                       : coursedb::UpdateState(app.log, app.clock(), pump, db,
                                               ImageFormatOfModel(device->model), block, counters);
  // Readable index: the club list is rebuilt from it, test clubs excluded. Empty image: no clubs.
  // Unreadable but non-empty: imageAsStored makes the next run keep the image instead of
  // rebuilding it.
  if (read == coursedb::kUpdateStateOk) {
    for (int32_t g = 0; g < db.clubCount(); ++g) {
      const uint8_t s = db.STATE()[g];
      if ((s & core::kOnDevice) && !(s & core::kTest)) {
        clubs.push_back({db.EntryCode(g), (s & core::kDeviceOlder) != 0});
      }
    }
    device->state.clubs = std::move(clubs);
    device->state.imageAsStored = false;
  } else if (image.empty()) {
    device->state.clubs.clear();
    device->state.imageAsStored = false;
  } else {
    device->state.imageAsStored = true;
  }
  std::copy(saved.begin(), saved.end(), db.STATE().begin());
  // SaveState is not tried when SaveMemory fails; one message covers either failure.
  if (!device->SaveMemory() || !device->SaveState()) {
    std::fprintf(stderr, "simulated device: cannot write its state in %s\n",
                 device->stateDir.c_str());
  }
}

}  // namespace qlm::device
