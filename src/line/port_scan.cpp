// The serial ports present on this machine, so that a user need not know
// what an adapter is called: for the pick list of the serial-port setup
// screen and for the message when the configured port cannot be opened.
//
// Nothing is opened to find them (opening a port can raise its modem lines):
// the names under /dev say which USB adapters there are, and the kernel's
// tty class says which ttyS ports have a UART behind them.
#include "line/line.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

std::string dir_from(const char *var, const char *fallback) {
    const char *v = getenv(var);
    return v && *v ? v : fallback;
}

// Orders names with their numbers as numbers: ttyUSB2 before ttyUSB10.
bool natural_less(const std::string &a, const std::string &b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isdigit((unsigned char)a[i]) && isdigit((unsigned char)b[j])) {
            size_t i2 = i, j2 = j;
            while (i2 < a.size() && isdigit((unsigned char)a[i2]))
                i2++;
            while (j2 < b.size() && isdigit((unsigned char)b[j2]))
                j2++;
            // Without leading zeros, a longer run of digits is the larger number.
            std::string na = a.substr(i, i2 - i), nb = b.substr(j, j2 - j);
            na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
            nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = i2;
            j = j2;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            i++;
            j++;
        }
    }
    return a.size() - i < b.size() - j;
}

// The names in dir; with a prefix, only those made of it and a number.
std::vector<std::string> names_in(const std::string &dir, const char *prefix = nullptr) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d) return out;
    const size_t pl = prefix ? strlen(prefix) : 0;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (prefix) {
            if (n.compare(0, pl, prefix) != 0 || n.size() == pl) continue;
            if (!std::all_of(n.begin() + (long)pl, n.end(),
                             [](char c) { return isdigit((unsigned char)c); }))
                continue;
        }
        out.push_back(n);
    }
    closedir(d);
    std::sort(out.begin(), out.end(), natural_less);
    return out;
}

std::string last_part(const std::string &path) {
    size_t s = path.rfind('/');
    return s == std::string::npos ? path : path.substr(s + 1);
}

// A ttyS port whose UART the kernel found (its type is not 0, "unknown").
bool has_uart(const std::string &systty, const std::string &name) {
    std::ifstream f(systty + "/" + name + "/type");
    int type = 0;
    return (f >> type) && type != 0;
}

} // namespace

std::vector<found_port> find_serial_ports() {
    const std::string dev = dir_from("PELORIN_DEVDIR", "/dev");
    const std::string systty = dir_from("PELORIN_SYSTTYDIR", "/sys/class/tty");
    std::vector<found_port> out;
    std::set<std::string> named; // devices a stable name already stands for

    const std::string byid = dev + "/serial/by-id";
    for (const std::string &n : names_in(byid)) {
        std::string path = byid + "/" + n;
        char *real = realpath(path.c_str(), nullptr);
        if (!real) continue; // a link left behind by an adapter pulled out
        std::string device = last_part(real);
        free(real);
        out.push_back({path, device});
        named.insert(device);
    }
    for (const char *prefix : {"ttyUSB", "ttyACM"})
        for (const std::string &n : names_in(dev, prefix))
            if (!named.count(n)) out.push_back({dev + "/" + n, ""});
    for (const std::string &n : names_in(dev, "ttyS"))
        if (!named.count(n) && has_uart(systty, n)) out.push_back({dev + "/" + n, ""});
    return out;
}

std::string found_port_text(const found_port &p) {
    return p.device.empty() ? p.path : p.path + " (" + p.device + ")";
}

std::string found_ports_text() {
    std::string t;
    for (const found_port &p : find_serial_ports()) {
        if (!t.empty()) t += ", ";
        t += found_port_text(p);
    }
    return t;
}
