#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/DeviceInfo.h"
#include "device/DeviceRecord.h"
#include "device/Firmware.h"
#include "links/RawDiskFormats.h"
#include "tests/device/DeviceFixture.h"

namespace qlm::device::testing {

// The bench with a device connected the way detection leaves it: the
// current device record filled from the device's own answer.
class FirmwareTest : public DeviceTest {
 protected:
  sim::RawDiskDevice& ConnectRawDisk(int32_t model, const std::string& firmware,
                                     const std::string& voice = "00000") {
    sim::RawDiskOptions options;
    options.model = model;
    options.firmware = firmware;
    options.voice = voice;
    sim::RawDiskDevice& device = AttachRawDisk(options);
    MakeApp();
    ReadRawDiskRecord();
    AttachBar();
    return device;
  }
  // The current device record from the raw-disk device's answer.
  void ReadRawDiskRecord() {
    core::DeviceInfo info;
    EXPECT_EQ(app_->rawDisk.GetQLInfo(info), 0);
    StoreDeviceInfo(app_->state.deviceInfo, info);
  }
  // The operation window's bar on the links, as the window attaches it.
  void AttachBar() {
    app_->rawDisk.progress.Attach(&ui_.bar);
    app_->usbPipe.Progress().Attach(&ui_.bar);
    app_->massStorage.progress.Attach(&ui_.bar);
  }
  // Sets the record by hand, for links whose detection is not under test.
  void SetDevice(int32_t model, int32_t fwVersion, int32_t voiceVersion = 0) {
    core::DeviceInfo info;
    info.model = model;
    info.fwVersion = fwVersion;
    info.voiceVersion = voiceVersion;
    info.memoryMB = 4;
    StoreDeviceInfo(app_->state.deviceInfo, info);
    AttachBar();
  }
  const core::CurrentDevice& Device() { return app_->state.deviceInfo; }

  core::Bytes Served(const std::string& name) const {
    std::ifstream in(ServedFile(name), std::ios::binary);
    return core::Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void Serve(const std::string& name, const core::Bytes& bytes) const {
    std::ofstream out(ServedFile(name), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  // A firmware file for the USB-pipe models: these begin with the loader's
  // own command, whose first 20 bytes go as the command packet; the image
  // follows from byte 1024.
  core::Bytes ServeUsbFirmware(const std::string& name) const {
    core::Bytes file(1024 + 20480);
    file[0] = '<';
    file[1] = '$';
    for (size_t i = 2; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7);
    Serve(name, file);
    return file;
  }

  // The firmware a raw-disk device was sent in its loader: the file as served
  // with its header marked as sent.
  static core::Bytes AsSent(core::Bytes image) {
    if (image.size() > links::rawdisk::kHeaderMark) image[links::rawdisk::kHeaderMark] = '#';
    return image;
  }
  // The payload of a raw-disk file as installed: everything after the header.
  static core::Bytes Payload(const core::Bytes& image) {
    if (image.size() < links::rawdisk::kHeaderSize) return {};
    return core::Bytes(image.begin() + links::rawdisk::kHeaderSize, image.end());
  }
  // The type bytes of every stream the device was sent, in order.
  static std::vector<int> StreamTypes(const sim::RawDiskDevice& device) {
    std::vector<int> types;
    for (const auto& s : device.streams) {
      types.push_back(s.size() > links::rawdisk::kHeaderType ? s[links::rawdisk::kHeaderType] : -1);
    }
    return types;
  }
  // Streams sent as data (voice data, language information).
  static int DataStreams(const sim::RawDiskDevice& device) {
    int n = 0;
    for (int t : StreamTypes(device)) n += t == links::rawdisk::kHeaderData;
    return n;
  }
};

}  // namespace qlm::device::testing
