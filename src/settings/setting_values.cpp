// The values of the settings as the program uses them: each text is checked
// against its kind when it is read (a file, the command line, a setup
// screen, a dialing entry), and read back here as a number, a yes/no or a
// letter, so that no other code tests a setting's text.
#include "base/messages.h"
#include "settings/settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

const typed_settings settings;

int yesno_word(const char *value) {
    if (!value) return -1;
    while (*value == ' ' || *value == '\t')
        value++;
    size_t n = strlen(value);
    while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\t'))
        n--;
    static const struct {
        const char *word;
        int yes;
    } words[] = {{"yes", 1}, {"on", 1}, {"true", 1}, {"no", 0}, {"off", 0}, {"false", 0}};
    for (const auto &w : words)
        if (strlen(w.word) == n && strncasecmp(value, w.word, n) == 0) return w.yes;
    return -1;
}

// The check of setting `par`, or null for a setting of free text.
static const par_check *check_of(int par) {
    for (const par_check &c : par_checks)
        if (c.par == par) return &c;
    return nullptr;
}

// A whole decimal number, or false.
static bool whole_number(const char *text, long *out) {
    if (!text || !*text) return false;
    for (const char *c = text; *c; c++)
        if (*c < '0' || *c > '9') return false;
    errno = 0;
    long v = strtol(text, nullptr, 10);
    if (errno != 0) return false;
    *out = v;
    return true;
}

// Whether `text` is one of the blank-separated `words`.
static bool one_of(const char *text, const char *words) {
    size_t n = strlen(text);
    for (const char *w = words; *w;) {
        size_t k = strcspn(w, " ");
        if (k == n && k > 0 && strncmp(w, text, n) == 0) return true;
        w += k;
        while (*w == ' ')
            w++;
    }
    return false;
}

std::string par_value_problem(int par, const char *text) {
    if (par < 0 || par >= PARS_COUNT || !text) return {};
    char want[160];
    const par_check *c = check_of(par);
    switch (par_defs[par].kind) {
    case PK_TEXT:
        return {};
    case PK_YESNO:
        if (yesno_word(text) >= 0) return {};
        return _("yes or no");
    case PK_NUMBER:
    case PK_SPEED: {
        long v;
        if (!c || (whole_number(text, &v) && v >= c->lo && v <= c->hi)) return {};
        if (c->words && one_of(text, c->words)) return {};
        if (c->words)
            snprintf(want, sizeof want, _("a number from %ld to %ld or one of %s"), c->lo, c->hi,
                     c->words);
        else
            snprintf(want, sizeof want,
                     par_defs[par].kind == PK_SPEED ? _("a speed from %ld to %ld bit/s")
                                                    : _("a number from %ld to %ld"),
                     c->lo, c->hi);
        return want;
    }
    case PK_CHOICE:
        if (!c || one_of(text, c->words)) return {};
        snprintf(want, sizeof want, _("one of %s"), c->words);
        return want;
    }
    return {};
}

std::string bad_value_text(const char *where, const char *key, const char *value,
                           const std::string &problem, const char *used) {
    char msg[768];
    snprintf(msg, sizeof msg, _("%s: \"%.200s\" is not a value of %s (it takes %s); %s is used"),
             where, value, key, problem.c_str(), used);
    return msg;
}

// ---- Typed values ----

long typed_settings::number(par_id par) const {
    long v;
    if (whole_number(mpars[par].value, &v) && par_value_problem(par, mpars[par].value).empty())
        return v;
    // Only a text that was never checked gets here: the built-in value.
    return whole_number(par_defs[par].dflt, &v) ? v : 0;
}

bool typed_settings::yes(par_id par) const {
    return is_yes(mpars[par].value);
}

long typed_settings::speed() const {
    long v;
    if (whole_number(P_BAUDRATE, &v) && par_value_problem(PAR_BAUDRATE, P_BAUDRATE).empty())
        return v;
    return -1; // no speed: the line keeps the one it has
}

int typed_settings::bits() const {
    return (int)number(PAR_BITS);
}

char typed_settings::parity() const {
    return par_value_problem(PAR_PARITY, P_PARITY).empty() ? P_PARITY[0] : 'N';
}

int typed_settings::stopbits() const {
    return (int)number(PAR_STOPBITS);
}

bool typed_settings::rtscts() const {
    return yes(PAR_RTSCTS);
}

bool typed_settings::xonxoff() const {
    return yes(PAR_XONXOFF);
}

bool typed_settings::mark_or_space() const {
    char p = parity();
    return p == 'M' || p == 'S';
}

protocol_slot typed_settings::protocol(int n) const {
    protocol_slot p;
    if (n < 0 || n >= 12) return p;
    const char *v = P_PNAME(n);
    p.program = P_PPROG(n);
    if (strlen(v) <= 5) return p;
    p.used = true;
    p.gets_names = v[0] == 'Y';
    p.direction = v[1];
    p.full_screen = v[2] == 'Y';
    p.redirected = v[3] == 'Y';
    p.multiple = v[4] == 'Y';
    p.name = v + 5;
    return p;
}

line_format typed_settings::line() const {
    line_format f;
    f.speed = speed();
    f.bits = bits();
    f.parity = parity();
    f.stopbits = stopbits();
    f.rtscts = rtscts();
    f.xonxoff = xonxoff();
    return f;
}
