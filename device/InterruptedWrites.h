#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "device/Transfer.h"

// A write to a device that never ended: the program was stopped, the device
// was pulled, the session ended. It is written down before the first byte
// goes and taken away once the device took the last one, so whatever ends
// the program in between (even a kill or a power cut) leaves it behind, and
// the next run that finds the device can tell the user what to do.
namespace qlm::device {

// The records live in "interrupted" under the user's state folder, one file
// per device model ("QL354"): a line "firmware" while a firmware upgrade is
// unfinished, and a line "courses" followed by the code of each club of an
// unfinished course write. The two are kept apart because neither kind of
// write repairs what the other left half done.
class InterruptedWrites final : public TransferWatch {
 public:
  // `stateFolder`: the program's state folder; empty keeps no records.
  explicit InterruptedWrites(std::string stateFolder);

  // The unfinished write of `model`, if one is remembered.
  std::optional<TransferKind> Find(int32_t model) const;

  void TransferStarts(TransferKind kind, int32_t model,
                      const std::vector<uint32_t>& clubs) override;
  void TransferEnds(bool whole) override;
  std::vector<uint32_t> UnfinishedClubs(int32_t model) const override;
  std::optional<TransferKind> UnfinishedNotice(int32_t model) override;

  // The transfer running now, if any.
  std::optional<TransferKind> running() const { return running_; }

 private:
  // What is unfinished on one device.
  struct Unfinished {
    bool firmware = false;
    bool courses = false;
    std::vector<uint32_t> clubs;
  };
  std::string PathOf(int32_t model) const;
  std::optional<Unfinished> Read(int32_t model) const;
  void Write(int32_t model, const Unfinished& unfinished) const;
  std::string folder_;
  std::optional<TransferKind> running_;
  std::set<int32_t> noticed_;
  int32_t model_ = 0;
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
};
const char* InterruptMessage(InterruptText text, int regionCode);

}  // namespace qlm::device
