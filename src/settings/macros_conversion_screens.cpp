// The function-key macro editor and the character conversion screen, both
// reached from "Screen and keyboard". Their layouts are not rows of settings,
// so they draw themselves with the shared setup helpers.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "files/files.h"
#include "settings/setup_rows.h"

#include <cstdlib>
#include <cstring>
#include <string>

// Column 5 is where out_mac starts the macro text, after its five characters of key and colon, so
// editing happens in place. The row is marked as changed whatever pl_wgets returned.
void mgets(WIN *w, int y, char *s) {
    pl_wlocate(w, 5, y);
    pl_wgets(w, s, 72, 257);
    mark_changed(s);
}

// The macro is cut to 67 characters, which with the five in front fills 72 columns; a longer one
// is stored whole but shown in part.
void out_mac(WIN *w, const char *s, char key) {
    pl_wprintf(w, " %c : %.67s\n", key, s);
}

// Gives a blank for codes that would act on the screen instead of showing a character, so that
// conv_page keeps its columns straight.
int prch(int c) {
    return c < 32 || c == 127 || c == 155 ? ' ' : c;
}

void domacros() {
    WIN *w = open_setup_win(3, 6, 75, 24);
    if (w == nullptr) return;
    pl_wtitle(w, TITLE_CENTER, _("F1 to F10 Macros"));
    // Leaves row 0 empty, so macro n, counted from 0, sits on row n + 1; the editing code below
    // relies on that.
    pl_wputs(w, "\n");
    for (int i = 0; i < 10; i++)
        out_mac(w, P_MAC(i), i < 9 ? (char)('1' + i) : 'A');
    pl_wredraw(w, 1);

    const char *question = _("Change which setting?  (Esc to exit)");
    bool first = true;
    for (;;) {
        pl_wlocate(w, 1, 14);
        pl_wputs(w, _(" (LEGEND: ^M = C-M, ^L = C-L, ^G = C-G, ^R = C-R, ^~ = pause 1 second,"));
        pl_wlocate(w, 1, 15);
        pl_wputs(w, _("  \\u = username, \\p = password, \\\\ = \\, \\e = toggle echo, "));
        pl_wlocate(w, 1, 16);
        pl_wputs(w, _("  \\l = toggle LF, \\bX1..Xn<sp> = change baud rate. Example: \"\\beq \""));
        pl_wlocate(w, 1, 17);
        pl_wputs(w,
                 _("  = 115200 8N1. (See the \"Comm Parameters\" menu for valid values of X.))"));
        if (first) {
            pl_wlocate(w, 1, 12);
            pl_wprintf(w, "%s ", question);
            pl_wclreol(w);
            first = false;
        } else {
            // The question starts at column 1 and has one blank after it, so this is the column
            // where the cursor stood after the first printing.
            pl_wlocate(w, lablen(question) + 2, 12);
        }
        int c = rwxgetch();
        // Keys 1 to 9 select macros 0 to 8 and A selects macro 9; -1 stands for a key that is no
        // macro.
        int n = c >= '1' && c <= '9' ? c - '1' : c == 'A' ? 9 : -1;
        if (n >= 0) {
            int line = n + 1;
            mgets(w, line, P_MAC(n));
            // A run-time marker, not a setting: the row is not marked, so
            // no configuration file is ever told about it.
            snprintf(P_CHANGED, sizeof(mpars[0].value), "%s", "CHANGED");
            // The edit field is wider than the listing, so the row is written again in its normal
            // form.
            pl_wlocate(w, 0, line);
            out_mac(w, P_MAC(n), n < 9 ? (char)('1' + n) : 'A');
        } else if (c == 10) {
            pl_wclose(w, 1);
            return;
        }
    }
}

// Draws one page of the conversion screen from character `start`.
static void conv_page(WIN *w, int start) {
    pl_winclr(w);
    pl_wputs(w, _(" char    in out    char    in out    char    in out    char    in out\n"));
    for (int c = start; c < start + 16 && c <= 255; c++) {
        for (int col = 0; col < 4; col++) {
            int ch = c + 16 * col;
            bool last = col == 3;
            if (ch > 255)
                pl_wputs(w, last ? "               \n" : "                  ");
            else
                pl_wprintf(w, last ? "%3d (%c) %3d %3d\n" : "%3d (%c) %3d %3d   ", ch, prch(ch),
                           conv.vt_inmap[ch], conv.vt_outmap[ch]);
        }
    }
    pl_wputs(w, _("\n A - load table\tB - save table"));
    if (P_CONVF[0]) pl_wprintf(w, _("\tfile:%s"), P_CONVF);
    pl_wputs(w, _("\n C - edit char\tD - next screen\tE - prev screen\n"));
    pl_wprintf(w, _(" F - convert capture: %s\n"), P_CONVCAP);
    pl_wredraw(w, 1);
}

// A character number 0-255 from what the user typed, or -1.
static int char_number(const char *s) {
    char *end;
    long v = strtol(s, &end, 10);
    // Rejects input without any digits as well as numbers outside the tables' index range. Parsing
    // stops at the first other character, so "12a" gives 12.
    if (end == s || v < 0 || v > 255) return -1;
    return (int)v;
}

// Reads a character number at (x, y), starting from `buf`.
static int edit_number(WIN *w, int x, int y, char *buf) {
    pl_wlocate(w, x, y);
    // A negative result from the input and a bad number both come back as -1, so callers treat
    // them alike.
    if (pl_wgets(w, buf, 7, 7) < 0) return -1;
    return char_number(buf);
}

// A and B: loads the table from a file or saves it to one, the name asked
// on the bottom row. The old name is kept whole (it may be longer than the
// field), and so are its marks: the setting changes only when the table was
// loaded or saved under a new name.
static void conv_file(WIN *w, int start, int c) {
    std::string old = P_CONVF;
    const int old_flags = mpars[PAR_CONVF].flags;
    const char *prompt = c == 'A' ? _("Load file: %s") : _("Save as file: %s");
    pl_wprintf(w, prompt, old.c_str());
    pgets(w, lablen(prompt) - 1, 21, P_CONVF, 64, 64, 1);
    mpars[PAR_CONVF].flags = old_flags;
    int failed = c == 'A' ? loadconv(P_CONVF) : saveconv(P_CONVF);
    if (failed) {
        snprintf(P_CONVF, sizeof(mpars[0].value), "%s", old.c_str());
        return;
    }
    if (old != P_CONVF) mark_changed(P_CONVF);
    conv_page(w, start);
}

// Asks on the bottom row, at column x, for a new value of one side of
// character ch's conversion, shown first as it is: the value, or -1 (told)
// when it is not a character number.
static int ask_conv_value(WIN *w, int x, const char *prompt, unsigned char now) {
    char buf[7];
    snprintf(buf, sizeof buf, "%d", now);
    pl_wlocate(w, x + 2, 21);
    pl_wprintf(w, prompt, buf);
    int v = edit_number(w, x + lablen(prompt), 21, buf);
    if (v < 0) werror("%s", _("Input character ascii value 0-255"));
    return v;
}

// C: edits one character's input and output conversion, each kept as soon
// as it is given.
static void conv_edit_char(WIN *w, int start) {
    const char *what = _("Character to be edited: ");
    pl_wputs(w, what);
    char buf[7] = "";
    int ch = edit_number(w, lablen(what), 21, buf);
    if (ch < 0) {
        werror("%s", _("Input character ascii value 0-255"));
        return;
    }
    int v = ask_conv_value(w, 28, _("Change input to: %s"), conv.vt_inmap[ch]);
    if (v < 0) return;
    conv.vt_inmap[ch] = (unsigned char)v;
    v = ask_conv_value(w, 52, _("Change output to: %s"), conv.vt_outmap[ch]);
    if (v < 0) return;
    conv.vt_outmap[ch] = (unsigned char)v;
    conv_page(w, start);
}

void doconv() {
    WIN *w = open_setup_win(1, 1, 77, 22);
    if (w == nullptr) return;
    pl_wtitle(w, TITLE_CENTER, _("Character conversion"));
    int start = 32;
    conv_page(w, start);

    for (;;) {
        pl_wlocate(w, 1, 21);
        pl_wclreol(w);
        pl_wflush();
        int c = rwxgetch();
        switch (c) {
        case 'A':
        case 'B':
            conv_file(w, start, c);
            break;
        case 'C':
            conv_edit_char(w, start);
            break;
        case 'D':
            start += 64;
            if (start > 255) start = 0;
            conv_page(w, start);
            break;
        case 'E':
            start -= 64;
            if (start < 0) start = 0;
            conv_page(w, start);
            break;
        case 'F':
            psets(P_CONVCAP, yes_no_flipped(P_CONVCAP));
            conv_page(w, start);
            break;
        case 10:
            pl_wclose(w, 1);
            return;
        default:
            break;
        }
    }
}
