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
#include <cstring>
#include <poll.h>
#include <unistd.h>

// The pause of a timed message on the screen: it lasts its seconds or until
// a key is typed, and that key is taken by the message, so keys typed while
// it is up do not pile up into later commands.
static unsigned pause_or_key(unsigned seconds) {
    struct pollfd p = {0, POLLIN, 0};
    int r = poll(&p, 1, (int)seconds * 1000);
    if (r < 0 && errno == EINTR)
        act_on_signals();
    else if (r > 0 && (p.revents & POLLIN))
        wxgetch();
    return 0;
}

unsigned (*werror_pause)(unsigned seconds) = pause_or_key;

// How long a timed error message stays up.
static constexpr unsigned ERROR_SECONDS = 2;
// The first screen row of message boxes and questions.
static constexpr int DIALOG_TOP = 8;
// The columns each button of a question takes.
static constexpr int BUTTON_WIDTH = 10;

WIN *vpl_tell(const char *fmt, va_list args) {
    if (stdwin == nullptr) return nullptr;

    char buf[128];
    vsnprintf(buf, sizeof buf, fmt, args);
    int len = (int)mbslen(buf);

    WIN *w = pl_wopen(COLS / 2 - 2 - len / 2, DIALOG_TOP, COLS / 2 + 2 + len / 2, DIALOG_TOP + 2,
                      BORDER_DOUBLE, display.stdattr, display.mfcolor, display.mbcolor, 0, 0, 1);
    if (w == nullptr) return nullptr;
    pl_wcursor(w, CURSOR_HIDDEN);
    pl_wlocate(w, 2, 1);
    pl_wputs(w, buf);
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

    WIN *w = pl_wopen(COLS / 2 - h, DIALOG_TOP, COLS / 2 + h + 1, DIALOG_TOP + 1, BORDER_SINGLE,
                      display.stdattr, display.mfcolor, display.mbcolor, 0, 0, 1);
    if (w == nullptr) return -1;

    dirflush = 0;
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
    dirflush = 1;
    pl_wclose(w, 1);
    return result;
}

char *input(const char *prompt, char *buf) {
    WIN *w = pl_wopen(COLS / 2 - 20, 11, COLS / 2 + 20, 12, BORDER_DOUBLE, display.stdattr,
                      display.mfcolor, display.mbcolor, 1, 0, 1);
    if (w == nullptr) return nullptr;
    pl_wputs(w, prompt);
    pl_wlocate(w, 0, 1);
    pl_wprintf(w, "> %-38.38s", buf);
    pl_wlocate(w, 2, 1);
    int r = pl_wgets(w, buf, 38, 128);
    pl_wclose(w, 1);
    return r < 0 ? nullptr : buf;
}
