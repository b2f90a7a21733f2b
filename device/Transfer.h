#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Bytes on their way to a device. A front end that must not let the user
// (or the session) stop the program half-way through, and the record of a
// write that never ended, both need to know when that is.
namespace qlm::device {

// kLanguageBlock: the language texts some models keep apart from their
// courses, written again by every course write to them.
enum class TransferKind { kCourseData, kFirmware, kVoiceData, kLanguageBlock };

// A transfer may run inside another (the steps of a firmware upgrade each
// write, and the upgrade is not done until its last step is): the watch
// sees every start and end, the inner one ending first.
class TransferWatch {
 public:
  virtual ~TransferWatch() = default;
  // Before the first byte goes to the device of `model`; `clubs`: the codes
  // of the clubs a course write is to leave on the device.
  virtual void TransferStarts(TransferKind kind, int32_t model,
                              const std::vector<uint32_t>& clubs) = 0;
  // Once the last byte went, or the transfer stopped; `whole` only when the
  // device took everything and the operation says it is done.
  virtual void TransferEnds(bool whole) = 0;
  // The clubs of a course write to the device of `model` that never ended
  // (empty when none is known): what UPDATE must write again, since a
  // half-written device cannot say.
  virtual std::vector<uint32_t> UnfinishedClubs(int32_t) const { return {}; }
  // The kind of an unfinished write to the device of `model`, the first
  // time a run asks for that model; nothing after that, or when none.
  virtual std::optional<TransferKind> UnfinishedNotice(int32_t) { return std::nullopt; }
};

// Tells `watch` (when there is one) of a transfer for as long as it lives.
class TransferScope {
 public:
  TransferScope(TransferWatch* watch, TransferKind kind, int32_t model,
                const std::vector<uint32_t>& clubs = {})
      : watch_(watch) {
    if (watch_ != nullptr) watch_->TransferStarts(kind, model, clubs);
  }
  ~TransferScope() {
    if (watch_ != nullptr) watch_->TransferEnds(whole_);
  }
  TransferScope(const TransferScope&) = delete;
  TransferScope& operator=(const TransferScope&) = delete;
  void Done() { whole_ = true; }

 private:
  TransferWatch* watch_;
  bool whole_ = false;
};

}  // namespace qlm::device
