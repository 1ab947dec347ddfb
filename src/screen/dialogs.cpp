// Message boxes, timed error messages, questions with buttons and the
// one-line input box.
//
// Every dialog is a pop-up in the dialog attribute and the menu colours. It
// is drawn into the screen map first and shown in one go, and it gives the
// screen back as it was when it closes.
#include "base/messages.h"
#include "base/base.h"
#include "screen/screen.h"

#include "base/deferred_signals.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

// The pause of a timed message on the screen: it lasts its seconds or until
// a key is typed, and that key is taken by the message, so keys typed while
// it is up do not pile up into later commands.
static unsigned pause_or_key(unsigned seconds) {
    struct pollfd p = {0, POLLIN, 0};
    if (poll_or_signal(&p, 1, (int)seconds * 1000) > 0 && (p.revents & POLLIN)) wxgetch();
    return 0;
}

unsigned (*werror_pause)(unsigned seconds) = pause_or_key;

// How long a timed error message stays up.
static constexpr unsigned ERROR_SECONDS = 2;
// The first screen row of message boxes and questions.
static constexpr int DIALOG_TOP = 8;
// The columns each button of a question takes.
static constexpr int BUTTON_WIDTH = 10;

// The byte offsets at which each character of s starts, and its end.
static std::vector<size_t> char_starts(const std::string &s) {
    std::vector<size_t> at;
    size_t i = 0;
    while (i < s.size()) {
        at.push_back(i);
        wchar_t wc;
        int n = one_mbtowc(&wc, s.c_str() + i, s.size() - i);
        i += n > 0 ? (size_t)n : 1;
    }
    at.push_back(s.size());
    return at;
}

// A message broken into lines of at most `width` characters: at blanks where
// it can, after a '/' in a long path, inside a word only when nothing else
// fits; a line feed in the message ends a line. No character is dropped but
// the blanks a break falls on.
static std::vector<std::string> wrap_message(const std::string &msg, int width) {
    std::vector<std::string> lines;
    const std::vector<size_t> at = char_starts(msg);
    const size_t nchars = at.size() - 1;
    if (width < 1) width = 1;
    size_t first = 0; // index of the first character of the current line
    while (first < nchars) {
        size_t limit = first + (size_t)width, stop = nchars, resume = nchars;
        size_t blank = 0, slash = 0; // the last break chances, 0 for none
        for (size_t c = first; c < nchars && c <= limit; c++) {
            char b = msg[at[c]];
            if (b == '\n') {
                stop = c, resume = c + 1;
                break;
            }
            if (c == limit) {
                if (b == ' ')
                    stop = c, resume = c + 1;
                else if (blank > first)
                    stop = blank, resume = blank + 1;
                else if (slash > first)
                    stop = resume = slash;
                else
                    stop = resume = limit;
                break;
            }
            if (b == ' ') blank = c;
            if (b == '/' && c > first) slash = c + 1;
        }
        lines.push_back(msg.substr(at[first], at[stop] - at[first]));
        first = resume;
    }
    if (lines.empty()) lines.emplace_back();
    return lines;
}

WIN *vpl_tell(const char *fmt, va_list args) {
    if (stdwin == nullptr) return nullptr;

    va_list again;
    va_copy(again, args);
    int need = vsnprintf(nullptr, 0, fmt, again);
    va_end(again);
    std::string msg(need > 0 ? (size_t)need : 0, '\0');
    vsnprintf(msg.data(), msg.size() + 1, fmt, args);

    // The box keeps two blanks on each side of its text and its frame on
    // the screen; a longer message is broken into lines, never cut.
    const int half = std::min(the_screen.COLS / 2 - 3, the_screen.COLS - 4 - the_screen.COLS / 2);
    std::vector<std::string> lines = wrap_message(msg, 2 * half + 1);
    const int rows_room = the_screen.LINES - 4;
    if ((int)lines.size() > rows_room && rows_room > 0) lines.resize((size_t)rows_room);
    int len = 0;
    for (const std::string &l : lines)
        len = std::max(len, (int)mbslen(l.c_str()));
    const int nlines = (int)lines.size();
    const int top = std::max(1, std::min(DIALOG_TOP, the_screen.LINES - 3 - nlines));

    WIN *w = pl_wopen(the_screen.COLS / 2 - 2 - len / 2, top, the_screen.COLS / 2 + 2 + len / 2,
                      top + nlines + 1, BORDER_DOUBLE, display.stdattr, display.mfcolor,
                      display.mbcolor, 0, 0, 1);
    if (w == nullptr) return nullptr;
    pl_wcursor(w, CURSOR_HIDDEN);
    for (int i = 0; i < nlines; i++) {
        pl_wlocate(w, 2, 1 + i);
        pl_wputs(w, lines[(size_t)i].c_str());
    }
    pl_wredraw(w, 1);
    return w;
}

WIN *pl_tell(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    WIN *w = vpl_tell(fmt, args);
    va_end(args);
    return w;
}

void werror(const char *fmt, ...) {
    va_list args;
    va_start(args, fmt);
    WIN *w;
    if (stdwin == nullptr) {
        // No screen yet (or any more): the message goes to the error stream,
        // so that a failure at start-up is never reported to nobody.
        vfprintf(stderr, fmt, args);
        size_t n = strlen(fmt);
        if (n == 0 || fmt[n - 1] != '\n') fputc('\n', stderr);
        w = nullptr;
    } else {
        w = vpl_tell(fmt, args);
    }
    va_end(args);
    // The pause happens even without a screen: start-up relies on it to give
    // the user time to read what went to the error stream (there, no key is
    // taken: the console is not in the program's hands yet).
    if (w == nullptr && werror_pause == pause_or_key)
        sleep(ERROR_SECONDS);
    else
        werror_pause(ERROR_SECONDS);
    if (w != nullptr) pl_wclose(w, 1);
}

// One button of a question, drawn as the current one or as a plain one.
static void ask_button(WIN *w, int x, const char *label, int highlight) {
    pl_wlocate(w, x, 1);
    if (display.useattr) {
        char old = w->attr;
        if (highlight) w->attr = (char)(display.stdattr | ATTR_REVERSE);
        pl_wputs(w, label);
        w->attr = old;
        return;
    }
    // Without attributes the current button is marked by '>' over its first
    // character; moving away only takes the mark off again.
    if (!highlight) {
        pl_wputc(w, ' ');
        return;
    }
    pl_wputc(w, '>');
    if (*label) {
        wchar_t wc;
        int n = one_mbtowc(&wc, label, strlen(label));
        pl_wputs(w, label + (n > 0 ? n : 1));
    }
}

const char *const yes_no_buttons[] = {N_("   Yes  "), N_("   No   "), nullptr};

int ask(const char *what, const char *const *s) {
    int n = 0;
    while (s[n] != nullptr)
        n++;
    if (n == 0) return -1;

    int len = (int)mbslen(what);
    // The box is as wide as its buttons or its question, the buttons
    // centred under the question.
    int h, bx;
    if (len <= BUTTON_WIDTH * n + 4) {
        h = BUTTON_WIDTH / 2 * n;
        bx = 2;
    } else {
        h = len / 2 + 2;
        bx = len / 2 - BUTTON_WIDTH / 2 * n + 4;
    }

    WIN *w =
        pl_wopen(the_screen.COLS / 2 - h, DIALOG_TOP, the_screen.COLS / 2 + h + 1, DIALOG_TOP + 1,
                 BORDER_SINGLE, display.stdattr, display.mfcolor, display.mbcolor, 0, 0, 1);
    if (w == nullptr) return -1;

    scr_set_dirflush(0);
    pl_wcursor(w, CURSOR_HIDDEN);
    pl_wlocate(w, h + 1 - len / 2, 0);
    pl_wputs(w, what);
    for (int i = 1; i < n; i++) {
        pl_wlocate(w, bx + BUTTON_WIDTH * i, 1);
        pl_wputs(w, _(s[i]));
    }
    pl_wredraw(w, 1);

    int cur = 0, result;
    for (;;) {
        ask_button(w, bx + BUTTON_WIDTH * cur, _(s[cur]), 1);
        pl_wflush();
        int c = wxgetch();
        if (c == KEY_LINEFEED || c == KEY_RETURN) {
            result = cur;
            break;
        }
        // A closed keyboard is an answer too: no answer.
        if (c == KEY_ESCAPE || c == ' ' || c == ctrl_key('C') || c < 0) {
            result = -1;
            break;
        }
        ask_button(w, bx + BUTTON_WIDTH * cur, _(s[cur]), 0);
        if (c == 'h' || c == KC_LEFT)
            cur = (cur == 0) ? n - 1 : cur - 1;
        else
            cur = (cur == n - 1) ? 0 : cur + 1;
    }
    scr_set_dirflush(1);
    pl_wclose(w, 1);
    return result;
}

char *input(const char *prompt, char *buf) {
    WIN *w = pl_wopen(the_screen.COLS / 2 - 20, 11, the_screen.COLS / 2 + 20, 12, BORDER_DOUBLE,
                      display.stdattr, display.mfcolor, display.mbcolor, 1, 0, 1);
    if (w == nullptr) return nullptr;
    pl_wputs(w, prompt);
    pl_wlocate(w, 0, 1);
    pl_wprintf(w, "> %-38.38s", buf);
    pl_wlocate(w, 2, 1);
    int r = pl_wgets(w, buf, 38, 128);
    pl_wclose(w, 1);
    return r < 0 ? nullptr : buf;
}
