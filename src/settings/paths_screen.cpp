// "Filenames and paths": the transfer and script directories, the script and
// kermit programs, and the logging options under it.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "files/files.h"
#include "settings/setup_rows.h"

namespace {

// The file selector starts from the directory it is told of.
void tell_download_dir(setup_ctx &, const setup_row &, int) {
    init_dir('d');
}
void tell_upload_dir(setup_ctx &, const setup_row &, int) {
    init_dir('u');
}

// Logging follows a new log file name at once.
void use_log_name(setup_ctx &, const setup_row &, int) {
    snprintf(logfname, sizeof logfname, "%s", P_LOGFNAME);
}

constexpr setup_row logging_rows[] = {
    text_row('A', N_(" A - File name (empty=disable) :"), PAR_LOGFNAME, 128, 128, 0, RF_TILDE,
             use_log_name),
    yesno_row('B', N_(" B - Log connects and hangups  :"), PAR_LOGCONN),
    yesno_row('C', N_(" C - Log file transfers        :"), PAR_LOGXFER),
};

constexpr setup_screen logging_screen = {
    .title = N_("Logging options"),
    .x1 = 5,
    .y1 = 4,
    .x2 = 75,
    .gap = 1,
    .rows = logging_rows,
};

void dologging(setup_ctx &, const setup_row &, int) {
    setup_ctx ctx;
    run_setup_screen(logging_screen, ctx);
}

constexpr setup_row path_rows[] = {
    text_row('A', N_(" A - Download directory :"), PAR_DOWNDIR, 64, 64, 44, RF_TILDE,
             tell_download_dir),
    text_row('B', N_(" B - Upload directory   :"), PAR_UPDIR, 64, 64, 44, RF_TILDE,
             tell_upload_dir),
    text_row('C', N_(" C - Script directory   :"), PAR_SCRIPTDIR, 64, 64, 44, RF_TILDE),
    text_row('D', N_(" D - Script program     :"), PAR_SCRIPTPROG, 64, 64, 44, RF_TILDE),
    text_row('E', N_(" E - Kermit program     :"), PAR_KERMIT, 64, 64, 44, RF_TILDE),
    action_row('F', N_(" F - Logging options"), dologging),
};

constexpr setup_screen path_screen = {
    .x1 = 5,
    .y1 = 5,
    .x2 = 75,
    .gap = 1,
    .rows = path_rows,
};

} // namespace

void dopath() {
    setup_ctx ctx;
    run_setup_screen(path_screen, ctx);
}
