#pragma once

#include <cstdint>
#include <string>

#include "core/Bytes.h"

namespace qlm::tools {

// The voice data of models 404..413 and 414..423 is shared per group.
int32_t VoiceModelGroup(int32_t model);

// The 1024-byte command block in front of a raw-disk bulk write.
core::Bytes MakeDownloadHeader(uint8_t type, uint32_t address, uint32_t length);

// A firmware file of `model` in the form its link takes: a plain image for
// the serial models, a command block and image for the USB-pipe and raw-disk
// models, the combined firmware/font/boot-loader file for the mass-storage
// models. At least 20,000 bytes; the image names the model and version.
core::Bytes MakeFirmwareFile(int32_t model, int32_t version);
// A voice data file (command block of type 2 and its data).
core::Bytes MakeVoiceDataFile(int32_t group, int32_t language);

// Writes the served folder from the readable sources of `sourceFolder`:
// serverinfo.json, linf.json and popup.html (see tools/SERVER-DATA.md). The
// course database is not among them. False with `error` set on failure.
bool WriteSampleServerFolder(const std::string& sourceFolder, const std::string& outFolder,
                             std::string& error);

}  // namespace qlm::tools
