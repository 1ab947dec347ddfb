// The list of every setting of the program.
//
// One line of PELORIN_PARAMETERS per setting: the name used in code, the key
// written in the configuration files, the built-in value and the kind of
// value. Everything else is generated from it: the row positions PAR_xxx, the
// count PARS_COUNT, the table mpars with its defaults, the description table
// par_defs and the value texts P_xxx.
//
// The order is the order of the rows in the table and of the lines a save
// writes; the first 93 rows are the program's stored vocabulary and keep
// their places. A new setting is one more line at the end.
#pragma once

// How the text of a setting is read. Every value is text; the kind says
// which texts make sense and how a setup screen edits it.
enum par_kind : unsigned char {
    PK_TEXT,   // free text: paths, commands, modem strings, names, letters
    PK_YESNO,  // a yes/no word (is_yes()); the menus store "Yes" and "No "
    PK_NUMBER, // decimal number
    PK_SPEED,  // line speed in bit/s
    PK_CHOICE, // one word of a fixed list (par_checks)
};

// X(NAME, key, built-in value, kind); NAME gives P_NAME and PAR_NAME.
// clang-format off
#define PELORIN_PARAMETERS(X)                                                   \
    X(PNAME1,       "pname1",       "YUNYYzmodem",                  PK_TEXT)    \
    X(PNAME2,       "pname2",       "YUNYYymodem",                  PK_TEXT)    \
    X(PNAME3,       "pname3",       "YUNYNxmodem",                  PK_TEXT)    \
    X(PNAME4,       "pname4",       "NDNYYzmodem",                  PK_TEXT)    \
    X(PNAME5,       "pname5",       "NDNYYymodem",                  PK_TEXT)    \
    X(PNAME6,       "pname6",       "YDNYNxmodem",                  PK_TEXT)    \
    X(PNAME7,       "pname7",       "YUYNNkermit",                  PK_TEXT)    \
    X(PNAME8,       "pname8",       "NDYNNkermit",                  PK_TEXT)    \
    X(PNAME9,       "pname9",       "YUNYNascii",                   PK_TEXT)    \
    X(PNAME10,      "pname10",      "",                             PK_TEXT)    \
    X(PNAME11,      "pname11",      "",                             PK_TEXT)    \
    X(PNAME12,      "pname12",      "",                             PK_TEXT)    \
    X(PPROG1,       "pprog1",       "/usr/bin/sz -vv -b",           PK_TEXT)    \
    X(PPROG2,       "pprog2",       "/usr/bin/sb -vv",              PK_TEXT)    \
    X(PPROG3,       "pprog3",       "/usr/bin/sx -vv",              PK_TEXT)    \
    X(PPROG4,       "pprog4",       "/usr/bin/rz -vv -b -E",        PK_TEXT)    \
    X(PPROG5,       "pprog5",       "/usr/bin/rb -vv",              PK_TEXT)    \
    X(PPROG6,       "pprog6",       "/usr/bin/rx -vv",              PK_TEXT)    \
    X(PPROG7,       "pprog7",       "/usr/bin/kermit -i -l %l -b %b -s", PK_TEXT) \
    X(PPROG8,       "pprog8",       "/usr/bin/kermit -i -l %l -b %b -r", PK_TEXT) \
    X(PPROG9,       "pprog9",       PELORIN_BINDIR "/textpump -dsv", PK_TEXT)    \
    X(PPROG10,      "pprog10",      "",                             PK_TEXT)    \
    X(PPROG11,      "pprog11",      "",                             PK_TEXT)    \
    X(PPROG12,      "pprog12",      "",                             PK_TEXT)    \
    X(PORT,         "port",         "/dev/tty8",                    PK_TEXT)    \
    X(CALLIN,       "callin",       "",                             PK_TEXT)    \
    X(CALLOUT,      "callout",      "",                             PK_TEXT)    \
    X(LOCK,         "lock",         "/var/lock",                    PK_TEXT)    \
    X(BAUDRATE,     "baudrate",     "115200",                       PK_SPEED)   \
    X(BITS,         "bits",         "8",                            PK_NUMBER)  \
    X(PARITY,       "parity",       "N",                            PK_CHOICE)  \
    X(STOPBITS,     "stopbits",     "1",                            PK_NUMBER)  \
    X(KERMIT,       "kermit",       "/usr/bin/kermit -l %l -b %b",  PK_TEXT)    \
    X(KERMALLOW,    "kermallow",    "Yes",                          PK_YESNO)   \
    X(KERMREAL,     "kermreal",     "No",                           PK_YESNO)   \
    X(COLUSAGE,     "colusage",     "3",                            PK_NUMBER)  \
    X(SCRIPTPROG,   "scriptprog",   PELORIN_BINDIR "/talvo",        PK_TEXT)    \
    X(MINIT,        "minit",        "",                             PK_TEXT)    \
    X(MRESET,       "mreset",       "",                             PK_TEXT)    \
    X(MDIALPRE,     "mdialpre",     "ATDT",                         PK_TEXT)    \
    X(MDIALSUF,     "mdialsuf",     "^M",                           PK_TEXT)    \
    X(MDIALPRE2,    "mdialpre2",    "ATDP",                         PK_TEXT)    \
    X(MDIALSUF2,    "mdialsuf2",    "^M",                           PK_TEXT)    \
    X(MDIALPRE3,    "mdialpre3",    "ATX1DT",                       PK_TEXT)    \
    X(MDIALSUF3,    "mdialsuf3",    ";X4D^M",                       PK_TEXT)    \
    X(MCONNECT,     "mconnect",     "CONNECT",                      PK_TEXT)    \
    X(MNOCON1,      "mnocon1",      "NO CARRIER",                   PK_TEXT)    \
    X(MNOCON2,      "mnocon2",      "BUSY",                         PK_TEXT)    \
    X(MNOCON3,      "mnocon3",      "NO DIALTONE",                  PK_TEXT)    \
    X(MNOCON4,      "mnocon4",      "VOICE",                        PK_TEXT)    \
    X(MHANGUP,      "mhangup",      "~~+++~~ATH^M",                 PK_TEXT)    \
    X(MDIALCAN,     "mdialcan",     "^M",                           PK_TEXT)    \
    X(MDIALTIME,    "mdialtime",    "45",                           PK_NUMBER)  \
    X(MRDELAY,      "mrdelay",      "2",                            PK_NUMBER)  \
    X(MRETRIES,     "mretries",     "10",                           PK_NUMBER)  \
    X(MDROPDTR,     "mdropdtr",     "1",                            PK_NUMBER)  \
    X(MAUTOBAUD,    "mautobaud",    "No",                           PK_YESNO)   \
    X(SHOWSPEED,    "showspeed",    "d",                            PK_CHOICE)  \
    X(UPDIR,        "updir",        "",                             PK_TEXT)    \
    X(DOWNDIR,      "downdir",      "",                             PK_TEXT)    \
    X(SCRIPTDIR,    "scriptdir",    "",                             PK_TEXT)    \
    X(ESCAPE_KEY,   "escape-key",   "^A",                           PK_TEXT)    \
    X(BACKSPACE,    "backspace",    "DEL",                          PK_CHOICE)  \
    X(STATUSLINE,   "statusline",   "enabled",                      PK_CHOICE)  \
    X(HASDCD,       "hasdcd",       "Yes",                          PK_YESNO)   \
    X(RTSCTS,       "rtscts",       "Yes",                          PK_YESNO)   \
    X(XONXOFF,      "xonxoff",      "No",                           PK_YESNO)   \
    X(ZAUTO,        "zauto",        "D",                            PK_TEXT)    \
    X(MFCOLOR,      "mfcolor",      "YELLOW",                       PK_TEXT)    \
    X(MBCOLOR,      "mbcolor",      "BLUE",                         PK_TEXT)    \
    X(TFCOLOR,      "tfcolor",      "WHITE",                        PK_TEXT)    \
    X(TBCOLOR,      "tbcolor",      "BLACK",                        PK_TEXT)    \
    X(SFCOLOR,      "sfcolor",      "WHITE",                        PK_TEXT)    \
    X(SBCOLOR,      "sbcolor",      "RED",                          PK_TEXT)    \
    X(MACROS,       "macros",       ".macros",                      PK_TEXT)    \
    X(CHANGED,      "changed",      "",                             PK_TEXT)    \
    X(MACENAB,      "macenab",      "Yes",                          PK_YESNO)   \
    X(SOUND,        "sound",        "Yes",                          PK_YESNO)   \
    X(HISTLINES,    "histlines",    "2000",                         PK_NUMBER)  \
    X(CONVF,        "convf",        "",                             PK_TEXT)    \
    X(CONVCAP,      "convcap",      "Yes",                          PK_YESNO)   \
    X(FSELW,        "fselw",        "Yes",                          PK_YESNO)   \
    X(ASKDNDIR,     "askdndir",     "No",                           PK_YESNO)   \
    X(LOGFNAME,     "logfname",     "pelorin.log",                  PK_TEXT)    \
    X(LOGCONN,      "logconn",      "Yes",                          PK_YESNO)   \
    X(LOGXFER,      "logxfer",      "Yes",                          PK_YESNO)   \
    X(MULTILINE,    "multiline",    "No",                           PK_YESNO)   \
    X(LOCALECHO,    "localecho",    "No",                           PK_YESNO)   \
    X(ADDLINEFEED,  "addlinefeed",  "No",                           PK_YESNO)   \
    X(LINEWRAP,     "linewrap",     "Yes",                          PK_YESNO)   \
    X(DISPLAYHEX,   "displayhex",   "No",                           PK_YESNO)   \
    X(ADDCARRETURN, "addcarreturn", "No",                           PK_YESNO)   \
    X(ANSWERBACK,   "answerback",   "Pelorin2.7",                   PK_TEXT)    \
    X(COLOR,        "color",        "Yes",                          PK_YESNO)   \
    /* new settings go here, one line each */
// clang-format on

// Row positions: mpars[PAR_BAUDRATE] is the row of "baudrate".
enum par_id : int {
#define PELORIN_PAR_ID(name, key, dflt, kind) PAR_##name,
    PELORIN_PARAMETERS(PELORIN_PAR_ID)
#undef PELORIN_PAR_ID
        PAR_END
};

// Number of real rows; the table ends with one more row whose key is null.
inline constexpr int PARS_COUNT = PAR_END;

// The stored vocabulary keeps its positions (other code and saved files
// follow the table order): new settings go after "answerback".
static_assert(PAR_ANSWERBACK == 92 && PARS_COUNT >= 93,
              "the first 93 settings keep their places; add new ones at the end");
// P_PNAME(n) and P_PPROG(n) count through the twelve protocol slots.
static_assert(PAR_PNAME12 == PAR_PNAME1 + 11 && PAR_PPROG1 == PAR_PNAME1 + 12 &&
                  PAR_PPROG12 == PAR_PPROG1 + 11,
              "the protocol slots are two runs of twelve rows");

// What the list says about one setting.
struct par_def {
    const char *key;  // as written in the configuration files
    const char *dflt; // built-in value
    par_kind kind;
};

inline constexpr par_def par_defs[PARS_COUNT] = {
#define PELORIN_PAR_DEF(name, key, dflt, kind) {key, dflt, kind},
    PELORIN_PARAMETERS(PELORIN_PAR_DEF)
#undef PELORIN_PAR_DEF
};

// The list fits the file format and the table: keys fill at most the
// 16-column key field of a saved line and are unique, values fit the
// 127 characters of a row, yes/no settings start at "Yes" or "No", numbers
// and speeds at decimal digits.
constexpr bool par_list_is_sound() {
    auto len = [](const char *s) {
        int n = 0;
        while (s[n])
            n++;
        return n;
    };
    auto same = [](const char *a, const char *b) {
        while (*a && *a == *b)
            a++, b++;
        return *a == *b;
    };
    for (int i = 0; i < PARS_COUNT; i++) {
        const par_def &d = par_defs[i];
        if (len(d.key) == 0 || len(d.key) > 16 || len(d.dflt) > 127) return false;
        for (int j = 0; j < i; j++)
            if (same(par_defs[j].key, d.key)) return false;
        if (d.kind == PK_YESNO && !same(d.dflt, "Yes") && !same(d.dflt, "No")) return false;
        if (d.kind == PK_NUMBER || d.kind == PK_SPEED) {
            if (len(d.dflt) == 0) return false;
            for (const char *c = d.dflt; *c; c++)
                if (*c < '0' || *c > '9') return false;
        }
    }
    return true;
}
static_assert(par_list_is_sound(), "a setting in the list does not fit the file format");

// One parameter: at most 127 characters of value, its flags and its key.
// `value` comes first so that a row's value text and the row share an address.
struct pars {
    char value[128];
    int flags;
    const char *desc;
};

extern struct pars mpars[PARS_COUNT + 1];

// Value text of each setting: P_BAUDRATE is the text of "baudrate" ("-" in
// a key is written "_" in its name).
#define PELORIN_PAR_VALUE(name, key, dflt, kind)                                                   \
    inline constexpr auto &P_##name = mpars[PAR_##name].value;
PELORIN_PARAMETERS(PELORIN_PAR_VALUE)
#undef PELORIN_PAR_VALUE

// Protocol slot n (0 = slot A ... 11 = slot L): flag letters and name, and
// the slot's command line.
#define P_PNAME(n) (mpars[PAR_PNAME1 + (n)].value)
#define P_PPROG(n) (mpars[PAR_PPROG1 + (n)].value)

// What a number, speed or choice setting accepts: numbers from `lo` to `hi`
// and the blank-separated `words` (spelled exactly; a choice has only these).
struct par_check {
    par_id par;
    long lo, hi;
    const char *words;
};
inline constexpr par_check par_checks[] = {
    {PAR_BAUDRATE, 1, 4000000, nullptr}, // the highest speed a line is given
    {PAR_BITS, 5, 8, nullptr},
    {PAR_STOPBITS, 1, 2, nullptr},
    {PAR_COLUSAGE, 0, 2147483647, nullptr},
    {PAR_MDIALTIME, 0, 999, nullptr}, // the modem screen edits three digits
    {PAR_MRDELAY, 0, 999, nullptr},
    {PAR_MRETRIES, 0, 999, nullptr},
    {PAR_MDROPDTR, 0, 99, "Yes No"}, // seconds; Yes drops DTR for one, No sends mhangup
    {PAR_HISTLINES, 0, 5000, nullptr},
    {PAR_PARITY, 0, 0, "N E O M S"},
    {PAR_SHOWSPEED, 0, 0, "d l"},
    {PAR_BACKSPACE, 0, 0, "BS DEL"},
    {PAR_STATUSLINE, 0, 0, "enabled disabled"},
};
constexpr bool par_checks_cover_the_list() {
    for (int i = 0; i < PARS_COUNT; i++) {
        par_kind k = par_defs[i].kind;
        if (k != PK_NUMBER && k != PK_SPEED && k != PK_CHOICE) continue;
        int n = 0;
        for (const par_check &c : par_checks)
            if (c.par == i) n++;
        if (n != 1) return false;
    }
    return true;
}
static_assert(par_checks_cover_the_list(),
              "every number, speed and choice setting has one line in par_checks");

// A yes/no word in any case: 1 for "yes", "on", "true", 0 for "no", "off",
// "false" (blanks around the word do not count, so the "No " the menus
// store is no), -1 for any other text.
int yesno_word(const char *value);

// A yes/no setting is on: its value is one of the yes words. Any other text
// was reported when it was read and counts as no.
inline bool is_yes(const char *value) {
    return yesno_word(value) == 1;
}
