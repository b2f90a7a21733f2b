/*
 * Finds USB devices whose vendor and product ids are listed in kUsbPipeDeviceIds and whose active
 * configuration has an interface of kUsbPipeInterfaceClass with exactly one bulk OUT and one bulk
 * IN endpoint, and names each one by its bus and port chain. DevicePaths lists those names,
 * OpenDevice opens a bare handle, and OpenPipe claims the interface once per path and returns a
 * bulk pipe bound to one endpoint. Both pipes of a path share one Claimed through shared_ptr,
 * while claimed_ keeps only weak references, so the interface is released and the handle closed
 * when the last pipe goes. A failed open is turned into an errno and passed to report_.
 */
#include "platform/linux/LibusbPipes.h"

#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "platform/linux/UsbPipeIds.h"

namespace qlm::platform {

namespace {

// interface stays -1 and both addresses 0 until FindEndpoints fills them; the addresses keep their
// direction bit, which libusb_bulk_transfer needs.
struct Endpoints {
  int interface = -1;
  uint8_t out = 0;
  uint8_t in = 0;
};

bool KnownIds(const libusb_device_descriptor& d) {
  return std::any_of(
      std::begin(kUsbPipeDeviceIds), std::end(kUsbPipeDeviceIds),
      [&](const UsbId& id) { return id.vendor == d.idVendor && id.product == d.idProduct; });
}

// The vendor interface with exactly one bulk OUT and one bulk IN endpoint.
bool FindEndpoints(libusb_device* dev, Endpoints& found) {
  libusb_device_descriptor desc;
  if (libusb_get_device_descriptor(dev, &desc) != 0 || !KnownIds(desc)) return false;
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(dev, &config) != 0 || config == nullptr) return false;
  bool ok = false;
  // Only alternate setting 0 is looked at, and the loop stops at the first interface that matches.
  for (int i = 0; i < config->bNumInterfaces && !ok; ++i) {
    const libusb_interface& itf = config->interface[i];
    if (itf.num_altsetting < 1) continue;
    const libusb_interface_descriptor& alt = itf.altsetting[0];
    if (alt.bInterfaceClass != kUsbPipeInterfaceClass) continue;
    int outs = 0, ins = 0;
    Endpoints e{alt.bInterfaceNumber, 0, 0};
    for (int k = 0; k < alt.bNumEndpoints; ++k) {
      const libusb_endpoint_descriptor& ep = alt.endpoint[k];
      if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
      if (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) {
        ++ins;
        e.in = ep.bEndpointAddress;
      } else {
        ++outs;
        e.out = ep.bEndpointAddress;
      }
    }
    // An interface with two bulk IN endpoints has ins == 2 and is skipped, even though e.in
    // already holds the last address seen.
    if (outs == 1 && ins == 1) {
      found = e;
      ok = true;
    }
  }
  libusb_free_config_descriptor(config);
  return ok;
}

// Bus 1 with ports {2, 4} gives "usb:1-2.4". A root hub has no ports, and a chain longer than 8
// makes libusb_get_port_numbers fail; in both cases n <= 0 and the device address is appended
// instead, as in "usb:1@5".
std::string PathOf(libusb_device* dev) {
  uint8_t ports[8];
  int n = libusb_get_port_numbers(dev, ports, sizeof ports);
  std::string path = "usb:" + std::to_string(libusb_get_bus_number(dev));
  for (int i = 0; i < n; ++i) path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  if (n <= 0) path += "@" + std::to_string(libusb_get_device_address(dev));
  return path;
}

// Calls `fn(device, endpoints, path)` for every matching device in bus order.
template <typename Fn>
void ForEachDevice(libusb_context* context, Fn fn) {
  if (context == nullptr) return;
  libusb_device** list = nullptr;
  // A negative n is a libusb error, and no list was allocated that would need freeing.
  ssize_t n = libusb_get_device_list(context, &list);
  if (n < 0) return;
  std::vector<std::pair<std::string, libusb_device*>> found;
  for (ssize_t i = 0; i < n; ++i) {
    Endpoints e;
    if (FindEndpoints(list[i], e)) found.emplace_back(PathOf(list[i]), list[i]);
  }
  // The paths are compared as strings, so "usb:1-10" comes before "usb:1-2".
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [path, dev] : found) {
    Endpoints e;
    // found keeps only the device, so its endpoints are looked up again here; fn returning true
    // stops the walk.
    FindEndpoints(dev, e);
    if (fn(dev, e, path)) break;
  }
  // This drops the list's device references, so fn must open whatever it needs before it returns;
  // libusb_open holds its own reference.
  libusb_free_device_list(list, 1);
}

// Owns a handle opened without claiming any interface, and only closes it.
class HandleOnly final : public UsbDevice {
 public:
  explicit HandleOnly(libusb_device_handle* h) : handle_(h) {}
  ~HandleOnly() override { libusb_close(handle_); }

 private:
  libusb_device_handle* handle_;
};

}  // namespace

// The destructor releases the interface before it closes the handle. A null handle means nothing
// was claimed.
struct LibusbPipes::Claimed {
  libusb_device_handle* handle = nullptr;
  Endpoints endpoints;
  ~Claimed() {
    if (handle == nullptr) return;
    libusb_release_interface(handle, endpoints.interface);
    libusb_close(handle);
  }
};

namespace {

class BulkPipe final : public UsbPipe {
 public:
  BulkPipe(std::shared_ptr<LibusbPipes::Claimed> device, uint8_t endpoint)
      : device_(std::move(device)), endpoint_(endpoint) {}

  long Write(const uint8_t* data, size_t len) override {
    return Transfer(const_cast<uint8_t*>(data), len);
  }
  long Read(uint8_t* data, size_t len) override { return Transfer(data, len); }
  long ReadWithin(uint8_t* data, size_t len, unsigned ms) override {
    return Transfer(data, len, ms);
  }

 private:
  long Transfer(uint8_t* data, size_t len, unsigned ms = kUsbTransferTimeoutMs) {
    // libusb takes an int length, so a larger request is refused rather than truncated.
    if (len > INT_MAX) return -1;
    int done = 0;
    int rc =
        libusb_bulk_transfer(device_->handle, endpoint_, data, static_cast<int>(len), &done, ms);
    // A time-out with part of the data moved still reports that part.
    if (rc != 0 && done == 0) return -1;
    return done;
  }

  std::shared_ptr<LibusbPipes::Claimed> device_;
  uint8_t endpoint_;
};

}  // namespace

LibusbPipes::LibusbPipes() {
  // When init fails, context_ stays null, ForEachDevice finds nothing, every list is empty and
  // every open fails.
  if (libusb_init(&context_) != 0) context_ = nullptr;
}

LibusbPipes::~LibusbPipes() {
  if (context_ != nullptr) libusb_exit(context_);
}

std::vector<std::string> LibusbPipes::DevicePaths() {
  std::vector<std::string> paths;
  ForEachDevice(context_, [&](libusb_device*, const Endpoints&, const std::string& path) {
    paths.push_back(path);
    return false;
  });
  return paths;
}

std::unique_ptr<UsbDevice> LibusbPipes::OpenDevice(const std::string& path) {
  std::unique_ptr<UsbDevice> result;
  // The walk stops at the matching path even when the open fails, and result then stays null.
  ForEachDevice(context_, [&](libusb_device* dev, const Endpoints&, const std::string& p) {
    if (p != path) return false;
    libusb_device_handle* h = nullptr;
    if (OpenHandle(dev, &h)) result = std::make_unique<HandleOnly>(h);
    return true;
  });
  return result;
}

bool LibusbPipes::OpenHandle(libusb_device* dev, libusb_device_handle** handle) {
  const int rc = libusb_open(dev, handle);
  if (rc == 0) return true;
  if (report_) {
    // The node udev makes for the device, which its rule gives the user.
    char node[40];
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u",
                  static_cast<unsigned>(libusb_get_bus_number(dev)),
                  static_cast<unsigned>(libusb_get_device_address(dev)));
    // The libusb code is mapped to an errno so that OpenFailureText can word it the way it words a
    // failed open(2); any other code counts as EIO.
    const int error = rc == LIBUSB_ERROR_ACCESS      ? EACCES
                      : rc == LIBUSB_ERROR_NO_DEVICE ? ENODEV
                      : rc == LIBUSB_ERROR_BUSY      ? EBUSY
                                                     : EIO;
    report_(OpenFailureText(node, "read/write", error));
  }
  return false;
}

std::shared_ptr<LibusbPipes::Claimed> LibusbPipes::Claim(const std::string& path) {
  // The lock makes two OpenPipe calls for one path share a single claim instead of both claiming
  // the interface.
  std::lock_guard lock(mutex_);
  // operator[] creates an empty weak_ptr for a new path, and lock() then yields null.
  if (auto existing = claimed_[path].lock()) return existing;
  std::shared_ptr<Claimed> claimed;
  ForEachDevice(context_, [&](libusb_device* dev, const Endpoints& e, const std::string& p) {
    if (p != path) return false;
    libusb_device_handle* h = nullptr;
    if (!OpenHandle(dev, &h)) return true;
    // Lets libusb detach a kernel driver bound to the interface when it is claimed, and reattach
    // it when it is released.
    libusb_set_auto_detach_kernel_driver(h, 1);
    if (libusb_claim_interface(h, e.interface) != 0) {
      libusb_close(h);
      return true;
    }
    claimed = std::make_shared<Claimed>();
    claimed->handle = h;
    claimed->endpoints = e;
    return true;
  });
  // A null result is stored as well, so the next call tries to claim the device again.
  claimed_[path] = claimed;
  return claimed;
}

std::unique_ptr<UsbPipe> LibusbPipes::OpenPipe(const std::string& path,
                                               const std::string& pipeName) {
  const bool out = pipeName == kPipeOut;
  if (!out && pipeName != kPipeIn) return nullptr;
  auto claimed = Claim(path);
  if (!claimed) return nullptr;
  return std::make_unique<BulkPipe>(claimed, out ? claimed->endpoints.out : claimed->endpoints.in);
}

}  // namespace qlm::platform
