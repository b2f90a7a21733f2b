#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/ModelRegistry.h"

namespace qlm::device {

// One voice language the server offers for a model: its index in the voice
// language table and the name to show for it.
struct OfferedVoiceLanguage {
  int index = 0;
  std::u16string name;
};

enum class VoiceListResult : int {
  kOk = 0,
  kModelError,  // the model is not registered, or its entry carries no voice list
  kEmptyList,   // the model's voice list offers nothing
};

// The first registry entries carry no voice lists.
inline constexpr int kFirstVoiceListEntry = 5;

// The voice languages offered for `model` (QL404..413 and QL414..423 share
// the list of their group's first model), in the registry's order, with
// names from `voiceNames`. English ("EN", index 0) is a woman's voice; when
// the list does not also offer the man's ("EM", index 11), its name is shown
// only up to its first "(" since there is nothing to tell apart.
VoiceListResult OfferedVoiceLanguages(const core::ModelRegistry& registry,
                                      std::span<const std::u16string> voiceNames, int32_t model,
                                      std::vector<OfferedVoiceLanguage>& offered);

}  // namespace qlm::device
