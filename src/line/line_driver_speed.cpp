// The speed the line's driver runs at, in bits per second, as the kernel
// keeps it: a speed outside the standard table included. Apart from the rest
// of the line's code because the kernel's own termios2 cannot share a file
// with the C library's termios.
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

long line_driver_speed(int fd) {
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) < 0) return -1;
    return (long)t.c_ospeed;
}
