#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/Transfer.h"

// A write to a device that never ended: the program was stopped, the device
// was pulled, the session ended. It is written down before the first byte
// goes and taken away once the device took the last one, so whatever ends
// the program in between (even a kill or a power cut) leaves it behind, and
// the next run that finds the device can tell the user what to do.
namespace qlm::device {

// The records live in "interrupted" under the user's state folder, one file
// per device model ("QL354"): a line "firmware" while a firmware upgrade is
// unfinished, "voice" while a voice data write is, "language" while a
// write of the language texts is, and a line "courses" followed by the code
// of each club of an unfinished course write. The kinds are kept apart
// because none of them repairs what another left half done.
class InterruptedWrites final : public TransferWatch {
 public:
  // `stateFolder`: the program's state folder; empty keeps no records.
  explicit InterruptedWrites(std::string stateFolder);

  // The unfinished write of `model`, if one is remembered: the one that
  // matters most when there are several. The language texts come back as
  // course data, since a course write is what writes them again.
  std::optional<TransferKind> Find(int32_t model) const;

  void TransferStarts(TransferKind kind, int32_t model,
                      const std::vector<uint32_t>& clubs) override;
  void TransferEnds(bool whole) override;
  std::vector<uint32_t> UnfinishedClubs(int32_t model) const override;
  std::optional<TransferKind> UnfinishedNotice(int32_t model) override;

  // The transfer running now (the innermost), if any.
  std::optional<TransferKind> running() const {
    if (running_.empty()) return std::nullopt;
    return running_.back().kind;
  }

 private:
  // What is unfinished on one device.
  struct Unfinished {
    bool firmware = false;
    bool courses = false;
    bool voice = false;
    bool language = false;
    std::vector<uint32_t> clubs;
    bool Any() const { return firmware || courses || voice || language; }
    bool& Of(TransferKind kind) {
      switch (kind) {
        case TransferKind::kFirmware:
          return firmware;
        case TransferKind::kVoiceData:
          return voice;
        case TransferKind::kLanguageBlock:
          return language;
        case TransferKind::kCourseData:
          break;
      }
      return courses;
    }
  };
  struct Running {
    TransferKind kind;
    int32_t model;
  };
  std::string PathOf(int32_t model) const;
  std::optional<Unfinished> Read(int32_t model) const;
  void Write(int32_t model, const Unfinished& unfinished) const;
  std::string folder_;
  std::vector<Running> running_;  // outermost first
  std::set<int32_t> noticed_;
};

// A front end's watch over the record of unfinished writes: it answers
// the record's questions, and the front end passes each transfer's start
// and end on to `record_` around what it does itself.
class RecordedWatch : public TransferWatch {
 public:
  explicit RecordedWatch(InterruptedWrites& record) : record_(record) {}
  std::vector<uint32_t> UnfinishedClubs(int32_t model) const override {
    return record_.UnfinishedClubs(model);
  }
  std::optional<TransferKind> UnfinishedNotice(int32_t model) override {
    return record_.UnfinishedNotice(model);
  }

 protected:
  InterruptedWrites& record_;
};

// Our own lines about an interrupted write, in the interface language
// (region code 0..3; English for any other).
enum class InterruptText {
  kBeingWritten,        // the first stop signal during a transfer
  kStoppedCourseData,   // the last line when stopped during a course write
  kStoppedFirmware,     // the last line when stopped during a firmware upgrade
  kWasCourseData,       // the next run: the last course write did not end
  kWasFirmware,         // the next run: the last firmware upgrade did not end
  kWindowBeingWritten,  // the manager, asked to end during a transfer
  kStoppedVoiceData,    // the last line when stopped during a voice data write
  kWasVoiceData,        // the next run: the last voice data write did not end
  kStoppedAfterWrite,   // the last line when a stop asked for during a transfer waited for it
};
const char* InterruptMessage(InterruptText text, int regionCode);

}  // namespace qlm::device
