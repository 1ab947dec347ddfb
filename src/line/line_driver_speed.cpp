// The speed the line's driver runs at, in bits per second, as the kernel
// keeps it: a speed outside the standard table included, set and read in the
// driver's own speed field (termios2 with BOTHER). Apart from the rest of the
// line's code because the kernel's own termios2 cannot share a file with the
// C library's termios.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cerrno>

extern "C" int ioctl(int fd, unsigned long request, ...);

long line_driver_speed(int fd) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) < 0) return -1;
    return (long)t.c_ospeed;
}

int line_set_driver_speed(int fd, long bps) {
    if (bps <= 0 || bps > 0xffffffffL) {
        errno = EINVAL;
        return -1;
    }
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) < 0) return -1;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ospeed = (speed_t)bps;
    t.c_ispeed = (speed_t)bps;
    return ioctl(fd, TCSETS2, &t);
}
