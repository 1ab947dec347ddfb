// Row tables of the setup screens and the one loop that draws and edits them.
//
// A setup screen is a window with one row per setting (a letter, a label and
// the value after it) and a question line under the rows. Pressing a row's
// letter changes its setting in the way the row's kind says (edit the text,
// switch yes/no, switch between two texts, run a dialog), and the row's
// action then does whatever else the change needs: apply it to the line,
// tell the keyboard, update another row. The window is as high as its rows
// make it.
//
// Adding a yes/no setting to a screen is one line in the parameter list and
// one yesno_row() in the screen's table.
#pragma once

#include "base/messages.h"
#include "screen/screen.h"
#include "settings/settings.h"

#include <cstddef>
#include <span>
#include <vector>

struct setup_row;
struct setup_ctx;

// What pressing a row's letter does.
enum row_kind : unsigned char {
    ROW_TEXT,   // edit the setting's text in place
    ROW_NUMBER, // edit a number setting; the value is shown again afterwards
    ROW_YESNO,  // switch a yes/no setting between "Yes" and "No "
    ROW_CHOICE, // switch between two texts (see choice_row)
    ROW_INT,    // edit a number kept in a program variable, not in a setting
    ROW_ACTION, // the row's action does the change (a dialog, a sub-screen, ...)
    ROW_BLOCK,  // several lines drawn by the row's own function, several letters
    ROW_BLANK,  // an empty line between rows
};

// Row flags.
enum : unsigned char {
    RF_TILDE = 1,     // a leading "~" of an edited text becomes the home directory
    RF_TRANSLATE = 2, // the value is shown through the message catalogue
    RF_COL2 = 4,      // the row stands in the screen's second column
};

// Writes the text shown for line `line` of a row into buf.
using row_show_fn = void (*)(const setup_ctx &ctx, const setup_row &row, int line, char *buf,
                             size_t size);
// What else a change needs, or (ROW_ACTION, ROW_BLOCK) the change itself;
// `key` is the letter that was pressed.
using row_action_fn = void (*)(setup_ctx &ctx, const setup_row &row, int key);
// Draws a ROW_BLOCK row.
using row_draw_fn = void (*)(setup_ctx &ctx, const setup_row &row);

struct setup_row {
    char key = 0;                // the letter that chooses the row (0: none)
    char last = 0;               // with a range of letters, the last one (ROW_BLOCK)
    const char *label = nullptr; // untranslated; the value follows one blank after it
    row_kind kind = ROW_ACTION;
    par_id par = PAR_END; // the setting shown and changed; PAR_END for none
    short width = 0;      // edit field: columns on the screen
    short bufsize = 0;    // edit field: buffer size (at most bufsize - 1 bytes of text)
    short clip = 0;       // at most this many characters of the value are shown; 0: all that fit
    unsigned char flags = 0;
    unsigned char lines = 1; // lines the row takes on the screen; 0: a letter without a line
    const char *choice[2] = {nullptr, nullptr};
    int *var = nullptr; // ROW_INT: the variable; colour rows: the colour number
    row_show_fn show = nullptr;
    row_action_fn action = nullptr;
    row_draw_fn draw = nullptr;
};

// ---- Rows, checked against the parameter list when the table is built ----

// A text setting edited in place.
constexpr setup_row text_row(char key, const char *label, par_id par, int width, int bufsize,
                             int clip = 0, unsigned char flags = 0, row_action_fn then = nullptr) {
    if (par_defs[par].kind == PK_YESNO) throw "a yes/no setting belongs in a yesno_row";
    setup_row r;
    r.key = key;
    r.label = label;
    r.kind = ROW_TEXT;
    r.par = par;
    r.width = (short)width;
    r.bufsize = (short)bufsize;
    r.clip = (short)clip;
    r.flags = flags;
    r.action = then;
    return r;
}

// A number setting, edited in place and shown again afterwards; `then` may
// put it inside its limits first.
constexpr setup_row number_row(char key, const char *label, par_id par, int width, int bufsize,
                               int clip = 0, row_action_fn then = nullptr) {
    if (par_defs[par].kind != PK_NUMBER) throw "number_row needs a number setting";
    setup_row r = text_row(key, label, par, width, bufsize, clip, 0, then);
    r.kind = ROW_NUMBER;
    return r;
}

// A yes/no setting, switched by its letter.
constexpr setup_row yesno_row(char key, const char *label, par_id par,
                              row_action_fn then = nullptr) {
    if (par_defs[par].kind != PK_YESNO) throw "yesno_row needs a yes/no setting";
    setup_row r;
    r.key = key;
    r.label = label;
    r.kind = ROW_YESNO;
    r.par = par;
    r.flags = RF_TRANSLATE;
    r.action = then;
    return r;
}

// A setting switched between two texts: `from` (or any text beginning with
// its first letter) becomes `to`, any other text becomes `from`.
constexpr setup_row choice_row(char key, const char *label, par_id par, const char *from,
                               const char *to, unsigned char flags = 0,
                               row_action_fn then = nullptr) {
    if (par_defs[par].kind == PK_YESNO) throw "a yes/no setting belongs in a yesno_row";
    setup_row r;
    r.key = key;
    r.label = label;
    r.kind = ROW_CHOICE;
    r.par = par;
    r.choice[0] = from;
    r.choice[1] = to;
    r.flags = flags;
    r.action = then;
    return r;
}

// A number kept in a variable of the program (not saved with the settings).
constexpr setup_row int_row(char key, const char *label, int *var, int width, int bufsize) {
    setup_row r;
    r.key = key;
    r.label = label;
    r.kind = ROW_INT;
    r.var = var;
    r.width = (short)width;
    r.bufsize = (short)bufsize;
    return r;
}

// A row whose change is a function of its own; it shows the setting `par`
// (through `show` when given) and nothing when it has neither.
constexpr setup_row action_row(char key, const char *label, row_action_fn action,
                               par_id par = PAR_END, row_show_fn show = nullptr,
                               unsigned char flags = 0) {
    setup_row r;
    r.key = key;
    r.label = label;
    r.kind = ROW_ACTION;
    r.par = par;
    r.action = action;
    r.show = show;
    r.flags = flags;
    return r;
}

// Lines drawn by a function of their own, chosen by the letters key to last.
constexpr setup_row block_row(char key, char last, int nlines, row_draw_fn draw,
                              row_action_fn action) {
    setup_row r;
    r.key = key;
    r.last = last;
    r.kind = ROW_BLOCK;
    r.lines = (unsigned char)nlines;
    r.draw = draw;
    r.action = action;
    return r;
}

constexpr setup_row blank_row() {
    setup_row r;
    r.kind = ROW_BLANK;
    return r;
}

// The same row in the screen's second column.
constexpr setup_row in_col2(setup_row r) {
    r.flags |= RF_COL2;
    return r;
}

// The same row with more lines (the show function gives each of them), or
// with none: a letter that does something without a line of its own.
constexpr setup_row on_lines(setup_row r, int nlines) {
    r.lines = (unsigned char)nlines;
    return r;
}

// The same row changed by `action` instead of its kind's own change (the
// action may still call edit_row_text); it keeps its edit field and display.
constexpr setup_row edited_by(setup_row r, row_action_fn action) {
    r.kind = ROW_ACTION;
    r.action = action;
    return r;
}

// The same row with its value shown by `show`.
constexpr setup_row shown_by(setup_row r, row_show_fn show) {
    r.show = show;
    return r;
}

// ---- Screens ----

struct setup_screen {
    const char *title = nullptr; // centred in the top border; none when null
    int x1 = 0, y1 = 0, x2 = 0;  // window columns and top line; the bottom follows from the rows
    int border = BORDER_DOUBLE;
    int row_x = 0; // column of the labels
    int top = 0;   // empty lines above the first row
    int gap = 0;   // empty lines between the rows and the question
    int below = 0; // empty lines under the question
    int question_x = 4;
    const char *question = nullptr; // untranslated; "Change which setting?" when null
    const char *hint = nullptr;     // untranslated text after the question
    bool batch = false;             // output is flushed only when the screen waits for a key
    int col2_x = 0;                 // column of the second column's labels
    char col2_beside = 0;           // the second column starts on the line of this row
    std::span<const setup_row> rows;
    // Called on Return or Escape; false keeps the user in the screen.
    bool (*may_leave)(setup_ctx &ctx) = nullptr;
};

// Where a row stands in the window.
struct row_place {
    int x = -1, y = -1; // label column and first line; -1 when the row has no line
    int vx = -1;        // column of the value
};

// One screen while it is open. Screens that keep state of their own derive
// from it and reach it in their actions with a static_cast.
struct setup_ctx {
    const setup_screen *scr = nullptr;
    WIN *w = nullptr;
    std::vector<row_place> at; // by row
    int question_y = 0;
    int again = 0; // a letter the screen presses by itself next

    const row_place &place(const setup_row &row) const;
    // Shows the row's value again, clearing what the old one leaves.
    void redraw(const setup_row &row);
    // The same for every row of the screen that shows setting `par`.
    void redraw(par_id par);
    // Writes the question line again (after something wrote over it).
    void ask();
};

// Runs the screen until the user leaves it with Return or Escape (and
// may_leave agrees); the window is closed and what was under it restored.
void run_setup_screen(const setup_screen &scr, setup_ctx &ctx);

// Height of the screen's window, border not counted.
int setup_screen_height(const setup_screen &scr);

// The generic edit of a text row at its place (for actions that do more
// around it).
void edit_row_text(setup_ctx &ctx, const setup_row &row);

// ---- Helpers shared by the setup screens ----

// The flip of a yes/no setting as the setup screens store it: "No " for a
// yes word, "Yes" for any other value.
const char *yes_no_flipped(const char *value);
// Width of a (translated) label on the screen.
int lablen(const char *label);
// Writes at most n characters of s at the cursor, never past the window's
// right edge.
void put_clipped(WIN *w, const char *s, int n);
// Every setup window: a border (double unless told otherwise) in the menu
// colours, drawn off-screen and shown once it is complete.
WIN *open_setup_win(int x1, int y1, int x2, int y2, int border = BORDER_DOUBLE);
