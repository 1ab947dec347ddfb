// What "pelorin --list-ports" says of each port: names, driver and adapter
// from a stand-in for sysfs, the holder of its lock; and what a user who may
// not open a device is told.
#include "line/line.h"
#include "testutil.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A stand-in for /dev and for sysfs: class/tty links into a devices tree, as
// the kernel lays it out for a USB serial adapter, a USB modem (ACM) and an
// on-board UART behind the serial core's own port device.
struct FakeSystem {
    TempDir root;
    std::string dev = root.file("dev"), sys = root.file("sys"), lock = root.file("lock");
    FakeSystem() {
        for (const char *d :
             {"dev/serial/by-id", "sys/class/tty", "sys/bus/usb-serial/drivers/ftdi_sio",
              "sys/bus/usb/drivers/cdc_acm", "sys/bus/pnp/drivers/serial",
              "sys/bus/serial-base/drivers/port", "lock"})
            mkdir_p(root.file(d));
        setenv("PELORIN_DEVDIR", dev.c_str(), 1);
        setenv("PELORIN_SYSTTYDIR", (sys + "/class/tty").c_str(), 1);
    }
    ~FakeSystem() {
        unsetenv("PELORIN_DEVDIR");
        unsetenv("PELORIN_SYSTTYDIR");
    }
    static void mkdir_p(const std::string &path) {
        for (size_t i = 1; i <= path.size(); i++)
            if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
    }
    void link(const std::string &target, const std::string &at) {
        ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
    }
    // A device under sys/devices, its driver, and its class/tty entry.
    void tty(const std::string &name, const std::string &devpath, const std::string &driver) {
        mkdir_p(sys + "/devices/" + devpath);
        mkdir_p(sys + "/class/tty/" + name);
        link(sys + "/devices/" + devpath, sys + "/class/tty/" + name + "/device");
        if (!driver.empty()) link(sys + "/bus/" + driver, sys + "/devices/" + devpath + "/driver");
        write_file(dev + "/" + name, "");
    }
    void usb(const std::string &devpath,
             const std::vector<std::pair<const char *, const char *>> &attrs) {
        mkdir_p(sys + "/devices/" + devpath);
        for (auto &[k, v] : attrs)
            write_file(sys + "/devices/" + devpath + "/" + k, std::string(v) + "\n");
    }
};

pid_t ended_process() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

std::vector<std::string> listed(const char *lockdir) {
    std::vector<std::string> out;
    for (const found_port &p : find_serial_ports())
        out.push_back(port_list_line(p, describe_port(p, lockdir)));
    return out;
}

} // namespace

TEST(PortList, NamesDriverAdapterAndLockHolder) {
    FakeSystem f;
    f.usb("usb1/1-1", {{"idVendor", "0403"},
                       {"idProduct", "6001"},
                       {"manufacturer", "FTDI"},
                       {"product", "FT232R USB UART"},
                       {"serial", "A10K1234"}});
    f.tty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0", "usb-serial/drivers/ftdi_sio");
    // A modem that gives no names of its own.
    f.usb("usb1/1-2", {{"idVendor", "2341"}, {"idProduct", "0043"}});
    f.tty("ttyACM0", "usb1/1-2/1-2:1.0", "usb/drivers/cdc_acm");
    // The serial core's port device sits between the tty and the UART's driver.
    f.tty("ttyS0", "pnp0/00:00/00:00:0/00:00:0.0", "serial-base/drivers/port");
    f.link(f.sys + "/bus/pnp/drivers/serial", f.sys + "/devices/pnp0/00:00/driver");
    write_file(f.sys + "/class/tty/ttyS0/type", "4\n");
    f.link("../../ttyUSB0", f.dev + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
    // ttyUSB0 is held by a live program (this one), ttyACM0 by one that ended.
    write_file(f.lock + "/LCK..ttyUSB0", "      " + std::to_string(getpid()) + "\n");
    pid_t gone = ended_process();
    write_file(f.lock + "/LCK..ttyACM0", std::to_string(gone) + "\n");

    std::vector<std::string> want = {
        f.dev +
            "/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0: ttyUSB0, driver "
            "ftdi_sio, USB 0403:6001 \"FTDI\" \"FT232R USB UART\", serial A10K1234, in use by "
            "process " +
            std::to_string(getpid()),
        f.dev + "/ttyACM0: ttyACM0, driver cdc_acm, USB 2341:0043, stale lock of process " +
            std::to_string(gone),
        f.dev + "/ttyS0: ttyS0, driver serial",
    };
    EXPECT_EQ(listed(f.lock.c_str()), want);

    // Without a lock directory nobody is looked for.
    std::vector<std::string> unlocked = listed("");
    ASSERT_EQ(unlocked.size(), 3u);
    EXPECT_EQ(unlocked[0].find("process"), std::string::npos) << unlocked[0];
}

TEST(PortList, LockThatNamesNoProcess) {
    FakeSystem f;
    f.tty("ttyUSB3", "usb1/1-3/1-3:1.0/ttyUSB3", "");
    write_file(f.lock + "/LCK..ttyUSB3", "");
    std::vector<std::string> got = listed(f.lock.c_str());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], f.dev + "/ttyUSB3: ttyUSB3, locked");
}

TEST(PortList, NoneFoundIsSaidAndNotAnError) {
    FakeSystem f;
    TempDir out;
    FILE *fp = fopen(out.file("list").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(list_ports(fp, f.lock.c_str()), 0);
    fclose(fp);
    EXPECT_EQ(read_file(out.file("list")), "No serial ports found\n");
}

TEST(PermissionAdvice, SaysGroupModeAndWhatToDo) {
    struct Case {
        const char *what;
        unsigned mode;
        bool in_session, in_database;
        std::vector<const char *> says, never;
    } cases[] = {
        {"not in the group",
         S_IFCHR | 0660,
         false,
         false,
         {"/dev/ttyUSB0 belongs to the group dialout (crw-rw----)",
          "you (ann) are not in that group", "sudo adduser ann dialout", "log out and in again"},
         {"were added"}},
        {"added since the login began",
         S_IFCHR | 0660,
         false,
         true,
         {"(crw-rw----)", "were added to that group after this login began", "su - ann"},
         {"sudo adduser"}},
        {"in the group, refused anyway",
         S_IFCHR | 0660,
         true,
         true,
         {"you are in that group", "something else refuses it"},
         {"sudo adduser", "log out"}},
        {"the group may not use it",
         S_IFCHR | 0600,
         false,
         false,
         {"(crw-------)", "joining the group would not help"},
         {"sudo adduser"}},
    };
    for (const Case &c : cases) {
        permission_facts f;
        f.path = "/dev/ttyUSB0";
        f.mode = c.mode;
        f.group = "dialout";
        f.user = "ann";
        f.in_session = c.in_session;
        f.in_database = c.in_database;
        std::string t = permission_advice_text(f);
        for (const char *s : c.says)
            EXPECT_NE(t.find(s), std::string::npos) << c.what << ": no \"" << s << "\" in " << t;
        for (const char *s : c.never)
            EXPECT_EQ(t.find(s), std::string::npos) << c.what << ": \"" << s << "\" in " << t;
    }
}
