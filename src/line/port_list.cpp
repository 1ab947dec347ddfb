// The port list: the devices of the `port` setting tried in turn.
#include "line/line.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// ---- Port list ----

// Iterator state, kept between calls: a copy of the list, the position of the
// next entry (null before the first call and after the end) and the entry
// last returned.
static char gp_copy[128];
static const char *gp_pos = nullptr;
static const char *gp_end = nullptr;
static char gp_result[128];

static bool port_sep(char c) {
    return c == ';' || c == ',' || c == ' ';
}

char *get_port(const char *port_list) {
    if (!gp_pos) {
        snprintf(gp_copy, sizeof gp_copy, "%s", port_list ? port_list : "");
        gp_end = gp_copy + strlen(gp_copy);
        gp_pos = gp_copy;
    } else if (gp_pos >= gp_end) {
        gp_pos = nullptr;
        return nullptr;
    }

    const char *p = gp_pos;
    while (p < gp_end && port_sep(*p))
        p++;
    if (p >= gp_end) {
        gp_pos = nullptr;
        return nullptr;
    }
    const char *e = p;
    while (e < gp_end && !port_sep(*e))
        e++;
    snprintf(gp_result, sizeof gp_result, "%.*s", (int)(e - p), p);

    // Later entries are only found where a path begins.
    if (e < gp_end) {
        const char *slash = static_cast<const char *>(memchr(e, '/', (size_t)(gp_end - e)));
        e = slash ? slash : gp_end;
    }
    gp_pos = e;
    return gp_result;
}
