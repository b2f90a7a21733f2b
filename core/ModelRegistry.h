#pragma once

#include <array>
#include <cstdint>

namespace qlm::core {

// What the server knows of each model: the latest firmware version and, for
// entries 5 and later, the voice languages it offers (indexes into the voice
// language table, 0xFF ends a list). Filled from the server information file;
// an entry with model 0 ends the list.
struct ModelRegistry {
  static constexpr int kEntries = 48;
  static constexpr int kVoiceSlots = 32;
  struct Entry {
    int32_t model = 0;
    int32_t latestFirmware = 0;
  };
  std::array<Entry, kEntries> entries{};
  std::array<std::array<uint8_t, kVoiceSlots>, kEntries> voiceLists{};

  ModelRegistry() { ClearVoiceLists(); }
  void ClearVoiceLists() {
    for (auto& row : voiceLists) row.fill(0xFF);
  }
};

// Position of the model's entry, or -1 when the list ends without it.
inline int FindRegistryEntry(const ModelRegistry& registry, int32_t model) {
  for (int i = 0; i < ModelRegistry::kEntries; ++i) {
    if (registry.entries[i].model == 0) return -1;
    if (registry.entries[i].model == model) return i;
  }
  return -1;
}

// The latest firmware version of the model, or -1 when it is not registered.
inline int32_t LookupLatestFirmware(const ModelRegistry& registry, int32_t model) {
  const int i = FindRegistryEntry(registry, model);
  return i < 0 ? -1 : registry.entries[i].latestFirmware;
}

}  // namespace qlm::core
