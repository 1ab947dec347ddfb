// The command summary: a framed list of the session commands in the middle
// of the screen. The key pressed there goes back to the dispatcher, so a
// command can be started straight from the summary.
#include "base/messages.h"
#include "base/base.h"
#include "screen/screen.h"
#include "session/session.h"
#include "session/session_internal.h"

#include <cctype>
#include <cstring>
#include <string>

// Centre column of the summary's 67 inner columns.
static constexpr int HELP_MIDDLE = 33;

static void centred(WIN *w, int row, const char *text) {
    pl_wlocate(w, HELP_MIDDLE - (int)(strlen(text) / 2), row);
    pl_wputs(w, text);
}

// Each command shows as its words, dots up to LABEL_WIDTH columns and its
// letter: "Dialing directory..D". Words too long keep LABEL_WIDTH - 1
// characters and one dot.
static constexpr int LABEL_WIDTH = 19;

static std::string summary_entry(const char *label, char key) {
    std::string e;
    int n = 0;
    size_t left = strlen(label);
    for (const char *p = label; left > 0 && n < LABEL_WIDTH - 1; n++) {
        wchar_t wc;
        int k = one_mbtowc(&wc, p, left);
        if (k <= 0) k = 1;
        e.append(p, (size_t)k);
        p += k;
        left -= (size_t)k;
    }
    e.append((size_t)(LABEL_WIDTH - n), '.');
    e += (char)toupper((unsigned char)key);
    return e;
}

// Row r of the list: the main functions in two columns, the other
// functions after a bar.
static std::string summary_row(int r) {
    static const char *const before[COMMAND_SUMMARY_COLUMNS] = {" ", "  ", " | "};
    std::string row;
    for (int col = 0; col < COMMAND_SUMMARY_COLUMNS; col++) {
        char key;
        const char *label = command_label(col * COMMAND_SUMMARY_ROWS + r, &key);
        if (label == nullptr) break;
        row += before[col];
        row += summary_entry(_(label), key);
    }
    return row;
}

int help() {
    WIN *w = pl_wopen(the_screen.COLS / 2 - 34, 2, the_screen.COLS / 2 + 32, 18, BORDER_DOUBLE,
                      display.stdattr, display.mfcolor, display.mbcolor, 0, 0, 1);
    if (w == nullptr) return 'z'; // no room for the summary: nothing more happens

    centred(w, 0, _("Pelorin Command Summary"));
    char buf[40]; // the line about the command key keeps at most 39 characters
    snprintf(buf, sizeof buf, _("Commands can be called by %s<key>"), esc_key());
    centred(w, 2, buf);

    pl_wlocate(w, 15, 4);
    pl_wputs(w, _("Main Functions"));
    pl_wlocate(w, 47, 4);
    pl_wputs(w, _("Other Functions"));

    for (int r = 0; r < COMMAND_SUMMARY_ROWS; r++) {
        pl_wlocate(w, 0, 6 + r);
        pl_wputs(w, summary_row(r).c_str());
    }

    centred(w, 16, _("Select function or press Enter for none."));
    pl_wredraw(w, 1);

    int c = wxgetch();
    pl_wclose(w, 1);
    return c;
}
