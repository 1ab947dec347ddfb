// Why a device may not be opened, and what to do about it: the most common
// first-day trouble with a USB adapter is that it belongs to a group (on
// Debian "dialout") that the user is not in, or was added to after the
// login began, so the running session does not have it yet.
#include "base/messages.h"
#include "line/line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string mode_text(unsigned mode) {
    std::string t = S_ISCHR(mode) ? "c" : S_ISBLK(mode) ? "b" : S_ISDIR(mode) ? "d" : "-";
    const char *rwx = "rwxrwxrwx";
    for (int i = 0; i < 9; i++)
        t += (mode & (0400u >> i)) ? rwx[i] : '-';
    return t;
}

std::string permission_advice_text(const permission_facts &f) {
    char buf[1024];
    const char *path = f.path.c_str(), *group = f.group.c_str(), *user = f.user.c_str();
    const std::string mode = mode_text(f.mode);
    if ((f.mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) {
        snprintf(buf, sizeof buf,
                 _("%s belongs to the group %s, which may not read and write it (%s): "
                   "joining the group would not help; the system's device rules (udev) "
                   "decide its mode.\n"),
                 path, group, mode.c_str());
    } else if (f.in_session) {
        snprintf(buf, sizeof buf,
                 _("%s belongs to the group %s (%s), and you are in that group: something "
                   "else refuses it (an access control list or a security module).\n"),
                 path, group, mode.c_str());
    } else if (f.in_database) {
        snprintf(buf, sizeof buf,
                 _("%s belongs to the group %s (%s). You (%s) were added to that group after "
                   "this login began: log out and in again, or start a new login shell with "
                   "\"su - %s\".\n"),
                 path, group, mode.c_str(), user, user);
    } else {
        snprintf(buf, sizeof buf,
                 _("%s belongs to the group %s (%s), and you (%s) are not in that group. Join "
                   "it once with\n    sudo adduser %s %s\nthen log out and in again (or start "
                   "a new login shell with \"su - %s\").\n"),
                 path, group, mode.c_str(), user, user, group, user);
    }
    return buf;
}

std::string permission_advice(const char *path) {
    struct stat sb;
    if (stat(path, &sb) < 0) return "";
    permission_facts f;
    f.path = path;
    f.mode = sb.st_mode;
    struct group *gr = getgrgid(sb.st_gid);
    f.group = gr ? gr->gr_name : std::to_string(sb.st_gid);
    struct passwd *pw = getpwuid(getuid());
    f.user = pw ? pw->pw_name : std::to_string(getuid());

    // The groups this process has: those of the login it was started from.
    std::vector<gid_t> have(64);
    int n = getgroups((int)have.size(), have.data());
    if (n < 0 && errno == EINVAL) {
        n = getgroups(0, nullptr);
        have.resize(n > 0 ? n : 0);
        n = getgroups((int)have.size(), have.data());
    }
    have.resize(n > 0 ? n : 0);
    f.in_session =
        getegid() == sb.st_gid || std::find(have.begin(), have.end(), sb.st_gid) != have.end();

    // The groups the user is in now, by the group database.
    if (pw) {
        int count = 64;
        std::vector<gid_t> now(count);
        if (getgrouplist(pw->pw_name, pw->pw_gid, now.data(), &count) < 0) {
            now.resize(count);
            getgrouplist(pw->pw_name, pw->pw_gid, now.data(), &count);
        }
        now.resize(count > 0 ? count : 0);
        f.in_database = std::find(now.begin(), now.end(), sb.st_gid) != now.end();
    }
    return permission_advice_text(f);
}
