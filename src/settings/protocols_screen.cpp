// "File transfer protocols": the table of the twelve protocol slots, and the
// switches for automatic zmodem downloads and the file selection window.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "files/files.h"
#include "settings/setup_rows.h"

#include <cstring>

namespace {

// Columns of a protocol slot's five flag letters.
const int proto_cols[5] = {47, 52, 57, 65, 73};

bool proto_used(const char *pname) {
    return strlen(pname) > 5;
}

// The slot's line (slot n on line n + 1 of the table).
void proto_line(WIN *w, int y0, int n) {
    const char *v = P_PNAME(n);
    pl_wlocate(w, 1, y0 + n + 1);
    if (proto_used(v))
        pl_wprintf(w, "%c  %-10.10s %-31.31s %c    %c    %c       %c       %c", 'A' + n, v + 5,
                   P_PPROG(n), v[0], v[1], v[2], v[3], v[4]);
    else
        pl_wprintf(w, "%c    -", 'A' + n);
}

void draw_table(setup_ctx &ctx, const setup_row &row) {
    int y0 = ctx.place(row).y;
    pl_wlocate(ctx.w, 0, y0);
    pl_wputs(ctx.w, _("     Name             Program"));
    pl_wlocate(ctx.w, 46, y0);
    pl_wputs(ctx.w, _("Name U/D FullScr IO-Red. Multi"));
    for (int n = 0; n < 12; n++)
        proto_line(ctx.w, y0, n);
}

// Letters A to L: edit that slot's name, program and flag letters.
void edit_slot(setup_ctx &ctx, const setup_row &row, int key) {
    WIN *w = ctx.w;
    int n = key - 'A';
    char *v = P_PNAME(n);
    int line = ctx.place(row).y + n + 1;
    mark_changed(v);
    if (!proto_used(v)) {
        // A new entry: upload, no full screen, redirected, single file.
        v[0] = 'Y';
        v[1] = 'U';
        v[2] = 'N';
        v[3] = 'Y';
        if (v[4] != 'Y' && v[4] != 'N') v[4] = 'N';
        v[5] = '\0';
        P_PPROG(n)[0] = '\0';
        pl_wlocate(w, 4, line);
        pl_wputs(w, "       ");
    }
    pl_wlocate(w, 4, line);
    pl_wgets(w, v + 5, 10, 64);
    pgets(w, 15, line, P_PPROG(n), 31, 64, 0);

    for (int i = 0; i < 5; i++) {
        for (;;) {
            pl_wlocate(w, proto_cols[i], line);
            pl_wputc(w, (unsigned char)v[i]);
            pl_wlocate(w, proto_cols[i], line);
            int c = rwxgetch();
            if (c == 10) break;
            if (i == 1 ? (c == 'U' || c == 'D') : (c == 'Y' || c == 'N')) v[i] = (char)c;
        }
    }
}

// Space: empty a slot's name; its letters and program stay.
void delete_slot(setup_ctx &ctx, const setup_row &, int) {
    WIN *w = ctx.w;
    int y0 = ctx.place(ctx.scr->rows[0]).y; // the table's heading
    pl_wlocate(w, ctx.scr->question_x, ctx.question_y);
    pl_wputs(w, _("Delete which protocol? "));
    pl_wclreol(w);
    int d = rwxgetch();
    if (d >= 'A' && d <= 'L') {
        int n = d - 'A';
        P_PNAME(n)[5] = '\0';
        mark_changed(P_PNAME(n));
        pl_wlocate(w, 3, y0 + n + 1);
        pl_wclreol(w);
        pl_wputs(w, "   -");
    }
    ctx.ask();
}

void show_zauto(const setup_ctx &, const setup_row &, int, char *buf, size_t size) {
    snprintf(buf, size, "%c", P_ZAUTO[0] ? P_ZAUTO[0] : ' ');
}

// M: the slot started by a zmodem download announcement; Return, Escape or
// space switch it off.
void choose_zauto(setup_ctx &ctx, const setup_row &row, int) {
    const row_place &p = ctx.place(row);
    pl_wlocate(ctx.w, p.vx, p.y);
    pl_wputs(ctx.w, " \b");
    int k = rwxgetch();
    if ((k >= 'A' && k <= 'L') || k == 10 || k == ' ') {
        if (P_ZAUTO[0] == '\0') P_ZAUTO[1] = '\0';
        P_ZAUTO[0] = k == 10 ? ' ' : (char)k;
        mark_changed(P_ZAUTO);
    }
}

// Asking for the download directory goes with the selection window.
void fselw_changed(setup_ctx &ctx, const setup_row &, int) {
    if (!is_yes(P_FSELW)) {
        psets(P_ASKDNDIR, "No ");
        ctx.redraw(PAR_ASKDNDIR);
    }
}
void askdndir_changed(setup_ctx &ctx, const setup_row &, int) {
    if (is_yes(P_ASKDNDIR)) {
        psets(P_FSELW, "Yes");
        ctx.redraw(PAR_FSELW);
    }
}

constexpr setup_row proto_rows[] = {
    block_row('A', 'L', 13, draw_table, edit_slot),
    action_row('M', N_("M  Zmodem download string activates..."), choose_zauto, PAR_ZAUTO,
               show_zauto),
    yesno_row('N', N_("N  Use filename selection window......"), PAR_FSELW, fselw_changed),
    yesno_row('O', N_("O  Prompt for download directory......"), PAR_ASKDNDIR, askdndir_changed),
    on_lines(action_row(' ', nullptr, delete_slot), 0),
};

constexpr setup_screen proto_screen = {
    .x1 = 1,
    .y1 = 3,
    .x2 = 78,
    .row_x = 1,
    .gap = 1,
    .question_x = 3,
    .question = N_("Change which setting? (SPACE to delete)"),
    .rows = proto_rows,
};

} // namespace

void doproto() {
    setup_ctx ctx;
    run_setup_screen(proto_screen, ctx);
}
