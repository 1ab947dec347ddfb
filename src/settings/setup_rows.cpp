// The input helpers every setup screen shares, and the loop that draws a
// screen from its row table and changes a setting when its letter is typed.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "files/files.h"
#include "settings/setup_rows.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

// ======================================================================
// Input helpers
// ======================================================================

int rwxgetch() {
    // Whatever the screen drew is shown before it waits for the user.
    pl_wflush();
    int c = wxgetch();
    // A closed keyboard leaves the screen the way Escape does, so that no
    // screen waits for a key that can never come.
    if (c < 0 || c == '\r' || c == '\n' || c == 27) return 10;
    if (c <= 255 && islower(c)) return toupper(c);
    return c;
}

void put_clipped(WIN *w, const char *s, int n) {
    int room = w->xs - w->curx;
    if (n > room) n = room;
    size_t left = strlen(s);
    for (int i = 0; i < n && left > 0; i++) {
        wchar_t wc;
        int k = one_mbtowc(&wc, s, left);
        if (k <= 0) k = 1;
        pl_wputc(w, wc);
        s += k;
        left -= (size_t)k;
    }
}

void pgets(WIN *w, int x, int y, char *s, int len, int maxl, int extend_tilde) {
    pl_wlocate(w, x, y);
    pl_wgets(w, s, len, maxl);
    if (extend_tilde && (strcmp(s, "~") == 0 || strncmp(s, "~/", 2) == 0)) {
        const char *home = getenv("HOME");
        if (home && strlen(s) + strlen(home) <= (size_t)maxl) {
            std::string t = std::string(home) + (s + 1);
            memcpy(s, t.c_str(), t.size() + 1);
            pl_wlocate(w, x, y);
            put_clipped(w, s, len);
        }
    }
    mark_changed(s);
}

void psets(char *s, const char *text) {
    snprintf(s, sizeof(mpars[0].value), "%s", text);
    mark_changed(s);
}

const char *sspd(const char *value) {
    return value[0] == 'd' ? _("DTE speed ") : _("line speed");
}

const char *yes_no_flipped(const char *value) {
    return is_yes(value) ? "No " : "Yes";
}

int lablen(const char *label) {
    return (int)mbslen(label);
}

WIN *open_setup_win(int x1, int y1, int x2, int y2, int border) {
    return pl_wopen(x1, y1, x2, y2, border, stdattr, mfcolor, mbcolor, 0, 0, 1);
}

// ======================================================================
// Laying out a screen
// ======================================================================

namespace {

const char *question_of(const setup_screen &scr) {
    return _(scr.question ? scr.question : N_("Change which setting?"));
}

// Places every row: the first column from `top` down, the second column
// from the line of the row it starts beside. Returns the first line under
// the rows.
int lay_out(const setup_screen &scr, std::vector<row_place> &at) {
    at.assign(scr.rows.size(), row_place{});
    int y = scr.top;
    int col2_y = -1;
    std::vector<bool> col2_pending(scr.rows.size(), false);
    for (size_t i = 0; i < scr.rows.size(); i++) {
        const setup_row &r = scr.rows[i];
        if (r.lines == 0) continue;
        if (r.flags & RF_COL2) {
            col2_pending[i] = true;
            continue;
        }
        if (r.key != 0 && r.key == scr.col2_beside) col2_y = y;
        at[i].x = scr.row_x;
        at[i].y = y;
        y += r.lines;
    }
    // With no row to start beside, the second column starts at the top.
    if (col2_y < 0) col2_y = scr.top;
    int end = y;
    for (size_t i = 0; i < scr.rows.size(); i++) {
        if (!col2_pending[i]) continue;
        at[i].x = scr.col2_x;
        at[i].y = col2_y;
        col2_y += scr.rows[i].lines;
    }
    return std::max(end, col2_y);
}

bool has_value(const setup_row &r) {
    switch (r.kind) {
    case ROW_BLANK:
    case ROW_BLOCK:
        return false;
    case ROW_INT:
        return true;
    default:
        return r.par != PAR_END || r.show != nullptr;
    }
}

// The text shown for line `line` of a row.
std::string shown(const setup_ctx &ctx, const setup_row &r, int line) {
    char buf[160];
    if (r.show) {
        buf[0] = '\0';
        r.show(ctx, r, line, buf, sizeof buf);
        return buf;
    }
    if (line > 0) return "";
    if (r.kind == ROW_INT) {
        snprintf(buf, sizeof buf, "%d", *r.var);
        return buf;
    }
    const char *v = mpars[r.par].value;
    if (r.flags & RF_TRANSLATE) v = _(v);
    std::string s = v;
    if (r.clip > 0 && mbslen(s.c_str()) > (size_t)r.clip) {
        // Cut after `clip` characters, not bytes.
        size_t at = 0;
        for (int n = 0; n < r.clip && at < s.size(); n++) {
            wchar_t wc;
            int k = one_mbtowc(&wc, s.c_str() + at, s.size() - at);
            at += k > 0 ? (size_t)k : 1;
        }
        s.resize(at);
    }
    return s;
}

// The first column of the second column on line y, or the window's width
// when nothing stands to the right there.
int right_limit(const setup_ctx &ctx, const row_place &p, int y) {
    const setup_screen &scr = *ctx.scr;
    if (p.x >= scr.col2_x || scr.col2_x == 0) return ctx.w->xs;
    for (size_t i = 0; i < scr.rows.size(); i++) {
        const row_place &o = ctx.at[i];
        if (o.x == scr.col2_x && o.y >= 0 && y >= o.y && y < o.y + scr.rows[i].lines)
            return scr.col2_x;
    }
    return ctx.w->xs;
}

// Writes line `line` of a row's value; with `clear`, blanks out what is
// left of the field after it.
void write_value(setup_ctx &ctx, const setup_row &r, int line, bool clear) {
    const row_place &p = ctx.place(r);
    if (p.y < 0) return;
    WIN *w = ctx.w;
    int y = p.y + line;
    pl_wlocate(w, p.vx, y);
    put_clipped(w, shown(ctx, r, line).c_str(), w->xs);
    if (!clear) return;
    int limit = right_limit(ctx, p, y);
    if (limit >= w->xs) {
        pl_wclreol(w);
    } else {
        while (w->curx < limit)
            pl_wputc(w, ' ');
    }
}

void draw_row(setup_ctx &ctx, const setup_row &r) {
    const row_place &p = ctx.place(r);
    if (p.y < 0 || r.kind == ROW_BLANK) return;
    if (r.kind == ROW_BLOCK) {
        if (r.draw) r.draw(ctx, r);
        return;
    }
    if (r.label) {
        pl_wlocate(ctx.w, p.x, p.y);
        put_clipped(ctx.w, _(r.label), ctx.w->xs);
    }
    if (has_value(r))
        for (int line = 0; line < r.lines; line++)
            write_value(ctx, r, line, false);
}

// The row chosen by key c, or null.
const setup_row *row_for_key(const setup_screen &scr, int c) {
    for (const setup_row &r : scr.rows) {
        if (r.key == 0) continue;
        char last = r.last ? r.last : r.key;
        if (c >= (unsigned char)r.key && c <= (unsigned char)last) return &r;
    }
    return nullptr;
}

void edit_int(setup_ctx &ctx, const setup_row &r) {
    const row_place &p = ctx.place(r);
    char buf[16];
    int size = std::clamp((int)r.bufsize, 1, (int)sizeof buf);
    snprintf(buf, (size_t)size, "%d", *r.var);
    pl_wlocate(ctx.w, p.vx, p.y);
    pl_wgets(ctx.w, buf, r.width, size);
    long v = strtol(buf, nullptr, 10);
    *r.var = v < 0 ? 0 : (int)v;
}

// What pressing the row's letter does.
void change_row(setup_ctx &ctx, const setup_row &r, int key) {
    char *v = r.par != PAR_END ? mpars[r.par].value : nullptr;
    switch (r.kind) {
    case ROW_TEXT:
        edit_row_text(ctx, r);
        if (r.action) r.action(ctx, r, key);
        return;
    case ROW_NUMBER: {
        const std::string before = v;
        edit_row_text(ctx, r);
        if (r.action) r.action(ctx, r, key);
        // A text that is no value of the setting is said and undone.
        std::string why = par_value_problem(r.par, v);
        if (!why.empty()) {
            std::string msg = bad_value_text(_("Setup"), mpars[r.par].desc, v, why, before.c_str());
            psets(v, before.c_str());
            werror("%s", msg.c_str());
        }
        ctx.redraw(r);
        return;
    }
    case ROW_YESNO:
        psets(v, yes_no_flipped(v));
        break;
    case ROW_CHOICE:
        psets(v, v[0] == r.choice[0][0] ? r.choice[1] : r.choice[0]);
        break;
    case ROW_INT:
        edit_int(ctx, r);
        break;
    case ROW_ACTION:
    case ROW_BLOCK:
        if (r.action) r.action(ctx, r, key);
        if (has_value(r)) ctx.redraw(r);
        return;
    case ROW_BLANK:
        return;
    }
    if (r.action) r.action(ctx, r, key);
    ctx.redraw(r);
}

} // namespace

// ======================================================================
// The screen
// ======================================================================

const row_place &setup_ctx::place(const setup_row &row) const {
    static const row_place none;
    size_t i = (size_t)(&row - scr->rows.data());
    return i < at.size() ? at[i] : none;
}

void setup_ctx::redraw(const setup_row &row) {
    for (int line = 0; line < row.lines; line++)
        write_value(*this, row, line, true);
}

void setup_ctx::redraw(par_id par) {
    for (const setup_row &r : scr->rows)
        if (r.par == par && has_value(r)) redraw(r);
}

void setup_ctx::ask() {
    pl_wlocate(w, scr->question_x, question_y);
    pl_wputs(w, question_of(*scr));
    pl_wputc(w, ' ');
    if (scr->hint) pl_wputs(w, _(scr->hint));
    pl_wclreol(w);
}

void edit_row_text(setup_ctx &ctx, const setup_row &row) {
    const row_place &p = ctx.place(row);
    pgets(ctx.w, p.vx, p.y, mpars[row.par].value, row.width, row.bufsize,
          (row.flags & RF_TILDE) != 0);
}

int setup_screen_height(const setup_screen &scr) {
    std::vector<row_place> at;
    return lay_out(scr, at) + scr.gap + 1 + scr.below;
}

void run_setup_screen(const setup_screen &scr, setup_ctx &ctx) {
    ctx.scr = &scr;
    ctx.question_y = lay_out(scr, ctx.at) + scr.gap;
    int height = ctx.question_y + 1 + scr.below;
    for (size_t i = 0; i < scr.rows.size(); i++) {
        const setup_row &r = scr.rows[i];
        if (ctx.at[i].y >= 0) ctx.at[i].vx = ctx.at[i].x + (r.label ? lablen(_(r.label)) + 1 : 0);
    }

    // A screen that has grown past the bottom of the display moves up.
    int y1 = scr.y1;
    if (y1 + height > the_screen.LINES - 1) y1 = std::max(1, the_screen.LINES - 1 - height);
    ctx.w = open_setup_win(scr.x1, y1, scr.x2, y1 + height - 1, scr.border);
    if (ctx.w == nullptr) return;
    if (scr.title) pl_wtitle(ctx.w, TITLE_CENTER, _(scr.title));
    if (scr.batch) scr_set_dirflush(0);

    for (const setup_row &r : scr.rows)
        draw_row(ctx, r);
    ctx.ask();
    pl_wredraw(ctx.w, 1);
    const int qx = scr.question_x + lablen(question_of(scr)) + 1;

    for (;;) {
        int c;
        if (ctx.again) {
            c = ctx.again;
            ctx.again = 0;
        } else {
            pl_wlocate(ctx.w, qx, ctx.question_y);
            c = rwxgetch();
        }
        if (c == 10) {
            if (scr.may_leave == nullptr || scr.may_leave(ctx)) break;
            continue;
        }
        if (const setup_row *r = row_for_key(scr, c)) change_row(ctx, *r, c);
    }

    if (scr.batch) scr_set_dirflush(1);
    pl_wclose(ctx.w, 1);
    ctx.w = nullptr;
}
