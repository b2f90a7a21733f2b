#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "sim/UsbPipeDevice.h"

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace qlm::kernel {

// A USB device of the two-pipe family as the kernel shows it, emulated by
// umockdev: its sysfs entry (ids, descriptors), its node under
// /dev/bus/usb, and the usbdevfs requests libusb makes on that node, which
// are answered by calling the simulated device. Bulk transfers are URBs
// that libusb submits and reaps; an IN transfer the device has nothing for
// stays pending until libusb gives up on it and discards it.
//
// Works only in a process started under umockdev's preload library.
class UmockdevUsb {
 public:
  explicit UmockdevUsb(sim::UsbPipeDevice& device);
  ~UmockdevUsb();
  UmockdevUsb(const UmockdevUsb&) = delete;
  UmockdevUsb& operator=(const UmockdevUsb&) = delete;

  // Why this process cannot emulate a device; empty when it can.
  static std::string Unavailable();

  // Plugs the device in on bus 1, port 1, under the next device address.
  bool Plug(uint16_t vendor, uint16_t product, std::string& error);
  // The device leaves the bus: every request on its node fails with ENODEV
  // from now on, and what was pending ends the same way.
  void Unplug();
  // Unplugged and enumerated again under a new address, as after its
  // firmware loader ends.
  bool Reenumerate(std::string& error);

  // The device leaves the bus as the `n`-th OUT transfer from now arrives:
  // that transfer fails part-way, everything after finds no device.
  void VanishAtWrite(int n) { vanishAt_ = submittedOut_.load() + n; }

  int address() const { return address_; }
  // URBs submitted, by direction.
  int submittedOut() const { return submittedOut_.load(); }
  int submittedIn() const { return submittedIn_.load(); }

 private:
  // Runs `work` on the loop's thread and waits for it.
  void OnLoop(const std::function<void()>& work);
  static int OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, void* self);
  bool Ioctl(UMockdevIoctlClient* client);
  void Submit(UMockdevIoctlClient* client);
  void Reap(UMockdevIoctlClient* client);
  void Discard(UMockdevIoctlClient* client);
  // Gives pending IN URBs what the device has queued now.
  void FeedPendingReads();

  sim::UsbPipeDevice& device_;
  UMockdevTestbed* testbed_ = nullptr;
  UMockdevIoctlBase* handler_ = nullptr;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::string syspath_;
  uint16_t vendor_ = 0, product_ = 0;
  int address_ = 1;
  bool plugged_ = false;
  // Read by the handler on the loop's thread.
  std::mutex mutex_;
  std::string node_;
  std::atomic<bool> present_{false};  // answering on the bus

  // The handler runs on the loop's thread only; these are its own.
  std::deque<UMockdevIoctlData*> pendingIn_;  // submitted, nothing to answer yet
  std::deque<UMockdevIoctlData*> done_;       // answered, waiting to be reaped
  std::atomic<int> submittedOut_{0}, submittedIn_{0};
  std::atomic<int> vanishAt_{-1};
};

}  // namespace qlm::kernel
