// "Screen and keyboard" (command key, backspace code, status line, colours,
// scroll-back size, macros, character conversion and the start-up switches)
// and "Terminal settings" (emulation, backspace code, status line, transmit
// delays and the answerback text).
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "files/files.h"
#include "settings/setup_rows.h"
#include "emulator/emulator.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>

namespace {

// ---- Rows both screens have ----

// The keyboard sends the new backspace code at once.
void tell_backspace(setup_ctx &, const setup_row &, int) {
    vt_set_bs(P_BACKSPACE[0] == 'B' ? BACKSPACE_SENDS_BS : BACKSPACE_SENDS_DEL);
}

// A status line switched off leaves its line to the terminal at once; one
// switched on takes it back when the screen has a line to spare (or, in the
// terminal settings, when the terminal's own status line is in use).
void status_line_switched(bool more_for_on) {
    if (P_STATUSLINE[0] == 'd')
        settings_session.set_status_temporary(1);
    else if (the_screen.LINES > 24 || more_for_on)
        settings_session.set_status_temporary(0);
}
void status_line_switched_here(setup_ctx &, const setup_row &, int) {
    status_line_switched(false);
}
void status_line_switched_term(setup_ctx &, const setup_row &, int) {
    status_line_switched(use_status != 0);
}

// ---- Screen and keyboard ----

struct scrkeyb_ctx : setup_ctx {
    bool eperm_retry = false; // the macros file field was just offered again
};

// The command-key dialog.
void command_key(setup_ctx &ctx, const setup_row &, int) {
    WIN *k = open_setup_win(11, 8, 73, 17, BORDER_SINGLE);
    if (k == nullptr) return;
    pl_wtitle(k, TITLE_CENTER, _("Program new command key"));
    pl_wputs(k, _("\n Press the new command key. If you want to use\n"
                  " the META or ALT key enter:\n\n"
                  "  o SPACE if your meta key sets the 8th bit high\n"
                  "  o ESC   if your meta key sends the ESCAPE prefix (standard)\n\n\n"
                  " Press new command key: "));
    pl_wredraw(k, 1);
    int c = wxgetch();
    pl_wclose(k, 1);
    if (c < 0) return; // nothing was pressed

    char value[16];
    if (c == ' ')
        snprintf(value, sizeof value, "%s", "Meta-8th bit ");
    else if (c == 27)
        snprintf(value, sizeof value, "%s", "Escape (Meta)");
    else
        snprintf(value, sizeof value, "^%c           ", (c & 31) + 64);
    psets(P_ESCAPE_KEY, value);
    escape = P_ESCAPE_KEY[0] == 'E' ? 27 : P_ESCAPE_KEY[0] == '^' ? (P_ESCAPE_KEY[1] & 31) : 128;
    settings_session.command_key_changed();
    ctx.ask();
}

// Colour rows keep their colour number in `var` and its name in the setting.
// A number no name gives (from a colour name the file spelt wrongly) shows
// the stored text.
void show_colour(const setup_ctx &, const setup_row &row, int, char *buf, size_t size) {
    int n = *row.var;
    snprintf(buf, size, "%s", n >= 0 && n <= 7 ? _(J_col[n]) : mpars[row.par].value);
}

// The next colour, 7 wrapping to 0; the terminal and status windows take it
// at once, menus from the next window on.
void step_colour(setup_ctx &, const setup_row &row, int) {
    int &n = *row.var;
    n = n >= 0 && n < 7 ? n + 1 : 0;
    psets(mpars[row.par].value, J_col[n]);
    settings_session.colours_changed(row.par == PAR_TFCOLOR || row.par == PAR_TBCOLOR,
                                     row.par == PAR_SFCOLOR || row.par == PAR_SBCOLOR);
}

constexpr setup_row colour_row(char key, const char *label, par_id par, int *var) {
    setup_row r = action_row(key, label, step_colour, par, show_colour);
    r.var = var;
    return r;
}

// The scroll-back size stays between 0 and 5000 lines; it takes effect at
// the next start.
void clamp_histlines(setup_ctx &, const setup_row &, int) {
    long n = strtol(P_HISTLINES, nullptr, 10);
    if (n < 1) psets(P_HISTLINES, "0");
    if (n > 4999) psets(P_HISTLINES, "5000");
}

// A new macros file name reads the macros in it; a file that is not there
// yet is fine (it is written when the macros are saved).
void read_macros_file(setup_ctx &ctx, const setup_row &, int) {
    auto &sc = static_cast<scrkeyb_ctx &>(ctx);
    std::string name = pfix_home(P_MACROS);
    FILE *fp = fopen(name.c_str(), "r+");
    if (fp) {
        werror("%s", _("Reading macros"));
        std::string said;
        errno = 0;
        bool failed = readmacs(fp, 0, name.c_str(), &said) != 0 || ferror(fp);
        int err = errno ? errno : EIO;
        fclose(fp);
        if (failed) {
            // What was not read must not be saved over.
            keep_unsaved(name.c_str());
            werror(_("ERROR: cannot read macro file %s: %s"), name.c_str(), strerror(err));
        }
        // One window for each line of what the reader had to say.
        for (size_t at = 0, nl; (nl = said.find('\n', at)) != std::string::npos; at = nl + 1)
            werror("%s", said.substr(at, nl - at).c_str());
        return;
    }
    int err = errno;
    if (err != ENOENT) keep_unsaved(name.c_str());
    if (err == EPERM) {
        werror("%s", _("ERROR: you do not have permission to create a file there!"));
        // The name has to change: offer the field again, once.
        if (!sc.eperm_retry) ctx.again = 'L';
        sc.eperm_retry = !sc.eperm_retry;
    } else if (err != ENOENT) {
        werror(_("ERROR: cannot open macro file %s"), name.c_str());
    }
}

void edit_macros(setup_ctx &, const setup_row &, int) {
    domacros();
}

void edit_conversion(setup_ctx &, const setup_row &, int) {
    doconv();
}

void show_conv_file(const setup_ctx &, const setup_row &, int, char *buf, size_t size) {
    snprintf(buf, size, "%.16s", P_CONVF);
}

// The hexadecimal display switches at once.
void hex_display_switched(setup_ctx &, const setup_row &, int) {
    settings_session.set_hex_display(is_yes(P_DISPLAYHEX));
}

constexpr setup_row scrkeyb_rows[] = {
    action_row('A', N_(" A - Command key is         :"), command_key, PAR_ESCAPE_KEY, nullptr,
               RF_TRANSLATE),
    choice_row('B', N_(" B - Backspace key sends    :"), PAR_BACKSPACE, "DEL", "BS", 0,
               tell_backspace),
    choice_row('C', N_(" C - Status line is         :"), PAR_STATUSLINE, "enabled", "disabled",
               RF_TRANSLATE, status_line_switched_here),
    yesno_row('D', N_(" D - Alarm sound            :"), PAR_SOUND),
    colour_row('E', N_(" E - Foreground Color (menu):"), PAR_MFCOLOR, &mfcolor),
    colour_row('F', N_(" F - Background Color (menu):"), PAR_MBCOLOR, &mbcolor),
    colour_row('G', N_(" G - Foreground Color (term):"), PAR_TFCOLOR, &conf.tfcolor),
    colour_row('H', N_(" H - Background Color (term):"), PAR_TBCOLOR, &conf.tbcolor),
    colour_row('I', N_(" I - Foreground Color (stat):"), PAR_SFCOLOR, &conf.sfcolor),
    colour_row('J', N_(" J - Background Color (stat):"), PAR_SBCOLOR, &conf.sbcolor),
    number_row('K', N_(" K - History Buffer Size    :"), PAR_HISTLINES, 6, 6, 0, clamp_histlines),
    text_row('L', N_(" L - Macros file            :"), PAR_MACROS, 64, 64, 0, RF_TILDE,
             read_macros_file),
    action_row('M', N_(" M - Edit Macros"), edit_macros),
    yesno_row('N', N_(" N - Macros enabled         :"), PAR_MACENAB),
    action_row('O', N_(" O - Character conversion   :"), edit_conversion, PAR_CONVF,
               show_conv_file),
    yesno_row('P', N_(" P - Add linefeed           :"), PAR_ADDLINEFEED),
    yesno_row('Q', N_(" Q - Local echo             :"), PAR_LOCALECHO),
    yesno_row('R', N_(" R - Line Wrap              :"), PAR_LINEWRAP),
    yesno_row('S', N_(" S - Hex Display            :"), PAR_DISPLAYHEX, hex_display_switched),
    yesno_row('T', N_(" T - Add carriage return    :"), PAR_ADDCARRETURN),
};

// Leaving: menu or terminal text must stay readable, and a new scroll-back
// size needs a restart.
bool scrkeyb_may_leave(setup_ctx &) {
    if (mfcolor == mbcolor || conf.tfcolor == conf.tbcolor) {
        const char *msg = mfcolor == mbcolor
                              ? _("Menu foreground == background color, change!")
                              : _("Terminal foreground == background color, change!");
        int of = mfcolor, ob = mbcolor;
        mfcolor = WHITE;
        mbcolor = BLACK;
        werror("%s", msg);
        mfcolor = of;
        mbcolor = ob;
        return false;
    }
    if (atoi(P_HISTLINES) != conf.num_hist_lines) {
        WIN *h = open_setup_win(14, 9, 70, 15, BORDER_SINGLE);
        if (h) {
            pl_wtitle(h, TITLE_CENTER, _("History Buffer Size"));
            // One row each, so that no word is broken at the box's edge.
            static const char *const notice[] = {
                N_("You have changed the history buffer size."),
                N_("You will need to save the configuration file and"),
                N_("restart pelorin for the change to take effect."), "",
                N_("Hit a key to Continue... ")};
            for (int i = 0; i < (int)std::size(notice); i++) {
                pl_wlocate(h, 3, 1 + i);
                pl_wputs(h, notice[i][0] ? _(notice[i]) : "");
            }
            pl_wredraw(h, 1);
            wxgetch();
            pl_wclose(h, 1);
        }
    }
    return true;
}

constexpr setup_screen scrkeyb_screen = {
    .title = N_("Screen and keyboard"),
    .x1 = 15,
    .y1 = 2,
    .x2 = 69,
    .question_x = 2,
    .question = N_("Change which setting?  (Esc to exit)"),
    .rows = scrkeyb_rows,
    .may_leave = scrkeyb_may_leave,
};

// ---- Terminal settings ----

struct term_ctx : setup_ctx {
    int new_term = -1; // the emulation chosen here, -1 until A is pressed
};

void show_emulation(const setup_ctx &ctx, const setup_row &, int, char *buf, size_t size) {
    int t = static_cast<const term_ctx &>(ctx).new_term;
    if (t < 0) t = vt.type;
    snprintf(buf, size, "%s", t == VT100 ? "VT102" : "ANSI");
}

// A: the other emulation, and the backspace code that goes with it. The
// emulation itself changes when the screen is left.
void switch_emulation(setup_ctx &ctx, const setup_row &row, int key) {
    auto &tc = static_cast<term_ctx &>(ctx);
    if (tc.new_term < 0) tc.new_term = vt.type;
    if (tc.new_term == VT100) {
        psets(P_BACKSPACE, "BS");
        tc.new_term = ANSI;
    } else {
        psets(P_BACKSPACE, "DEL");
        tc.new_term = VT100;
    }
    ctx.redraw(PAR_BACKSPACE);
    tell_backspace(ctx, row, key);
}

constexpr setup_row term_rows[] = {
    action_row('A', N_(" A -      Terminal emulation :"), switch_emulation, PAR_END,
               show_emulation),
    choice_row('B', N_(" B -     Backspace key sends :"), PAR_BACKSPACE, "DEL", "BS", 0,
               tell_backspace),
    choice_row('C', N_(" C -          Status line is :"), PAR_STATUSLINE, "enabled", "disabled",
               RF_TRANSLATE, status_line_switched_term),
    int_row('D', N_(" D -   Newline tx delay (ms) :"), &vt_opts.nl_delay, 5, 5),
    text_row('E', N_(" E -          ENQ answerback :"), PAR_ANSWERBACK, 50, 50),
    int_row('F', N_(" F - Character tx delay (ms) :"), &vt_opts.ch_delay, 5, 5),
};

constexpr setup_screen term_screen = {
    .title = N_("Terminal settings"),
    .x1 = 15,
    .y1 = 7,
    .x2 = 64,
    .top = 1,
    .below = 1,
    .rows = term_rows,
};

} // namespace

void doscrkeyb() {
    char old_status = P_STATUSLINE[0];
    scrkeyb_ctx ctx;
    run_setup_screen(scrkeyb_screen, ctx);
    if (P_STATUSLINE[0] != old_status) settings_session.rebuild_windows();
}

int dotermmenu() {
    char old_status = P_STATUSLINE[0];
    term_ctx ctx;
    run_setup_screen(term_screen, ctx);
    if (P_STATUSLINE[0] != old_status && ctx.new_term < 0) settings_session.rebuild_windows();
    return ctx.new_term;
}
