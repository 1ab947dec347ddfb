// Settings at start-up and the character conversion tables.
//
// read_parms builds the run's settings: defaults, then the global file, then
// the personal one, then what follows from them (colours, macros, conversion
// table) and the repair of values stored in older forms.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "files/files.h"

#include <cerrno>
#include <cstring>
#include <string>

// Identity tables: every byte maps to itself until a table file is loaded.
#define ID4(n) (n), (n) + 1, (n) + 2, (n) + 3
#define ID16(n) ID4(n), ID4((n) + 4), ID4((n) + 8), ID4((n) + 12)
#define ID64(n) ID16(n), ID16((n) + 16), ID16((n) + 32), ID16((n) + 48)
#define ID256 ID64(0), ID64(64), ID64(128), ID64(192)
conversion_tables conv = {{ID256}, {ID256}};
#undef ID4
#undef ID16
#undef ID64
#undef ID256

// Says that `path` could not be read and marks it not to be saved in this
// run: a save would replace what the user has with what this run knows.
static void unreadable(const char *what, const std::string &path, int err) {
    fprintf(stderr, what, path.c_str(), strerror(err));
    keep_unsaved(path.c_str());
    conf.rwconf_sleep(1);
}

// Reads one configuration file. Only a file that is not there means "start
// from what the table holds"; any other failure is said and keeps the file.
static void read_conf_file(const char *path, enum config_type type) {
    FILE *fp = fopen(path, "r");
    int err = fp ? 0 : errno;
    if (fp) {
        errno = 0;
        if (readpars(fp, type, path) != 0)
            err = ENOMEM;
        else if (ferror(fp))
            err = errno ? errno : EIO;
        fclose(fp);
    }
    if (err != 0 && err != ENOENT)
        unreadable(_("pelorin: cannot read %s: %s (it is left unchanged)\n"), path, err);
}

// Protocol entries of the older form had three flag letters before the name;
// the fourth letter (Y/N) was added later. Such an entry is widened in place.
static void repair_pname(char *v) {
    if (strlen(v) < 6 || v[3] == 'Y' || v[3] == 'N') return;
    size_t n = strlen(v + 3);
    if (n > 63) n = 63;
    memmove(v + 5, v + 3, n);
    v[5 + n] = '\0';
    v[3] = 'Y';
    v[2] = 'N';
}

void read_parms() {
    forget_unsaved_files();
    read_conf_file(conf.parfile, CONFIG_GLOBAL);
    read_conf_file(conf.pparfile, CONFIG_PERSONAL);

    mfcolor = Jcolor(P_MFCOLOR);
    mbcolor = Jcolor(P_MBCOLOR);
    conf.tfcolor = Jcolor(P_TFCOLOR);
    conf.tbcolor = Jcolor(P_TBCOLOR);
    conf.sfcolor = Jcolor(P_SFCOLOR);
    conf.sbcolor = Jcolor(P_SBCOLOR);

    if (P_MACROS[0]) {
        std::string name = pfix_home(P_MACROS);
        FILE *fp = fopen(name.c_str(), "r");
        int err = fp ? 0 : errno;
        if (fp) {
            std::string said;
            errno = 0;
            if (readmacs(fp, 0, name.c_str(), &said) != 0)
                err = ENOMEM;
            else if (ferror(fp))
                err = errno ? errno : EIO;
            fclose(fp);
            if (!said.empty()) {
                fputs(said.c_str(), stderr);
                conf.rwconf_sleep(1);
            }
        }
        if (err != 0 && err != ENOENT)
            unreadable(_("pelorin: cannot open macro file %s: %s (it is left unchanged)\n"), name,
                       err);
    }

    if (P_CONVF[0]) loadconv(P_CONVF);

    for (int n = 0; n < 12; n++)
        repair_pname(P_PNAME(n));

    // A lock setting that still names the lock file prefix keeps only its
    // directory.
    char *slash = strrchr(P_LOCK, '/');
    if (slash && strncmp(slash, "/LCK", 4) == 0) *slash = '\0';
}

int loadconv(const char *name) {
    std::string path = pfix_home(name ? name : "");
    FILE *fp = fopen(path.c_str(), "rb");
    if (!fp) {
        werror(_("Cannot open conversion table %s"), path.c_str());
        return 1;
    }
    // Each table is read straight into place, so a short file replaces what
    // it holds and leaves the rest of the tables as they were.
    if (fread(conv.vt_inmap, 1, sizeof conv.vt_inmap, fp) != sizeof conv.vt_inmap ||
        fread(conv.vt_outmap, 1, sizeof conv.vt_outmap, fp) != sizeof conv.vt_outmap) {
        fclose(fp);
        werror(_("Cannot read conversion table %s"), path.c_str());
        return 1;
    }
    fclose(fp);
    return 0;
}

static int fill_conv(FILE *fp, void *) {
    if (fwrite(conv.vt_inmap, 1, sizeof conv.vt_inmap, fp) != sizeof conv.vt_inmap) return -1;
    if (fwrite(conv.vt_outmap, 1, sizeof conv.vt_outmap, fp) != sizeof conv.vt_outmap) return -1;
    return 0;
}

int saveconv(const char *name) {
    std::string path = pfix_home(name ? name : "");
    if (replace_file(path.c_str(), fill_conv, nullptr) != 0) {
        werror(_("Cannot write conversion table %s"), path.c_str());
        return 1;
    }
    return 0;
}
