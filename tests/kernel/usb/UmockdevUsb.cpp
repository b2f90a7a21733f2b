/*
 * Shows a device of the family to libusb as a USB device in a umockdev test bed, answering the
 * usbdevfs ioctls that libusb sends to its node. Plug writes a device record, attaches the ioctl
 * handler on the GLib loop's thread and sends "add"; Unplug undoes these in reverse. Bulk OUT URBs
 * go to the device's HostWrite and complete at once; IN URBs wait in pendingIn_ until HostRead has
 * bytes. Both end in done_, from which reaps hand them back in order. present_ and node_, which is
 * guarded by mutex_, decide whether an ioctl reaches a current device.
 */
#include "tests/kernel/usb/UmockdevUsb.h"

#include <dlfcn.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <umockdev.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <vector>

namespace qlm::kernel {
namespace {

// The descriptors a device of the family gives: one configuration with the
// vendor interface and its two bulk endpoints of 64-byte packets.
std::vector<uint8_t> Descriptors(uint16_t vendor, uint16_t product) {
  // The ids go in low byte first: vendor 0x1234 gives 0x34, then 0x12.
  const uint8_t lo = 0xFF;
  return {// device
          18, 1, 0x00, 0x02, 0, 0, 0, 64, static_cast<uint8_t>(vendor & lo),
          static_cast<uint8_t>(vendor >> 8), static_cast<uint8_t>(product & lo),
          static_cast<uint8_t>(product >> 8), 0x00, 0x01, 0, 0, 0, 1,
          // configuration: 9 + 9 + 7 + 7 bytes
          9, 2, 32, 0, 1, 1, 0, 0x80, 50,
          // interface 0: vendor class, two endpoints
          9, 4, 0, 0, 2, 0xFF, 0, 0, 0,
          // bulk OUT 0x01, bulk IN 0x81
          7, 5, 0x01, 2, 64, 0, 0, 7, 5, 0x81, 2, 64, 0, 0};
}

// Four zero-padded lowercase hex digits, as the record's PRODUCT and id lines take them: 0x4A3
// gives "04a3".
std::string Hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(v));
  return text;
}

// A view of the resolved bytes as the kernel's URB, not a copy: writing status or actual_length
// changes the data that goes back to the client.
usbdevfs_urb* Urb(UMockdevIoctlData* data) {
  return reinterpret_cast<usbdevfs_urb*>(data->data);
}

}  // namespace

// RTLD_NOLOAD only finds a library already in the process and never loads one; the handle is
// closed at once, since only its presence matters.
std::string UmockdevUsb::Unavailable() {
  // Loaded already when the program started under it.
  void* preload = dlopen("libumockdev-preload.so.0", RTLD_NOW | RTLD_NOLOAD);
  if (preload != nullptr) dlclose(preload);
  if (preload == nullptr) {
    return "umockdev's preload library is not in this process (umockdev is not installed)";
  }
  return {};
}

// The loop runs on thread_ with context_ as that thread's default, so what is attached there, the
// ioctl handler included, is dispatched on that thread.
UmockdevUsb::UmockdevUsb(sim::UsbPipeDevice& device) : device_(device) {
  testbed_ = umockdev_testbed_new();
  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UmockdevUsb::OnIoctl), this);
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

// Unplug comes first because its detach runs through the loop; the queued URBs are released only
// after the join, when no handler can touch the queues.
UmockdevUsb::~UmockdevUsb() {
  Unplug();
  g_main_loop_quit(loop_);
  thread_.join();
  for (auto* queue : {&pendingIn_, &done_}) {
    for (UMockdevIoctlData* d : *queue) g_object_unref(d);
    queue->clear();
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  g_object_unref(handler_);
  // Takes the test bed's folder away with it.
  g_object_unref(testbed_);
}

// address_ grows with each plug, so a re-enumeration gets a new node: the first plug is
// "/dev/bus/usb/001/001", the next "002". Ioctl refuses the old one.
bool UmockdevUsb::Plug(uint16_t vendor, uint16_t product, std::string& error) {
  vendor_ = vendor;
  product_ = product;
  ++address_;
  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", address_);
  // A record as umockdev-record writes one: the node ("N:") is made only
  // from such a record.
  std::string hex;
  // Each descriptor byte becomes two uppercase hex digits.
  for (uint8_t b : Descriptors(vendor, product)) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned>(b));
    hex += two;
  }
  const std::string devnum = std::to_string(address_);
  char devnum3[8];
  std::snprintf(devnum3, sizeof devnum3, "%03d", address_);
  const std::string record =
      "P: /devices/1-1\n"
      "N: " +
      std::string(node + 5) +
      "\n"
      "E: SUBSYSTEM=usb\n"
      "E: DEVTYPE=usb_device\n"
      "E: DEVNAME=" +
      node +
      "\n"
      "E: BUSNUM=001\n"
      "E: DEVNUM=" +
      devnum3 +
      "\n"
      "E: PRODUCT=" +
      Hex4(vendor) + "/" + Hex4(product) +
      "/100\n"
      "A: busnum=1\\n\n"
      "A: devnum=" +
      devnum +
      "\\n\n"
      "A: dev=189:" +
      std::to_string(address_ - 1) +
      "\\n\n"
      "A: idVendor=" +
      Hex4(vendor) +
      "\\n\n"
      "A: idProduct=" +
      Hex4(product) +
      "\\n\n"
      "A: bConfigurationValue=1\\n\n"
      "A: bNumConfigurations=1\\n\n"
      "A: speed=480\\n\n"
      "H: descriptors=" +
      hex + "\n";
  GError* failure = nullptr;
  if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &failure)) {
    error = std::string("umockdev did not add the device: ") +
            (failure != nullptr ? failure->message : "?");
    if (failure != nullptr) g_error_free(failure);
    return false;
  }
  syspath_ = "/sys/devices/1-1";
  {
    // Ioctl reads node_ on the loop's thread, hence the lock.
    std::lock_guard lock(mutex_);
    node_ = node;
  }
  // The handler runs where it was attached: on the loop's thread.
  bool attached = false;
  // OnLoop waits for the work to finish, so `attached` and `failure`, captured by reference, are
  // set when it returns.
  OnLoop([&] {
    attached = umockdev_testbed_attach_ioctl(testbed_, node_.c_str(), handler_, &failure) != FALSE;
  });
  if (!attached) {
    error = std::string("umockdev did not take the ioctl handler: ") +
            (failure != nullptr ? failure->message : "?");
    if (failure != nullptr) g_error_free(failure);
    return false;
  }
  // The device counts as present and is announced only once its handler is attached.
  plugged_ = true;
  present_ = true;
  umockdev_testbed_uevent(testbed_, syspath_.c_str(), "add");
  return true;
}

// call lives on this stack; waiting on the future keeps it alive until the loop's thread has run
// the work and set the promise.
void UmockdevUsb::OnLoop(const std::function<void()>& work) {
  struct Call {
    const std::function<void()>* work;
    std::promise<void> done;
  } call{&work, {}};
  std::future<void> done = call.done.get_future();
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* c = static_cast<Call*>(data);
        (*c->work)();
        c->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &call);
  done.wait();
}

// Does nothing when nothing is plugged. present_ is cleared first so that ioctls arriving during
// the teardown end with ENODEV.
void UmockdevUsb::Unplug() {
  if (!plugged_) return;
  plugged_ = false;
  present_ = false;
  umockdev_testbed_uevent(testbed_, syspath_.c_str(), "remove");
  OnLoop([&] { umockdev_testbed_detach_ioctl(testbed_, node_.c_str(), nullptr); });
  umockdev_testbed_remove_device(testbed_, syspath_.c_str());
  // The node goes with the device, as udev takes it away.
  gchar* root = umockdev_testbed_get_root_dir(testbed_);
  std::error_code ec;
  std::filesystem::remove(std::string(root) + node_, ec);
  g_free(root);
}

// The same ids again, under a new address and node.
bool UmockdevUsb::Reenumerate(std::string& error) {
  Unplug();
  return Plug(vendor_, product_, error);
}

// self is the object given to g_signal_connect; TRUE tells umockdev the ioctl was handled.
int UmockdevUsb::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  return static_cast<UmockdevUsb*>(self)->Ioctl(client) ? TRUE : FALSE;
}

bool UmockdevUsb::Ioctl(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  // After a re-enumeration a client still on the earlier node fails this test even though a device
  // is present.
  bool current = present_.load();
  {
    std::lock_guard lock(mutex_);
    current = current && node_ == umockdev_ioctl_client_get_devnode(client);
  }
  // A node of a device that left, or of an earlier enumeration.
  if (!current) {
    // A reap on a gone device completes every pending IN URB with -ENODEV so that the client gets
    // its URBs back; only when none is left does the reap fail with ENODEV.
    if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
      // What was pending ends with the device.
      while (!pendingIn_.empty()) {
        Urb(pendingIn_.front())->status = -ENODEV;
        done_.push_back(pendingIn_.front());
        pendingIn_.pop_front();
      }
      if (!done_.empty()) {
        Reap(client);
        return true;
      }
    }
    umockdev_ioctl_client_complete(client, -1, ENODEV);
    return true;
  }
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  switch (request) {
    case USBDEVFS_SUBMITURB:
      Submit(client);
      return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      // Bytes the device produced since the submit complete waiting reads first. Both kinds of
      // reap answer EAGAIN when nothing is done, so a blocking reap never blocks the loop.
      FeedPendingReads();
      if (done_.empty()) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
      } else {
        Reap(client);
      }
      return true;
    case USBDEVFS_DISCARDURB:
      Discard(client);
      return true;
    case USBDEVFS_GET_CAPABILITIES: {
      GError* failure = nullptr;
      UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &failure);
      if (caps == nullptr) {
        if (failure != nullptr) g_error_free(failure);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return true;
      }
      // One URB for a whole bulk transfer, as a current kernel allows.
      const uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
      std::memcpy(caps->data, &value, sizeof value);
      umockdev_ioctl_client_complete(client, 0, 0);
      g_object_unref(caps);
      return true;
    }
    // Accepted with no effect: the emulated device has one configuration and interface, and
    // nothing to halt or reset.
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESETEP:
      umockdev_ioctl_client_complete(client, 0, 0);
      return true;
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
      // No kernel driver is bound to the vendor interface.
      umockdev_ioctl_client_complete(client, -1, ENODATA);
      return true;
    default:
      umockdev_ioctl_client_complete(client, -1, ENOTTY);
      return true;
  }
}

// Only bulk URBs are taken. The buffer is resolved from the pointer field at its offset in the
// URB, with buffer_length bytes.
void UmockdevUsb::Submit(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* failure = nullptr;
  UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &failure);
  if (urbData == nullptr) {
    if (failure != nullptr) g_error_free(failure);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  usbdevfs_urb* urb = Urb(urbData);
  if (urb->type != USBDEVFS_URB_TYPE_BULK || urb->buffer_length < 0) {
    g_object_unref(urbData);
    umockdev_ioctl_client_complete(client, -1, EINVAL);
    return;
  }
  UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
      urbData, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb->buffer_length), &failure);
  if (failure != nullptr) g_error_free(failure);
  urb = Urb(urbData);
  urb->status = 0;
  urb->actual_length = 0;
  // The OUT URB whose count equals vanishAt_ fails and takes the device with it: with vanishAt_ 3,
  // two OUT URBs reach HostWrite, the third ends with -EPROTO and the ioctls after it see ENODEV.
  if ((urb->endpoint & 0x80) == 0 && ++submittedOut_ == vanishAt_.load()) {
    // Pulled out while the packets went: the transfer breaks off.
    present_ = false;
    urb->status = -EPROTO;
    done_.push_back(urbData);
  } else if ((urb->endpoint & 0x80) == 0) {
    // A negative HostWrite result becomes -EPIPE; otherwise actual_length is the count taken.
    const long n = buffer != nullptr ? device_.HostWrite(buffer->data, buffer->data_len) : 0;
    if (n < 0) {
      urb->status = -EPIPE;
    } else {
      urb->actual_length = static_cast<int>(n);
    }
    done_.push_back(urbData);
  } else {
    ++submittedIn_;
    pendingIn_.push_back(urbData);
    FeedPendingReads();
  }
  if (buffer != nullptr) g_object_unref(buffer);
  // The submit itself always succeeds; how the transfer went is in the URB's status when it is
  // reaped.
  umockdev_ioctl_client_complete(client, 0, 0);
}

// Reads complete in submission order: the first pending URB that reads nothing stops the loop, so
// none behind it completes before it.
void UmockdevUsb::FeedPendingReads() {
  while (!pendingIn_.empty()) {
    UMockdevIoctlData* urbData = pendingIn_.front();
    usbdevfs_urb* urb = Urb(urbData);
    GError* failure = nullptr;
    UMockdevIoctlData* buffer = umockdev_ioctl_data_resolve(
        urbData, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb->buffer_length), &failure);
    if (failure != nullptr) g_error_free(failure);
    const long n = buffer != nullptr ? device_.HostRead(buffer->data, buffer->data_len) : 0;
    if (buffer != nullptr) g_object_unref(buffer);
    urb = Urb(urbData);
    if (n == 0) break;  // nothing to send yet: the host waits
    if (n < 0) {
      urb->status = -EPIPE;
    } else {
      urb->actual_length = static_cast<int>(n);
    }
    done_.push_back(urbData);
    pendingIn_.pop_front();
  }
}

// Callers make sure done_ is not empty; URBs come back in the order they were done.
void UmockdevUsb::Reap(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  GError* failure = nullptr;
  UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), &failure);
  if (slot == nullptr) {
    if (failure != nullptr) g_error_free(failure);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return;
  }
  UMockdevIoctlData* urbData = done_.front();
  done_.pop_front();
  // The slot gets the client's address of its URB, and the URB (with the
  // bytes read into its buffer) goes back to the client.
  umockdev_ioctl_data_set_ptr(slot, 0, urbData);
  umockdev_ioctl_client_complete(client, 0, 0);
  g_object_unref(slot);
  // Drops the queue's reference.
  g_object_unref(urbData);
}

// The argument is the client's address of a URB, matched against the pending IN URBs. A match ends
// with -ENOENT and waits in done_ for a reap; a URB that is already done, or not pending, gives
// EINVAL.
void UmockdevUsb::Discard(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  unsigned long address = 0;
  std::memcpy(&address, arg->data, sizeof address);
  for (auto it = pendingIn_.begin(); it != pendingIn_.end(); ++it) {
    if ((*it)->client_addr == address) {
      Urb(*it)->status = -ENOENT;
      done_.push_back(*it);
      pendingIn_.erase(it);
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    }
  }
  umockdev_ioctl_client_complete(client, -1, EINVAL);
}

}  // namespace qlm::kernel
