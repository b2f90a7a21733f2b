#include "device/VoiceLanguages.h"

#include <algorithm>

#include "device/ModelTable.h"

namespace qlm::device {

namespace {
constexpr int kEnglishWoman = 0;
constexpr int kEnglishMan = 11;
constexpr uint8_t kListEnd = 0xFF;
}  // namespace

VoiceListResult OfferedVoiceLanguages(const core::ModelRegistry& registry,
                                      std::span<const std::u16string> voiceNames, int32_t model,
                                      std::vector<OfferedVoiceLanguage>& offered) {
  offered.clear();
  const int entry = core::FindRegistryEntry(registry, VoiceModelGroup(model));
  if (entry < kFirstVoiceListEntry) return VoiceListResult::kModelError;

  // Only indexes of the voice language table can be changed to; anything
  // else in the server's list is skipped, not shown under a made-up name.
  std::vector<int> indexes;
  for (uint8_t v : registry.voiceLists[entry]) {
    if (v == kListEnd) break;
    if (v < kVoiceLanguages) indexes.push_back(v);
  }
  const bool offersMan = std::find(indexes.begin(), indexes.end(), kEnglishMan) != indexes.end();
  for (int index : indexes) {
    std::u16string name =
        static_cast<size_t>(index) < voiceNames.size() ? voiceNames[index] : std::u16string();
    if (index == kEnglishWoman && !offersMan) name = name.substr(0, name.find(u'('));
    offered.push_back({index, std::move(name)});
  }
  return offered.empty() ? VoiceListResult::kEmptyList : VoiceListResult::kOk;
}

}  // namespace qlm::device
