// termios2 lets Linux set any rate; its header clashes with <termios.h>, so
// it lives here alone.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace qlm::platform {

bool SetCustomBaud(int fd, uint32_t baud) {
  struct termios2 t;
  if (ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~CBAUD;
  t.c_cflag |= BOTHER;
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace qlm::platform
