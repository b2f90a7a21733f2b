// qlm-rawdisk-id DEVICE: prints "QLM_RAWDISK=1" when the volume DEVICE (a
// block device, or an image file of one) answers the raw-disk signature.
// udev imports what it prints as properties of the device (IMPORT{program}),
// and the rule tags such a drive for the user at the seat.
//
// It runs as root for every removable USB volume that appears, so it reads
// one sector and nothing else: no writes, no other files, no libraries
// beyond the C++ runtime. Exit status: 0 when the sector was read (whatever
// it held), 1 when DEVICE could not be read, 64 for a usage error.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "links/RawDiskFormats.h"

namespace {

namespace rawdisk = qlm::links::rawdisk;

constexpr int kExitUnreadable = 1;
constexpr int kExitUsage = 64;

void Usage(FILE* to) {
  std::fputs(
      "usage: qlm-rawdisk-id DEVICE\n"
      "Prints QLM_RAWDISK=1 when the volume DEVICE (a block device or an image\n"
      "file) is a raw-disk golf GPS device; prints nothing for any other volume.\n",
      to);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    Usage(stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
    Usage(stderr);
    return kExitUsage;
  }
  // O_NONBLOCK: a drive without a medium or a tray answers at once instead
  // of holding up the udev worker.
  const int fd = open(argv[1], O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    std::fprintf(stderr, "qlm-rawdisk-id: cannot open %s: %s\n", argv[1], std::strerror(errno));
    return kExitUnreadable;
  }
  uint8_t sector[rawdisk::kPage] = {};
  const off_t offset = static_cast<off_t>(rawdisk::kSignatureSector) * rawdisk::kPage;
  ssize_t got = -1;
  do {
    got = pread(fd, sector, sizeof sector, offset);
  } while (got < 0 && errno == EINTR);
  const int error = errno;
  close(fd);
  if (got < 0) {
    std::fprintf(stderr, "qlm-rawdisk-id: cannot read %s: %s\n", argv[1], std::strerror(error));
    return kExitUnreadable;
  }
  // A volume too small to hold the sector is simply not one of ours.
  if (static_cast<size_t>(got) == sizeof sector &&
      rawdisk::HasSignature(qlm::core::ByteSpan(sector, sizeof sector))) {
    std::puts("QLM_RAWDISK=1");
  }
  return 0;
}
