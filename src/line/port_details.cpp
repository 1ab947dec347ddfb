// What identifies each serial port, for "pelorin --list-ports": the kernel's
// name, the driver, the USB adapter's vendor, product and serial number, and
// the program that holds the port's lock.
//
// Everything comes from the kernel's tty class in sysfs and from the lock
// directory; no port is opened, because opening one can raise its modem
// lines and reset the board behind it.
#include "base/messages.h"
#include "line/line.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string dir_from(const char *var, const char *fallback) {
    const char *v = getenv(var);
    return v && *v ? v : fallback;
}

std::string last_part(const std::string &path) {
    size_t s = path.rfind('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

std::string real_path(const std::string &path) {
    char *real = realpath(path.c_str(), nullptr);
    if (!real) return "";
    std::string r = real;
    free(real);
    return r;
}

// The first line of a small sysfs attribute file; empty when there is none.
std::string attribute(const std::string &dir, const char *name) {
    std::ifstream f(dir + "/" + name);
    std::string line;
    if (!f || !std::getline(f, line)) return "";
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// The USB device a port belongs to: the nearest directory above the port's
// device that carries a vendor id. Empty for a port that is not on USB.
std::string usb_device_of(std::string dir) {
    for (int up = 0; up < 8 && dir.size() > 1; up++) {
        std::ifstream f(dir + "/idVendor");
        if (f) return dir;
        size_t s = dir.rfind('/');
        if (s == std::string::npos || s == 0) break;
        dir.erase(s);
    }
    return "";
}

// The driver of a port's device. The kernel's serial core puts devices of its
// own ("port", "ctrl", on the bus serial-base) between a UART's tty and the
// hardware; the driver that names the hardware is the first one above them.
std::string driver_of(std::string dir) {
    for (int up = 0; up < 4 && dir.size() > 1; up++) {
        std::string drv = real_path(dir + "/driver");
        if (!drv.empty() && drv.find("/bus/serial-base/") == std::string::npos)
            return last_part(drv);
        size_t s = dir.rfind('/');
        if (s == std::string::npos || s == 0) break;
        dir.erase(s);
    }
    return "";
}

} // namespace

port_details describe_port(const found_port &p, const char *lockdir) {
    port_details d;
    d.kernel = p.device.empty() ? last_part(p.path) : p.device;
    const std::string systty = dir_from("PELORIN_SYSTTYDIR", "/sys/class/tty");
    const std::string dev = real_path(systty + "/" + d.kernel + "/device");
    if (!dev.empty()) {
        d.driver = driver_of(dev);
        const std::string usb = usb_device_of(dev);
        if (!usb.empty()) {
            std::string vendor = attribute(usb, "idVendor"), product = attribute(usb, "idProduct");
            if (!vendor.empty()) d.usb_id = vendor + ":" + product;
            d.manufacturer = attribute(usb, "manufacturer");
            d.product = attribute(usb, "product");
            d.serial = attribute(usb, "serial");
        }
    }
    if (lockdir && *lockdir) {
        std::string real = real_path(p.path);
        d.lock_pid = lockfile_holder(
            lockfile_name(real.empty() ? p.path.c_str() : real.c_str(), lockdir), &d.lock_stale);
    }
    return d;
}

std::string port_list_line(const found_port &p, const port_details &d) {
    std::string t = p.path + ": " + d.kernel;
    if (!d.driver.empty()) t += ", driver " + d.driver;
    if (!d.usb_id.empty()) {
        t += ", USB " + d.usb_id;
        if (!d.manufacturer.empty()) t += " \"" + d.manufacturer + "\"";
        if (!d.product.empty()) t += " \"" + d.product + "\"";
    }
    if (!d.serial.empty()) t += ", serial " + d.serial;
    if (d.lock_pid > 0)
        t += (d.lock_stale ? ", stale lock of process " : ", in use by process ") +
             std::to_string(d.lock_pid);
    else if (d.lock_pid < 0)
        t += ", locked";
    return t;
}

int list_ports(FILE *out, const char *lockdir) {
    std::vector<found_port> ports = find_serial_ports();
    if (ports.empty()) {
        fputs(_("No serial ports found\n"), out);
        return 0;
    }
    for (const found_port &p : ports)
        fprintf(out, "%s\n", port_list_line(p, describe_port(p, lockdir)).c_str());
    return (int)ports.size();
}
