// The setup menu, the door to every settings screen, and saving the
// settings (and the macros, when they were changed) to a file.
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
#include <sys/stat.h>

// ======================================================================
// Saving
// ======================================================================

// A file that could not be read when the run began is not saved over.
static bool refused(const char *path) {
    if (!save_refused(path)) return false;
    werror(_("Not saved (it could not be read): %s"), path);
    return true;
}

int domacsave() {
    if (strcmp(P_CHANGED, "CHANGED") != 0) return 0;
    if (P_MACROS[0] == '\0') {
        werror("%s", _("ERROR: Macros have changed but no filename is set!"));
        return -1;
    }
    std::string name = pfix_home(P_MACROS);
    if (refused(name.c_str())) return -1;
    if (save_macros_file(name.c_str()) != 0) {
        werror(_("Cannot write macros file %s: %s"), name.c_str(), strerror(errno));
        return -1;
    }
    werror("%s", _("Macros saved"));
    // A run-time marker: not a setting, so no mark for a save.
    snprintf(P_CHANGED, sizeof(mpars[0].value), "%s", "SAVED");
    return 0;
}

// Writes the configuration file of this mode: 0, or -1 after saying why not.
static int save_configuration() {
    const char *path = conf.dosetup ? conf.parfile : conf.pparfile;
    if (refused(path)) return -1;
    if (save_config_file(path, conf.dosetup) != 0) {
        werror(_("Cannot write to %s: %s"), path, strerror(errno));
        return -1;
    }
    if (conf.dosetup) chmod(path, 0644);
    werror("%s", _("Configuration saved"));
    return 0;
}

int dodflsave() {
    if (save_configuration() != 0) return -1;
    return domacsave() < 0 ? -1 : 0;
}

void vdodflsave() {
    dodflsave();
}

// The configuration gets a new name: the global file and the personal one
// are both named after it, and the save writes the one it always writes
// (the global file in setup mode, the personal one otherwise) under that
// name. When that fails the old name stays. A "/" in the name becomes "_",
// as in a name given on the command line, which is how the file is found
// again.
void donamsave() {
    char name[128] = "";
    if (input(_("Give name to save this configuration?"), name) == nullptr || name[0] == '\0')
        return;
    for (char *c = name; *c; c++)
        if (*c == '/') *c = '_';
    std::string par = std::string(CONFDIR) + "/pelconf." + name;
    std::string ppar = std::string(homedir) + "/.pelconf." + name;
    if (par.size() >= sizeof conf.parfile || ppar.size() >= sizeof conf.pparfile) {
        werror(_("Cannot write to %s: %s"), (conf.dosetup ? par : ppar).c_str(), strerror(ENAMETOOLONG));
        return;
    }
    std::string old_par = conf.parfile, old_ppar = conf.pparfile;
    snprintf(conf.parfile, sizeof conf.parfile, "%s", par.c_str());
    snprintf(conf.pparfile, sizeof conf.pparfile, "%s", ppar.c_str());
    if (save_configuration() != 0) {
        snprintf(conf.parfile, sizeof conf.parfile, "%s", old_par.c_str());
        snprintf(conf.pparfile, sizeof conf.pparfile, "%s", old_ppar.c_str());
        return;
    }
    domacsave();
}

// ======================================================================
// The setup menu
// ======================================================================

// The configuration name: what follows the configuration directory and
// "/pelconf." in the global file's path.
static const char *config_name() {
    static const char prefix[] = CONFDIR "/pelconf.";
    if (strncmp(conf.parfile, prefix, sizeof prefix - 1) == 0) return conf.parfile + sizeof prefix - 1;
    const char *base = strrchr(conf.parfile, '/');
    base = base ? base + 1 : conf.parfile;
    if (strncmp(base, "pelconf.", 8) == 0) base += 8;
    return base;
}

int config(int setup) {
    static char save_entry[64];
    static const char *menu1[] = {N_("Filenames and paths"), N_("File transfer protocols"),
                                  N_("Serial port setup"),   N_("Modem and dialing"),
                                  N_("Screen and keyboard"), save_entry,
                                  N_("Save setup as.."),     N_("Exit"),
                                  N_("Exit from Pelorin"),   nullptr};
    static void (*const funcs1[])() = {dopath,     doproto,   doserial, domodem, doscrkeyb,
                                       vdodflsave, donamsave, nullptr,  nullptr};

    snprintf(save_entry, sizeof save_entry, _("Save setup as %s"), config_name());
    if (!setup) menu1[8] = nullptr;

    int c = pl_wselect(13, 10, menu1, funcs1, _("configuration"), stdattr, mfcolor, mbcolor);
    return c == 9 ? 1 : 0;
}
