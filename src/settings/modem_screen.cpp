// "Modem and dialing": the modem strings, the answers that mean connected or
// not, the dialing limits, and the modem switches in a second column.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "files/files.h"
#include "settings/setup_rows.h"

namespace {

// What "Init string" and "Reset string" start from when they are empty.
const char *const modem_defaults[2] = {"~^M~AT S7=45 S0=0 L1 V1 X4 &c1 E1 Q0^M", "^M~ATZ^M~"};

// A and B: an empty string is first filled in with the modem's usual one, so
// that editing starts from it.
void edit_with_default(setup_ctx &ctx, const setup_row &row, int key) {
    char *v = mpars[row.par].value;
    // Only an empty string gets the default; one that already has text goes to the editor
    // unchanged.
    if (v[0] == '\0') {
        const row_place &p = ctx.place(row);
        // The default goes straight into the setting, not into a scratch copy, and any key other
        // than A picks the reset string.
        snprintf(v, sizeof mpars[0].value, "%s", modem_defaults[key == 'A' ? 0 : 1]);
        // The row was drawn while the value was empty, so the new text has to be put on the screen
        // before the editor takes over.
        pl_wlocate(ctx.w, p.vx, p.y);
        put_clipped(ctx.w, v, row.clip);
    }
    edit_row_text(ctx, row);
}

// J: the four "no connect" answers, two to a line.
void show_no_connect(const setup_ctx &, const setup_row &, int line, char *buf, size_t size) {
    // Called once for each of the row's two lines. Each answer is cut or padded to 20 characters
    // and followed by two blanks, which puts the second one 22 columns in.
    if (line == 0)
        snprintf(buf, size, "%-20.20s  %.20s", P_MNOCON1, P_MNOCON2);
    else
        snprintf(buf, size, "%-20.20s  %.20s", P_MNOCON3, P_MNOCON4);
}

void edit_no_connect(setup_ctx &ctx, const setup_row &row, int) {
    const row_place &p = ctx.place(row);
    // The four answers are asked for in turn, in the places where show_no_connect puts them. The
    // field shows 20 characters but an answer may have 64, so a long one is seen whole only here.
    pgets(ctx.w, p.vx, p.y, P_MNOCON1, 20, 64, 0);
    pgets(ctx.w, p.vx + 22, p.y, P_MNOCON2, 20, 64, 0);
    pgets(ctx.w, p.vx, p.y + 1, P_MNOCON3, 20, 64, 0);
    pgets(ctx.w, p.vx + 22, p.y + 1, P_MNOCON4, 20, 64, 0);
}

void show_speed_kind(const setup_ctx &, const setup_row &, int, char *buf, size_t size) {
    snprintf(buf, size, "%s", sspd(P_SHOWSPEED));
}

void status_shows_speed(setup_ctx &, const setup_row &, int) {
    settings_session.show_status();
}

// Rows are listed in display order. J must stay at two lines, because its show and edit functions
// both use a second one. Q to T form the second column, four rows to match M to P.
constexpr setup_row modem_rows[] = {
    edited_by(text_row('A', N_(" A - Init string ........."), PAR_MINIT, 64, 64, 48),
              edit_with_default),
    edited_by(text_row('B', N_(" B - Reset string ........"), PAR_MRESET, 64, 64, 48),
              edit_with_default),
    text_row('C', N_(" C - Dialing prefix #1...."), PAR_MDIALPRE, 64, 64, 48),
    text_row('D', N_(" D - Dialing suffix #1...."), PAR_MDIALSUF, 64, 64, 48),
    text_row('E', N_(" E - Dialing prefix #2...."), PAR_MDIALPRE2, 64, 64, 48),
    text_row('F', N_(" F - Dialing suffix #2...."), PAR_MDIALSUF2, 64, 64, 48),
    text_row('G', N_(" G - Dialing prefix #3...."), PAR_MDIALPRE3, 64, 64, 48),
    text_row('H', N_(" H - Dialing suffix #3...."), PAR_MDIALSUF3, 64, 64, 48),
    text_row('I', N_(" I - Connect string ......"), PAR_MCONNECT, 64, 64, 48),
    on_lines(action_row('J', N_(" J - No connect strings .."), edit_no_connect, PAR_END,
                        show_no_connect),
             2),
    text_row('K', N_(" K - Hang-up string ......"), PAR_MHANGUP, 64, 64, 48),
    text_row('L', N_(" L - Dial cancel string .."), PAR_MDIALCAN, 64, 64, 48),
    blank_row(),
    number_row('M', N_(" M - Dial time ..........."), PAR_MDIALTIME, 4, 4, 3),
    number_row('N', N_(" N - Delay before redial ."), PAR_MRDELAY, 4, 4, 3),
    number_row('O', N_(" O - Number of tries ....."), PAR_MRETRIES, 4, 4, 3),
    number_row('P', N_(" P - DTR drop time (0=no)."), PAR_MDROPDTR, 4, 4, 3),
    in_col2(yesno_row('Q', N_(" Q - Auto bps detect ....."), PAR_MAUTOBAUD)),
    in_col2(yesno_row('R', N_(" R - Modem has DCD line .."), PAR_HASDCD)),
    in_col2(shown_by(choice_row('S', N_(" S - Status line shows ..."), PAR_SHOWSPEED, "d", "l", 0,
                                status_shows_speed),
                     show_speed_kind)),
    in_col2(yesno_row('T', N_(" T - Multi-line untag ...."), PAR_MULTILINE)),
};

// The second column starts level with row M, so moving or renaming that key means changing
// col2_beside too.
constexpr setup_screen modem_screen = {
    .title = N_("Modem and dialing parameter setup"),
    .x1 = 2,
    .y1 = 2,
    .x2 = 77,
    .top = 1,
    .gap = 1,
    .question_x = 1,
    .hint = N_("    Return or Esc to exit. Edit A+B to get defaults."),
    .batch = true,
    .col2_x = 34,
    .col2_beside = 'M',
    .rows = modem_rows,
};

} // namespace

// All of the screen's behaviour comes from the tables above; the context lives only for this one
// run.
void domodem() {
    setup_ctx ctx;
    run_setup_screen(modem_screen, ctx);
}
