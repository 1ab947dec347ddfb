// The command summary: a framed list of the session commands in the middle
// of the screen. The key pressed there goes back to the dispatcher, so a
// command can be started straight from the summary.
#include "base/messages.h"
#include "screen/screen.h"
#include "session/session.h"

#include <cstring>

// Centre column of the summary's 67 inner columns.
static constexpr int HELP_MIDDLE = 33;

static void centred(WIN *w, int row, const char *text) {
    pl_wlocate(w, HELP_MIDDLE - (int)(strlen(text) / 2), row);
    pl_wputs(w, text);
}

int help() {
    WIN *w = pl_wopen(COLS / 2 - 34, 2, COLS / 2 + 32, 18, BORDER_DOUBLE, display.stdattr,
                      display.mfcolor, display.mbcolor, 0, 0, 1);
    if (w == nullptr) return 'z'; // no room for the summary: nothing more happens

    centred(w, 0, _("Pelorin Command Summary"));
    char buf[40]; // the line about the command key keeps at most 39 characters
    snprintf(buf, sizeof buf, _("Commands can be called by %s<key>"), esc_key());
    centred(w, 2, buf);

    pl_wlocate(w, 15, 4);
    pl_wputs(w, _("Main Functions"));
    pl_wlocate(w, 47, 4);
    pl_wputs(w, _("Other Functions"));

    // One catalogue entry each; a line feed ends a screen line.
    static const char *const texts[] = {
        N_(" Dialing directory..D  run script (Go)....G | Clear Screen.......C\n"),
        N_(" Send files.........S  Receive files......R | cOnfigure Pelorin..O\n"),
        N_(" comm Parameters....P  Add linefeed.......A | "),
        N_("Suspend pelorin....J\n"),
        N_(" Capture on/off.....L  Hangup.............H | eXit and reset.....X\n"),
        N_(" send break.........F  initialize Modem...M | Quit with no reset.Q\n"),
        N_(" Terminal settings..T  run Kermit.........K | Cursor key mode....I\n"),
        N_(" lineWrap on/off....W"),
        N_("  local Echo on/off..E | Help screen........Z\n"),
        N_(" Paste file.........Y  Timestamp toggle...N | scroll Back........B\n"),
        N_(" Add Carriage Ret...U"),
        N_("  Line control.......V"),
    };
    pl_wlocate(w, 0, 6);
    for (const char *text : texts)
        pl_wputs(w, _(text));

    centred(w, 16, _("Select function or press Enter for none."));
    pl_wredraw(w, 1);

    int c = wxgetch();
    pl_wclose(w, 1);
    return c;
}
