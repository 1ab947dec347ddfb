// Settings at start-up, the character conversion tables, the line speeds and
// the setup screens.
//
// read_parms builds the run's settings: defaults, then the global file, then
// the personal one, then what follows from them (colours, macros, conversion
// table) and the repair of values stored in older forms.
//
// The setup screens edit the parameter table in place: every edit marks its
// row, so that the next save writes it. Some edits (line settings, colours,
// the command key) also take effect at once.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "files/files.h"
#include "session/session.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

// Identity tables: every byte maps to itself until a table file is loaded.
#define ID4(n) (n), (n) + 1, (n) + 2, (n) + 3
// Each macro lists its argument and the numbers after it by calling the smaller one with growing
// offsets. ID64(192) ends with ID16(240), which ends with ID4(252), so the last four values are
// 252, 253, 254 and 255. The arguments are bracketed so that nested sums stay whole.
#define ID16(n) ID4(n), ID4((n) + 4), ID4((n) + 8), ID4((n) + 12)
#define ID64(n) ID16(n), ID16((n) + 16), ID16((n) + 32), ID16((n) + 48)
#define ID256 ID64(0), ID64(64), ID64(128), ID64(192)
unsigned char vt_inmap[256] = {ID256};
unsigned char vt_outmap[256] = {ID256};
#undef ID4
#undef ID16
#undef ID64
#undef ID256

// The line speeds offered, in bit/s.
static const long speeds[] = {300,     1200,    2400,    4800,    9600,    19200,  38400,   57600,
                              115200,  230400,  460800,  500000,  576000,  921600, 1000000, 1152000,
                              1500000, 2000000, 2500000, 3000000, 3500000, 4000000};

// Accepts exact table values and nothing in between: 9600 gives 1, 14400 gives 0.
int speed_valid(long speed) {
    for (long s : speeds)
        if (s == speed) return 1;
    return 0;
}

// Reads one configuration file when it can be opened; a missing or
// unreadable file simply leaves the values as they are.
static void read_conf_file(const char *path, enum config_type type) {
    FILE *fp = fopen(path, "r");
    if (!fp) return;
    // The type tells readpars which of the two files it is reading. The values go into the
    // parameter table, so the file read later wins where both set the same value.
    readpars(fp, type);
    fclose(fp);
}

// Protocol entries of the older form had three flag letters before the name;
// the fourth letter (Y/N) was added later. Such an entry is widened in place.
static void repair_pname(char *v) {
    // A text shorter than six bytes cannot hold the flags and a name, so empty slots are left
    // alone. A Y or N in fourth place means the entry has been widened already, which makes the
    // repair harmless to repeat at each start.
    if (strlen(v) < 6 || v[3] == 'Y' || v[3] == 'N') return;
    size_t n = strlen(v + 3);
    if (n > 63) n = 63;
    // The name moves two bytes to the right inside the same buffer, so source and target overlap
    // and memcpy would not do. In "YUNxmodem" the six bytes from "x" on move from offset 3 to
    // offset 5.
    memmove(v + 5, v + 3, n);
    // The move copies n bytes without the terminator, so it is written here. With n held to 63 it
    // lands at v[68] at the latest.
    v[5 + n] = '\0';
    v[3] = 'Y';
    v[2] = 'N';
}

// Fills the parameter table from both files, then derives the run's state from it. The derived
// part has to come after both reads, because colours, macros and the conversion table are taken
// from the final values. Problems with the macro or conversion file are reported and start-up goes
// on.
void read_parms() {
    read_conf_file(parfile, CONFIG_GLOBAL);
    read_conf_file(pparfile, CONFIG_PERSONAL);

    // The six colour variables are numbers worked out from the stored colour names. The windows
    // are opened with these numbers, so a change to a stored name has no effect on them until its
    // variable is set too.
    mfcolor = Jcolor(P_MFCOLOR);
    mbcolor = Jcolor(P_MBCOLOR);
    tfcolor = Jcolor(P_TFCOLOR);
    tbcolor = Jcolor(P_TBCOLOR);
    sfcolor = Jcolor(P_SFCOLOR);
    sbcolor = Jcolor(P_SBCOLOR);

    // An empty name means that no macro file is wanted, so nothing is opened and nothing is
    // reported.
    if (P_MACROS[0]) {
        std::string name = pfix_home(P_MACROS);
        FILE *fp = fopen(name.c_str(), "r");
        if (fp) {
            readmacs(fp, 0);
            fclose(fp);
        } else if (errno != ENOENT) {
            // A file that does not exist is passed over in silence by the test above. Other
            // reasons, such as missing permission, are told to the user. The test reads errno
            // straight after fopen, before another call can change it.
            fprintf(stderr, _("pelorin: cannot open macro file %s\n"), name.c_str());
            rwconf_sleep(1);
        }
    }

    // The result is not needed here: loadconv reports a failure itself, and the run goes on with
    // the tables as they then are.
    if (P_CONVF[0]) loadconv(P_CONVF);

    for (int n = 0; n < 12; n++)
        repair_pname(P_PNAME(n));

    // A lock setting that still names the lock file prefix keeps only its
    // directory.
    char *slash = strrchr(P_LOCK, '/');
    // Cuts the text at its last slash when "/LCK" starts there: "/var/lock/LCK" becomes
    // "/var/lock". In "/var/lock" the last slash is followed by "lock", so that text stays whole.
    if (slash && strncmp(slash, "/LCK", 4) == 0) *slash = '\0';
}

// Reads the input table and then the output table, 256 bytes each, from a binary file. Returns 0
// on success and 1 on failure. The user has already been told by then, so a caller need only undo
// its own changes.
int loadconv(const char *name) {
    std::string path = pfix_home(name ? name : "");
    FILE *fp = fopen(path.c_str(), "rb");
    if (!fp) {
        werror(_("Cannot open conversion table %s"), path.c_str());
        return 1;
    }
    // Each table is read straight into place, so a short file replaces what
    // it holds and leaves the rest of the tables as they were.
    if (fread(vt_inmap, 1, sizeof vt_inmap, fp) != sizeof vt_inmap ||
        fread(vt_outmap, 1, sizeof vt_outmap, fp) != sizeof vt_outmap) {
        fclose(fp);
        werror(_("Cannot read conversion table %s"), path.c_str());
        return 1;
    }
    fclose(fp);
    return 0;
}

// Writes the tables for replace_file, in the order in which loadconv reads them back: input first,
// output second. Swapping them here alone would exchange the two directions on the next load. A
// short write gives -1.
static int fill_conv(FILE *fp, void *) {
    if (fwrite(vt_inmap, 1, sizeof vt_inmap, fp) != sizeof vt_inmap) return -1;
    if (fwrite(vt_outmap, 1, sizeof vt_outmap, fp) != sizeof vt_outmap) return -1;
    return 0;
}

// Counterpart of loadconv with the same results, 0 or 1, and its own error message. A null name is
// treated as an empty one.
int saveconv(const char *name) {
    std::string path = pfix_home(name ? name : "");
    if (replace_file(path.c_str(), fill_conv, nullptr) != 0) {
        werror(_("Cannot write conversion table %s"), path.c_str());
        return 1;
    }
    return 0;
}

// ======================================================================
// Input helpers shared by the setup screens
// ======================================================================

int rwxgetch() {
    // Whatever the screen drew is shown before it waits for the user.
    pl_wflush();
    int c = wxgetch();
    // A closed keyboard leaves the screen the way Escape does, so that no
    // screen waits for a key that can never come.
    if (c < 0 || c == '\r' || c == '\n' || c == 27) return 10;
    // The check against 255 comes first because islower is defined just for byte values and EOF,
    // while wxgetch can return larger codes. Screens that read keys here can therefore test for
    // capitals alone: typing "a" gives 'A'.
    if (c <= 255 && islower(c)) return toupper(c);
    return c;
}

// Writes at most n characters of s, and never past the window's right edge.
static void put_clipped(WIN *w, const char *s, int n) {
    // The room is counted from the cursor, so the caller has to place the cursor before calling.
    int room = w->xs - w->curx;
    if (n > room) n = room;
    size_t left = strlen(s);
    for (int i = 0; i < n && left > 0; i++) {
        wchar_t wc;
        // Decodes one character at a time, so that n limits characters and not bytes. A two-byte
        // UTF-8 letter uses up one of n and two of left, and is never cut in half.
        int k = one_mbtowc(&wc, s, left);
        // Bytes that do not decode still have to be stepped over, or s and left would stand still.
        if (k <= 0) k = 1;
        pl_wputc(w, wc);
        s += k;
        left -= (size_t)k;
    }
}

// Edits s in place at (x, y), with len columns on the screen and a buffer of maxl bytes, and marks
// it as changed whether or not the text differs. Because mark_changed gets the pointer s itself,
// pass the start of the stored value and not a copy or a pointer into its middle.
void pgets(WIN *w, int x, int y, char *s, int len, int maxl, int extend_tilde) {
    pl_wlocate(w, x, y);
    pl_wgets(w, s, len, maxl);
    // Just "~" alone or "~/..." is expanded. A form such as "~name/x" is left as typed.
    if (extend_tilde && (strcmp(s, "~") == 0 || strncmp(s, "~/", 2) == 0)) {
        const char *home = getenv("HOME");
        // The "~" is dropped and a terminator added, so the sum of both lengths is exactly the
        // space needed. "~/dl" with "/home/u" gives 4 + 7 = 11, which is ten characters and the
        // terminator. When it does not fit, the text keeps its "~".
        if (home && strlen(s) + strlen(home) <= (size_t)maxl) {
            std::string t = std::string(home) + (s + 1);
            memcpy(s, t.c_str(), t.size() + 1);
            // The field on the screen still shows the "~" form, so the expanded text is written
            // over it.
            pl_wlocate(w, x, y);
            put_clipped(w, s, len);
        }
    }
    mark_changed(s);
}

// Stores text in a parameter value and marks it. The size comes from the table's value field, so s
// has to be the start of such a field. The text must not lie inside s, since snprintf does not
// allow overlapping buffers.
void psets(char *s, const char *text) {
    snprintf(s, sizeof(mpars[0].value), "%s", text);
    mark_changed(s);
}

// Both texts have three characters, so either one fully covers the other when a row is written
// again.
const char *yesno(int k) {
    return k ? "Yes" : "No ";
}

// Looks at the first letter alone: "d" means DTE speed, and other values, the empty one included,
// mean line speed. The two untranslated texts are ten characters long, so one covers the other.
const char *sspd(const char *value) {
    return value[0] == 'd' ? _("DTE speed ") : _("line speed");
}

// The flip of a yes/no row as the setup screens store it.
static const char *flip(const char *value) {
    // Decides by the first letter: "No " becomes "Yes", and a value that does not begin with a
    // capital N, even an empty one, becomes "No ". The results are constants, so they can go
    // straight into psets for the same value.
    return value[0] == 'N' ? "Yes" : "No ";
}

// Width of a label as shown, for placing what follows it.
static int lablen(const char *label) {
    // Takes the label after translation. Callers run it through _() first, or the value would land
    // at the column that fits the untranslated text.
    return (int)mbslen(label);
}

// Writes the screens' "Change which setting?" prompt on row y and shows the
// window; returns the column where the cursor waits for the answer.
static int setting_question(WIN *w, int y) {
    const char *question = _("Change which setting?");
    pl_wlocate(w, 4, y);
    pl_wputs(w, question);
    // The window was opened off-screen, so this has to follow the drawing of the rows. Callers
    // write their rows first and call this last.
    pl_wredraw(w, 1);
    // The question starts in column 4 and one blank follows it. The untranslated question has 21
    // characters, so the answer column is 4 + 21 + 1 = 26.
    return lablen(question) + 5;
}

// Every setup window: double border (unless told otherwise) in the menu
// colours, drawn off-screen and shown once it is complete.
static WIN *open_setup_win(int x1, int y1, int x2, int y2, int border = BORDER_DOUBLE) {
    // The colours are read when the window is opened, so a new menu colour shows in windows opened
    // after the change. The result can be null, and callers have to test it before drawing.
    return pl_wopen(x1, y1, x2, y2, border, stdattr, mfcolor, mbcolor, 0, 0, 1);
}

// ======================================================================
// Line settings: the Comm Parameters window and its choice letters
// ======================================================================

constexpr int NSPEEDS = (int)(sizeof speeds / sizeof speeds[0]);

// Table index of a speed text; 0 when it is no table speed.
static int speed_index(const char *ba) {
    char num[16];
    for (int i = 0; i < NSPEEDS; i++) {
        snprintf(num, sizeof num, "%ld", speeds[i]);
        // The comparison is made on text, so "9600" is found but "09600" is not.
        if (strcmp(num, ba) == 0) return i;
    }
    // Index 0 is also the place of 300. A text that is not in the table, such as "Curr", therefore
    // steps on as if it were 300: "next" makes it 1200.
    return 0;
}

// Applies one choice letter to the four texts, in place. It returns 1 for a known letter and 0 for
// another one. The buffer ba needs at least 8 bytes, and the other three at least 2 each. Letters
// have to agree with those drawn by get_bbp.
int update_bbp_from_char(char c, char *ba, char *bi, char *pa, char *stopb, int curr_ok) {
    int idx = speed_index(ba);
    int newidx = -1;
    // Data bits and parity are single characters here, so anything after the first is cut off
    // before the letter is applied.
    if (bi[0]) bi[1] = '\0';
    if (pa[0]) pa[1] = '\0';

    switch (toupper((unsigned char)c)) {
    case 'A':
        newidx = idx + 1;
        // Going past the end of the table, or past the highest speed the line can do, starts again
        // at 300. With a limit of 115200, "next" on 115200 looks at 230400 and wraps.
        if (newidx >= NSPEEDS || speeds[newidx] > m_getmaxspd()) newidx = 0;
        break;
    case 'B':
        // From the first entry, 300, this goes round to the last one, 4000000.
        newidx = idx == 0 ? NSPEEDS - 1 : idx - 1;
        break;
    case 'C':
        // Letters C, D and E pick by position in speeds: index 4 is 9600, 6 is 38400 and 8 is
        // 115200. Adding a speed before those entries shifts them, and these numbers have to move
        // along with the table.
        newidx = 4;
        break;
    case 'D':
        newidx = 6;
        break;
    case 'E':
        newidx = 8;
        break;
    case 'K':
        // "Current": the entry keeps whatever line settings are in use when
        // it is dialed; the dialing code knows the word.
        if (curr_ok) snprintf(ba, 8, "%s", "Curr");
        break;
    case 'L':
        strcpy(pa, "N");
        break;
    case 'M':
        strcpy(pa, "E");
        break;
    case 'N':
        strcpy(pa, "O");
        break;
    case 'O':
        strcpy(pa, "M");
        break;
    case 'P':
        strcpy(pa, "S");
        break;
    case 'Q':
        // Q and R are shortcuts that set parity, data bits and stop bits together and leave the
        // speed as it is.
        strcpy(pa, "N");
        strcpy(bi, "8");
        strcpy(stopb, "1");
        break;
    case 'R':
        strcpy(pa, "E");
        strcpy(bi, "7");
        strcpy(stopb, "1");
        break;
    case 'S':
        strcpy(bi, "5");
        break;
    case 'T':
        strcpy(bi, "6");
        break;
    case 'U':
        strcpy(bi, "7");
        break;
    case 'V':
        strcpy(bi, "8");
        break;
    case 'W':
        strcpy(stopb, "1");
        break;
    case 'X':
        strcpy(stopb, "2");
        break;
    default:
        return 0;
    }
    // newidx is still -1 for letters that do not choose from the table, and then ba is left alone.
    // The longest entry, 4000000, takes seven digits and a terminator, which exactly fills the 8
    // bytes.
    if (newidx >= 0) snprintf(ba, 8, "%ld", speeds[newidx]);
    return 1;
}

// Lets the user press choice letters until Return or Escape. Each letter works on the caller's
// buffers at once, so Escape does not bring old values back. Nothing is marked as changed here,
// because the buffers need not be settings; callers that pass settings mark them afterwards.
void get_bbp(char *ba, char *bi, char *pa, char *stopb, int curr_ok) {
    WIN *w = open_setup_win(23, 4, 58, 18);
    if (w == nullptr) return;
    pl_wtitle(w, TITLE_CENTER, _("Comm Parameters"));
    // Holds back direct output while the window is drawn and used. It is set back to 1 after the
    // loop, and since the loop is left by break alone, that line is reached whenever this one was.
    dirflush = 0;

    pl_wlocate(w, 0, 3);
    pl_wputs(w, _(" Speed            Parity      Data\n"));
    pl_wputs(w, _(" A: <next>        L: None     S: 5\n"));
    pl_wputs(w, _(" B: <prev>        M: Even     T: 6\n"));
    pl_wputs(w, _(" C:   9600        N: Odd      U: 7\n"));
    pl_wputs(w, _(" D:  38400        O: Mark     V: 8\n"));
    pl_wputs(w, _(" E: 115200        P: Space\n"));
    pl_wputs(w, "\n");
    pl_wputs(w, _(" Stopbits\n"));
    pl_wputs(w, _(" W: 1             Q: 8-N-1\n"));
    pl_wputs(w, _(" X: 2             R: 7-E-1\n"));
    // Without "Current" an empty line takes its place, so the prompt stays on the same row.
    pl_wputs(w, curr_ok ? _(" K: Current\n") : "\n");
    pl_wputs(w, _("\n Choice, or <Enter> to exit? "));
    // The cursor stands right behind the prompt now. The place is kept because the "Current" line
    // above is rewritten before each key.
    int px = w->curx, py = w->cury;
    pl_wredraw(w, 1);

    for (;;) {
        pl_wlocate(w, 5, 1);
        // The padding covers what a longer speed leaves behind. Going from 4000000 to 300, the new
        // text takes five columns instead of seven, and the two blanks at the end clear the rest.
        pl_wprintf(w, _("Current: %5s %s%s%s  "), ba, bi, pa, stopb);
        pl_wlocate(w, px, py);
        // Keys are read with wxgetch and not rwxgetch, so the flush and the test for the leaving
        // keys are done here. Lower case still works, because update_bbp_from_char raises the
        // letter itself.
        pl_wflush();
        int c = wxgetch();
        if (c < 0 || c == '\r' || c == '\n' || c == 27) break;
        update_bbp_from_char((char)(c & 0xff), ba, bi, pa, stopb, curr_ok);
    }

    dirflush = 1;
    pl_wclose(w, 1);
}

// ======================================================================
// Serial port and modem screens
// ======================================================================

void doserial() {
    // The position in this table is also the window row and the distance of the letter from 'A'.
    // The first four entries run parallel to texts. Inserting a row means shifting the fixed row
    // numbers used below as well.
    static const char *const labels[] = {
        N_(" A -    Serial Device      :"), N_(" B - Lockfile Location     :"),
        N_(" C -   Callin Program      :"), N_(" D -  Callout Program      :"),
        N_(" E -    Bps/Par/Bits       :"), N_(" F - Hardware Flow Control :"),
        N_(" G - Software Flow Control :")};
    char *const texts[] = {P_PORT, P_LOCK, P_CALLIN, P_CALLOUT};

    WIN *w = open_setup_win(5, 4, 75, 12);
    if (w == nullptr) return;
    for (int i = 0; i < 4; i++)
        pl_wprintf(w, "%s %.41s\n", _(labels[i]), texts[i]);
    pl_wprintf(w, "%s %s %s%s%s\n", _(labels[4]), P_BAUDRATE, P_BITS, P_PARITY, P_STOPBITS);
    pl_wprintf(w, "%s %s\n", _(labels[5]), _(P_RTSCTS));
    pl_wprintf(w, "%s %s\n", _(labels[6]), _(P_XONXOFF));
    const int qx = setting_question(w, 8);

    for (;;) {
        pl_wlocate(w, qx, 8);
        int c = rwxgetch();
        switch (c) {
        case 'A':
        case 'B':
        case 'C':
        case 'D': {
            int i = c - 'A';
            // The row, the label and the text come from the same index. For 'B' that is row 1,
            // with the field one blank behind the label, and a leading "~" is expanded.
            pgets(w, lablen(_(labels[i])) + 1, i, texts[i], 64, 64, 1);
            break;
        }
        case 'E':
            get_bbp(P_BAUDRATE, P_BITS, P_PARITY, P_STOPBITS, 0);
            // With a port open, the new line settings are applied to it at once. Without one they
            // are just stored.
            if (portfd >= 0) port_init();
            pl_wlocate(w, lablen(_(labels[4])) + 1, 4);
            pl_wprintf(w, "%s %s%s%s  \n", P_BAUDRATE, P_BITS, P_PARITY, P_STOPBITS);
            show_status();
            // get_bbp wrote into the four values directly, without psets, so they have to be
            // marked here or the next save would not know of them. They are marked even when the
            // user left without a change.
            mark_changed(P_BAUDRATE);
            mark_changed(P_BITS);
            mark_changed(P_PARITY);
            mark_changed(P_STOPBITS);
            break;
        case 'F':
        case 'G': {
            char *v = c == 'F' ? P_RTSCTS : P_XONXOFF;
            int line = c == 'F' ? 5 : 6;
            // The value is flipped before port_init runs below, so that an open port is set up
            // with the new flow control.
            psets(v, flip(v));
            pl_wlocate(w, lablen(_(labels[line])) + 1, line);
            pl_wprintf(w, "%s ", _(v));
            if (portfd >= 0) port_init();
            break;
        }
        case 10:
            pl_wclose(w, 1);
            return;
        default:
            break;
        }
    }
}

// What "Init string" and "Reset string" start from when they are empty.
static const char *const modem_defaults[2] = {"~^M~AT S7=45 S0=0 L1 V1 X4 &c1 E1 Q0^M",
                                              "^M~ATZ^M~"};

// Draws the modem window from two tables plus the hand-written row J, then dispatches letters
// through the same tables. The letters of the two tables and J do not overlap, so one key acts on
// at most one row. A new row needs a free letter and a free line, and nothing else if it fits one
// of the tables.
void domodem() {
    // Letters A to I and K to P: one text each, on these lines.
    struct text_item {
        char key;
        const char *label;
        char *value;
        // The width also tells the two sorts of row apart: 4 marks a short number, drawn with at
        // most three characters, and the others are drawn with up to 48. The buffer size counts
        // the terminator, so 4 leaves room for three digits.
        int line, width, bufsize;
    };
    const text_item items[] = {
        {'A', N_(" A - Init string ........."), P_MINIT, 1, 64, 64},
        {'B', N_(" B - Reset string ........"), P_MRESET, 2, 64, 64},
        {'C', N_(" C - Dialing prefix #1...."), P_MDIALPRE, 3, 64, 64},
        {'D', N_(" D - Dialing suffix #1...."), P_MDIALSUF, 4, 64, 64},
        {'E', N_(" E - Dialing prefix #2...."), P_MDIALPRE2, 5, 64, 64},
        {'F', N_(" F - Dialing suffix #2...."), P_MDIALSUF2, 6, 64, 64},
        {'G', N_(" G - Dialing prefix #3...."), P_MDIALPRE3, 7, 64, 64},
        {'H', N_(" H - Dialing suffix #3...."), P_MDIALSUF3, 8, 64, 64},
        {'I', N_(" I - Connect string ......"), P_MCONNECT, 9, 64, 64},
        {'K', N_(" K - Hang-up string ......"), P_MHANGUP, 12, 64, 64},
        {'L', N_(" L - Dial cancel string .."), P_MDIALCAN, 13, 64, 64},
        {'M', N_(" M - Dial time ..........."), P_MDIALTIME, 15, 4, 4},
        {'N', N_(" N - Delay before redial ."), P_MRDELAY, 16, 4, 4},
        {'O', N_(" O - Number of tries ....."), P_MRETRIES, 17, 4, 4},
        {'P', N_(" P - DTR drop time (0=no)."), P_MDROPDTR, 18, 4, 4},
    };
    // Letters Q to T: toggles in the right-hand column.
    struct toggle_item {
        char key;
        const char *label;
        char *value;
        int line;
    };
    const toggle_item toggles[] = {
        {'Q', N_(" Q - Auto bps detect ....."), P_MAUTOBAUD, 15},
        {'R', N_(" R - Modem has DCD line .."), P_HASDCD, 16},
        {'S', N_(" S - Status line shows ..."), P_SHOWSPEED, 17},
        {'T', N_(" T - Multi-line untag ...."), P_MULTILINE, 18},
    };
    // Row J stands outside the tables because it holds four values on two lines. The label is kept
    // translated, as both drawing and editing measure it.
    const char *jlabel = _(" J - No connect strings ..");

    WIN *w = open_setup_win(2, 2, 77, 22);
    if (w == nullptr) return;
    pl_wtitle(w, TITLE_CENTER, _("Modem and dialing parameter setup"));
    dirflush = 0;

    for (const auto &it : items) {
        pl_wlocate(w, 0, it.line);
        pl_wprintf(w, it.width == 4 ? "%s %.3s" : "%s %.48s", _(it.label), it.value);
    }
    pl_wlocate(w, 0, 10);
    pl_wprintf(w, "%s %-20.20s  %.20s", jlabel, P_MNOCON1, P_MNOCON2);
    // Column 27 is the untranslated label's 26 characters plus one blank. Editing works out the
    // same column from the translated label, so a translation has to keep that width for the
    // fields to line up on this second line.
    pl_wlocate(w, 27, 11);
    pl_wprintf(w, "%-20.20s  %.20s", P_MNOCON3, P_MNOCON4);
    for (const auto &t : toggles) {
        pl_wlocate(w, 34, t.line);
        // Row S stores "d" or "l" and not Yes or No, so sspd turns it into readable text. The
        // other values are translated as they are.
        pl_wprintf(w, "%s %s", _(t.label), t.key == 'S' ? sspd(t.value) : _(t.value));
    }
    pl_wlocate(w, 1, 20);
    pl_wprintf(w, "%s ", _("Change which setting?"));
    // The answer place is taken before the hint is written, so the cursor waits between the
    // question and the hint.
    int qx = w->curx, qy = w->cury;
    pl_wputs(w, _("    Return or Esc to exit. Edit A+B to get defaults."));
    pl_wredraw(w, 1);

    for (;;) {
        pl_wlocate(w, qx, qy);
        pl_wflush();
        int c = rwxgetch();
        if (c == 10) break;
        for (const auto &it : items) {
            if (it.key != c) continue;
            int x = lablen(_(it.label)) + 1;
            // An emptied init or reset string gets its default before the field opens, so the user
            // can accept or edit it. The letter picks the default: 'A' gives entry 0, 'B' entry 1.
            // No mark is needed here, since pgets below sets one.
            if ((c == 'A' || c == 'B') && it.value[0] == '\0') {
                snprintf(it.value, sizeof(mpars[0].value), "%s", modem_defaults[c - 'A']);
                pl_wlocate(w, x, it.line);
                pl_wprintf(w, "%.48s", it.value);
            }
            pgets(w, x, it.line, it.value, it.width, it.bufsize, 0);
        }
        if (c == 'J') {
            int x = lablen(jlabel) + 1;
            // The letter leads through the four texts one after another. The second column starts
            // at x + 22, which is the 20 columns of the first field and the two blanks of the
            // drawing format.
            pgets(w, x, 10, P_MNOCON1, 20, 64, 0);
            pgets(w, x + 22, 10, P_MNOCON2, 20, 64, 0);
            pgets(w, x, 11, P_MNOCON3, 20, 64, 0);
            pgets(w, x + 22, 11, P_MNOCON4, 20, 64, 0);
        }
        for (const auto &t : toggles) {
            if (t.key != c) continue;
            // The toggles are drawn from column 34, so the value stands at 34 plus the label width
            // plus one blank.
            pl_wlocate(w, lablen(_(t.label)) + 35, t.line);
            if (c == 'S') {
                psets(t.value, t.value[0] == 'd' ? "l" : "d");
                pl_wputs(w, sspd(t.value));
                // The status line is drawn again because this setting decides which speed it
                // shows.
                show_status();
            } else {
                psets(t.value, flip(t.value));
                pl_wputs(w, _(t.value));
            }
        }
    }
    dirflush = 1;
    pl_wclose(w, 1);
}

// ======================================================================
// Paths, logging and protocols
// ======================================================================

static void dologging() {
    static const char *const labels[] = {N_(" A - File name (empty=disable) :"),
                                         N_(" B - Log connects and hangups  :"),
                                         N_(" C - Log file transfers        :")};
    WIN *w = open_setup_win(5, 4, 75, 8);
    if (w == nullptr) return;
    pl_wtitle(w, TITLE_CENTER, _("Logging options"));
    pl_wprintf(w, "%s %s\n", _(labels[0]), P_LOGFNAME);
    pl_wprintf(w, "%s %s\n", _(labels[1]), _(P_LOGCONN));
    pl_wprintf(w, "%s %s\n", _(labels[2]), _(P_LOGXFER));
    const int qx = setting_question(w, 4);

    for (;;) {
        pl_wlocate(w, qx, 4);
        int c = rwxgetch();
        switch (c) {
        case 'A':
            // The name may be 127 bytes long, twice as much as most path fields here. Emptying it
            // turns logging off, as the label says, and the copy below passes that on too.
            pgets(w, lablen(_(labels[0])) + 1, 0, P_LOGFNAME, 128, 128, 1);
            // Logging follows the new name at once.
            snprintf(logfname, sizeof logfname, "%s", P_LOGFNAME);
            break;
        case 'B':
        case 'C': {
            int line = c - 'A';
            char *v = c == 'B' ? P_LOGCONN : P_LOGXFER;
            // Writes the value directly instead of through psets, so the mark_changed further down
            // belongs to it and must stay.
            snprintf(v, sizeof(mpars[0].value), "%s", flip(v));
            pl_wlocate(w, lablen(_(labels[line])) + 1, line);
            pl_wprintf(w, "%s  ", _(v));
            mark_changed(v);
            break;
        }
        case 10:
            pl_wclose(w, 1);
            return;
        default:
            break;
        }
    }
}

void dopath() {
    static const char *const labels[] = {
        N_(" A - Download directory :"), N_(" B - Upload directory   :"),
        N_(" C - Script directory   :"), N_(" D - Script program     :"),
        N_(" E - Kermit program     :")};
    char *const texts[] = {P_DOWNDIR, P_UPDIR, P_SCRIPTDIR, P_SCRIPTPROG, P_KERMIT};

    WIN *w = open_setup_win(5, 5, 75, 12);
    if (w == nullptr) return;
    for (int i = 0; i < 5; i++)
        pl_wprintf(w, "%s %.44s\n", _(labels[i]), texts[i]);
    pl_wputs(w, _(" F - Logging options"));
    const int qx = setting_question(w, 7);

    for (;;) {
        pl_wlocate(w, qx, 7);
        int c = rwxgetch();
        if (c >= 'A' && c <= 'E') {
            int i = c - 'A';
            // As in doserial, one index gives the row, the label and the value. The init_dir calls
            // below have to come after the edit, so that they see the new directory.
            pgets(w, lablen(_(labels[i])) + 1, i, texts[i], 64, 64, 1);
            // The file selector starts from the directory it is told of.
            if (c == 'A') init_dir('d');
            if (c == 'B') init_dir('u');
        } else if (c == 'F') {
            // Opens its own window on top and returns here when it is left, so this screen goes on
            // with its rows still in place.
            dologging();
        } else if (c == 10) {
            pl_wclose(w, 1);
            return;
        }
    }
}

// Columns of a protocol slot's five flag letters.
static const int proto_cols[5] = {47, 52, 57, 65, 73};

static bool proto_used(const char *pname) {
    // A slot begins with five flag letters and the name follows from offset 5. Anything longer
    // than five bytes therefore has a name, and cutting at offset 5 empties the slot.
    return strlen(pname) > 5;
}

static void proto_line(WIN *w, int n) {
    const char *v = P_PNAME(n);
    // Slot n stands on row n + 1 because row 0 holds the headings. In the format below the name
    // falls in column 4, the program in column 15 and the flags in columns 47, 52, 57, 65 and 73.
    // proto_edit and proto_cols use the same places, so they have to change together.
    pl_wlocate(w, 1, n + 1);
    if (proto_used(v))
        pl_wprintf(w, "%c  %-10.10s %-31.31s %c    %c    %c       %c       %c", 'A' + n, v + 5,
                   P_PPROG(n), v[0], v[1], v[2], v[3], v[4]);
    else
        pl_wprintf(w, "%c    -", 'A' + n);
}

static void proto_edit(WIN *w, int n) {
    char *v = P_PNAME(n);
    int line = n + 1;
    // Marked here by the start of the value, because the name is edited at v + 5 and the flags one
    // byte at a time. The program text is a value of its own and is marked by pgets.
    mark_changed(v);
    if (!proto_used(v)) {
        // A new entry: upload, no full screen, redirected, single file.
        v[0] = 'Y';
        v[1] = 'U';
        v[2] = 'N';
        v[3] = 'Y';
        // The multi-file flag is kept if it already holds a valid letter, as in a slot that was
        // deleted and is now filled again. The other four flags start from fixed letters.
        if (v[4] != 'Y' && v[4] != 'N') v[4] = 'N';
        v[5] = '\0';
        // Deleting a slot does not touch its program, so the old command is cleared before the
        // field is offered.
        P_PPROG(n)[0] = '\0';
        pl_wlocate(w, 4, line);
        // Covers the "-" that an unused slot shows in column 6.
        pl_wputs(w, "       ");
    }
    pl_wlocate(w, 4, line);
    // Edits the part behind the flags, in ten columns that scroll over a longer buffer. Leaving
    // the name empty makes the slot unused again, since its length is then five.
    pl_wgets(w, v + 5, 10, 64);
    pgets(w, 15, line, P_PPROG(n), 31, 64, 0);

    for (int i = 0; i < 5; i++) {
        for (;;) {
            pl_wlocate(w, proto_cols[i], line);
            pl_wputc(w, (unsigned char)v[i]);
            pl_wlocate(w, proto_cols[i], line);
            int c = rwxgetch();
            if (c == 10) break;
            // The second flag takes U or D and the others Y or N; other keys are ignored. A valid
            // letter is stored and drawn again on the next round, and the field is left with
            // Return or Escape.
            if (i == 1 ? (c == 'U' || c == 'D') : (c == 'Y' || c == 'N')) v[i] = (char)c;
        }
    }
}

void doproto() {
    static const char *const mlabel = N_("M  Zmodem download string activates...");
    static const char *const nlabel = N_("N  Use filename selection window......");
    static const char *const olabel = N_("O  Prompt for download directory......");

    WIN *w = open_setup_win(1, 3, 78, 20);
    if (w == nullptr) return;
    pl_wputs(w, _("     Name             Program"));
    pl_wlocate(w, 46, 0);
    pl_wputs(w, _("Name U/D FullScr IO-Red. Multi"));
    for (int n = 0; n < 12; n++)
        proto_line(w, n);
    pl_wlocate(w, 1, 13);
    // An empty value is shown as a blank, because %c would otherwise send a zero byte to the
    // window.
    pl_wprintf(w, "%s %c", _(mlabel), P_ZAUTO[0] ? P_ZAUTO[0] : ' ');
    pl_wlocate(w, 1, 14);
    pl_wprintf(w, "%s %s", _(nlabel), _(P_FSELW));
    pl_wlocate(w, 1, 15);
    pl_wprintf(w, "%s %s", _(olabel), _(P_ASKDNDIR));
    const char *question = _("Change which setting? (SPACE to delete)");
    pl_wlocate(w, 3, 17);
    pl_wputs(w, question);
    pl_wredraw(w, 1);

    // The two rows depend on each other, and either key may have to draw both, so the drawing is
    // shared by both branches.
    auto show_fselw = [&] {
        pl_wlocate(w, lablen(_(nlabel)) + 2, 14);
        pl_wprintf(w, "%s ", _(P_FSELW));
    };
    auto show_askdndir = [&] {
        pl_wlocate(w, lablen(_(olabel)) + 2, 15);
        pl_wprintf(w, "%s ", _(P_ASKDNDIR));
    };

    for (;;) {
        pl_wlocate(w, lablen(question) + 4, 17);
        int c = rwxgetch();
        if (c >= 'A' && c <= 'L') {
            proto_edit(w, c - 'A');
        } else if (c == ' ') {
            pl_wlocate(w, 3, 17);
            pl_wputs(w, _("Delete which protocol? "));
            pl_wclreol(w);
            int d = rwxgetch();
            if (d >= 'A' && d <= 'L') {
                int n = d - 'A';
                // Cutting at offset 5 drops the name and keeps the flags. The program text stays
                // until proto_edit starts a new entry in the slot.
                P_PNAME(n)[5] = '\0';
                mark_changed(P_PNAME(n));
                pl_wlocate(w, 3, n + 1);
                pl_wclreol(w);
                pl_wputs(w, "   -");
            }
            pl_wlocate(w, 3, 17);
            pl_wputs(w, question);
            pl_wclreol(w);
        } else if (c == 'M') {
            int x = lablen(_(mlabel)) + 2;
            pl_wlocate(w, x, 13);
            // Blanks the old letter and steps back, so the cursor waits on the field itself.
            pl_wputs(w, " \b");
            int k = rwxgetch();
            if (k >= 'A' && k <= 'L') {
                // In an empty text the first byte is the terminator. Writing a letter over it
                // would leave the string open, so the second byte is cleared first.
                if (P_ZAUTO[0] == '\0') P_ZAUTO[1] = '\0';
                P_ZAUTO[0] = (char)k;
                mark_changed(P_ZAUTO);
            } else if (k == 10 || k == ' ') {
                if (P_ZAUTO[0] == '\0') P_ZAUTO[1] = '\0';
                // Space, Return or Escape means that no protocol is chosen. It is stored as a
                // blank and not as an empty text. Other keys leave the old letter, which is drawn
                // again below.
                P_ZAUTO[0] = ' ';
                mark_changed(P_ZAUTO);
            }
            pl_wlocate(w, x, 13);
            pl_wputc(w, P_ZAUTO[0] ? (unsigned char)P_ZAUTO[0] : ' ');
        } else if (c == 'N') {
            psets(P_FSELW, flip(P_FSELW));
            // Turning the selection window off turns the directory prompt off too, and key O turns
            // the window on with the prompt. Neither key can thus leave the prompt on with the
            // window off.
            if (P_FSELW[0] == 'N') {
                psets(P_ASKDNDIR, "No ");
                show_askdndir();
            }
            show_fselw();
        } else if (c == 'O') {
            // Asking for the download directory goes with the selection
            // window.
            psets(P_ASKDNDIR, flip(P_ASKDNDIR));
            if (P_ASKDNDIR[0] != 'N') {
                psets(P_FSELW, "Yes");
                show_fselw();
            }
            show_askdndir();
        } else if (c == 10) {
            pl_wclose(w, 1);
            return;
        }
    }
}

// ======================================================================
// Saving
// ======================================================================

int domacsave() {
    // domacros sets this exact text when a macro is edited. With anything else there is nothing to
    // write, which counts as success.
    if (strcmp(P_CHANGED, "CHANGED") != 0) return 0;
    if (P_MACROS[0] == '\0') {
        werror("%s", _("ERROR: Macros have changed but no filename is set!"));
        // Both failures leave P_CHANGED as it is, so the next save tries the macros again.
        return -1;
    }
    std::string name = pfix_home(P_MACROS);
    if (save_macros_file(name.c_str()) != 0) {
        werror(_("Cannot write macros file %s"), name.c_str());
        return -1;
    }
    werror("%s", _("Macros saved"));
    // Set after the file has been written, never before, so a failed write is not mistaken for a
    // saved one.
    snprintf(P_CHANGED, sizeof(mpars[0].value), "%s", "SAVED");
    return 0;
}

// Saves the settings and then any changed macros. It returns -1 if either fails, so that result
// can also mean that the settings were written and the macros were not. dosetup chooses between
// the global and the personal file.
int dodflsave() {
    const char *path = dosetup ? parfile : pparfile;
    if (save_config_file(path, dosetup) != 0) {
        werror(_("Cannot write to %s"), path);
        return -1;
    }
    // The global file has to be readable by each user who starts the program, whatever the umask
    // was when it was written. Just the owner may write to it.
    if (dosetup) chmod(path, 0644);
    werror("%s", _("Configuration saved"));
    return domacsave() < 0 ? -1 : 0;
}

// The menu's function table takes functions without a result, so this wrapper drops the one of
// dodflsave.
void vdodflsave() {
    dodflsave();
}

void donamsave() {
    char name[128] = "";
    // Cancelling or giving no name returns before parfile is touched.
    if (input(_("Give name to save this configuration?"), name) == nullptr || name[0] == '\0')
        return;
    // parfile itself is replaced, so config_name and later saves of the global file follow the new
    // name for the rest of the run.
    snprintf(parfile, sizeof parfile, "%s/pelconf.%s", CONFDIR, name);
    dodflsave();
}

// ======================================================================
// The setup menu
// ======================================================================

// The configuration name: what follows the configuration directory and
// "/pelconf." in the global file's path.
static const char *config_name() {
    static const char prefix[] = CONFDIR "/pelconf.";
    // sizeof counts the terminator, so one is taken off to compare just the text. The result
    // points into parfile and changes with it, so it has to be used before parfile is written
    // again.
    if (strncmp(parfile, prefix, sizeof prefix - 1) == 0) return parfile + sizeof prefix - 1;
    const char *base = strrchr(parfile, '/');
    base = base ? base + 1 : parfile;
    // Outside the configuration directory the file name is used, without its prefix if it has one:
    // both "/tmp/pelconf.lab" and "/tmp/lab" give "lab".
    if (strncmp(base, "pelconf.", 8) == 0) base += 8;
    return base;
}

int config(int setup) {
    // Static because the menu table, also static, keeps a pointer to it. The text is built anew on
    // each call, as the configuration name can change.
    static char save_entry[64];
    static const char *menu1[] = {N_("Filenames and paths"), N_("File transfer protocols"),
                                  N_("Serial port setup"),   N_("Modem and dialing"),
                                  N_("Screen and keyboard"), save_entry,
                                  N_("Save setup as.."),     N_("Exit"),
                                  N_("Exit from Pelorin"),   nullptr};
    // Runs parallel to menu1, so an entry added to one needs its partner at the same place in the
    // other. The two Exit entries have no function.
    static void (*const funcs1[])() = {dopath,     doproto,   doserial, domodem, doscrkeyb,
                                       vdodflsave, donamsave, nullptr,  nullptr};

    snprintf(save_entry, sizeof save_entry, _("Save setup as %s"), config_name());
    // The null ends the list one entry early, which hides "Exit from Pelorin" when the menu is not
    // opened for setup.
    if (!setup) menu1[8] = nullptr;

    int c = pl_wselect(13, 10, menu1, funcs1, _("configuration"), stdattr, mfcolor, mbcolor);
    // The ninth entry is "Exit from Pelorin". Choosing it gives 1, and leaving the menu in another
    // way gives 0.
    return c == 9 ? 1 : 0;
}

// ======================================================================
// Screen and keyboard, terminal settings
// ======================================================================

// Name of a colour number; a number no name gives (from a colour name the
// file spelt wrongly) shows the stored text.
static const char *colour_name(int n, const char *stored) {
    // J_col is indexed by the colour number, so the range is checked before the lookup.
    return n >= 0 && n <= 7 ? J_col[n] : stored;
}

// Switches the status line on or off (key C of both screens).
static void toggle_statusline(bool more_for_on) {
    if (P_STATUSLINE[0] == 'e') {
        psets(P_STATUSLINE, "disabled");
        tempst = 1;
    } else {
        psets(P_STATUSLINE, "enabled");
        // Switching on clears tempst if the display has more than 24 lines or the caller asks for
        // it through more_for_on. Otherwise tempst stays as it was.
        if (LINES > 24 || more_for_on) tempst = 0;
    }
}

static void toggle_backspace(WIN *w, int x, int y) {
    psets(P_BACKSPACE, P_BACKSPACE[0] == 'D' ? "BS" : "DEL");
    pl_wlocate(w, x, y);
    // The blank covers the last letter of "DEL" when "BS" takes its place.
    pl_wprintf(w, "%s ", P_BACKSPACE);
    // The stored name does nothing by itself; the keyboard code has to be told the byte to send, 8
    // for BS and 127 for DEL.
    keyboard(12, P_BACKSPACE[0] == 'B' ? 8 : 127);
}

// The command-key dialog; the new key is shown at (x, y) of w.
static void command_key(WIN *w, int x, int y) {
    WIN *k = open_setup_win(11, 8, 73, 17, BORDER_SINGLE);
    if (k == nullptr) return;
    pl_wtitle(k, TITLE_CENTER, _("Program new command key"));
    pl_wputs(k, _("\n Press the new command key. If you want to use\n"
                  " the META or ALT key enter:\n\n"
                  "  o SPACE if your meta key sets the 8th bit high\n"
                  "  o ESC   if your meta key sends the ESCAPE prefix (standard)\n\n\n"
                  " Press new command key: "));
    pl_wredraw(k, 1);
    // Read with wxgetch because rwxgetch would turn Escape, a valid answer here, into the leaving
    // key.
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
    // The texts are padded so that a shorter one covers a longer one on the screen. For a control
    // key the low five bits count: both Ctrl-A (1) and a plain "a" (97, with 97 & 31 = 1) give
    // "^A".
    psets(P_ESCAPE_KEY, value);
    pl_wlocate(w, x, y);
    pl_wputs(w, _(P_ESCAPE_KEY));
    alt_override = 0;
    // Turns the stored text back into a key code by its first letter: "Escape (Meta)" gives 27,
    // "^A" gives 65 & 31 = 1, and the 8th-bit text gives 128.
    int code = P_ESCAPE_KEY[0] == 'E' ? 27 : P_ESCAPE_KEY[0] == '^' ? (P_ESCAPE_KEY[1] & 31) : 128;
    keyboard(11, code);
    show_status();
}

void doscrkeyb() {
    // The position is the row and the distance of the letter from 'A'. The drawing loop, the key
    // switch and yn_row all count on this order.
    static const char *const labels[] = {N_(" A - Command key is         :"),
                                         N_(" B - Backspace key sends    :"),
                                         N_(" C - Status line is         :"),
                                         N_(" D - Alarm sound            :"),
                                         N_(" E - Foreground Color (menu):"),
                                         N_(" F - Background Color (menu):"),
                                         N_(" G - Foreground Color (term):"),
                                         N_(" H - Background Color (term):"),
                                         N_(" I - Foreground Color (stat):"),
                                         N_(" J - Background Color (stat):"),
                                         N_(" K - History Buffer Size    :"),
                                         N_(" L - Macros file            :"),
                                         N_(" M - Edit Macros"),
                                         N_(" N - Macros enabled         :"),
                                         N_(" O - Character conversion   :"),
                                         N_(" P - Add linefeed           :"),
                                         N_(" Q - Local echo             :"),
                                         N_(" R - Line Wrap              :"),
                                         N_(" S - Hex Display            :"),
                                         N_(" T - Add carriage return    :")};
    // Both arrays follow the letters E to J, so one index reaches the number in use and the stored
    // name. They have to be changed together.
    int *const colours[6] = {&mfcolor, &mbcolor, &tfcolor, &tbcolor, &sfcolor, &sbcolor};
    char *const colour_rows[6] = {P_MFCOLOR, P_MBCOLOR, P_TFCOLOR, P_TBCOLOR, P_SFCOLOR, P_SBCOLOR};
    // Yes/no rows by letter (D, N, P, Q, R, S, T).
    auto yn_row = [](int c) -> char * {
        switch (c) {
        case 'D':
            return P_SOUND;
        case 'N':
            return P_MACENAB;
        case 'P':
            return P_ADDLINEFEED;
        case 'Q':
            return P_LOCALECHO;
        case 'R':
            return P_LINEWRAP;
        case 'S':
            return P_DISPLAYHEX;
        case 'T':
            return P_ADDCARRETURN;
        default:
            return nullptr;
        }
    };
    auto at = [&](WIN *w, int line) { pl_wlocate(w, lablen(_(labels[line])) + 1, line); };

    // Just the first letter is kept, which is enough to tell "enabled" from "disabled" when the
    // screen is left.
    char old_status = P_STATUSLINE[0];
    WIN *w = open_setup_win(15, 2, 69, 22);
    if (w == nullptr) return;
    pl_wtitle(w, TITLE_CENTER, _("Screen and keyboard"));
    for (int i = 0; i < 20; i++) {
        const char *label = _(labels[i]);
        switch (i) {
        case 0:
            pl_wprintf(w, "%s %s\n", label, P_ESCAPE_KEY);
            break;
        case 1:
            pl_wprintf(w, "%s %s\n", label, P_BACKSPACE);
            break;
        case 2:
            pl_wprintf(w, "%s %s\n", label, _(P_STATUSLINE));
            break;
        case 4:
        case 5:
        case 6:
        case 7:
        case 8:
        case 9: {
            const char *name = colour_name(*colours[i - 4], colour_rows[i - 4]);
            pl_wprintf(w, "%s %s\n", label, _(name));
            break;
        }
        case 10:
            pl_wprintf(w, "%s %s\n", label, P_HISTLINES);
            break;
        case 11:
            pl_wprintf(w, "%s %s\n", label, P_MACROS);
            break;
        case 12:
            pl_wprintf(w, "%s\n", label);
            break;
        case 14:
            pl_wprintf(w, "%s %s\n", label, P_CONVF);
            break;
        default:
            // Reached for rows 3, 13 and 15 to 19, the letters yn_row knows. A new row needs
            // either its own case above or an entry in yn_row, because yn_row returns null for
            // other letters.
            pl_wprintf(w, "%s %s\n", label, _(yn_row('A' + i)));
            break;
        }
    }
    pl_wredraw(w, 1);
    const char *question = _("Change which setting?  (Esc to exit)");
    auto ask_line = [&] {
        pl_wlocate(w, 2, 20);
        pl_wprintf(w, "%s ", question);
        pl_wclreol(w);
    };
    ask_line();

    // Lets a handler ask for another round with a given letter without a key being pressed. It is
    // cleared before use, so each request works once.
    int again = 0;       // a choice the screen makes by itself
    int eperm_retry = 0; // the macros file field was just offered again
    for (;;) {
        int c;
        if (again) {
            c = again;
            again = 0;
        } else {
            pl_wlocate(w, lablen(question) + 3, 20);
            c = rwxgetch();
        }
        switch (c) {
        case 'A':
            command_key(w, lablen(_(labels[0])) + 1, 0);
            // The dialog was opened over this screen, so the question line is written again after
            // it.
            ask_line();
            break;
        case 'B':
            toggle_backspace(w, lablen(_(labels[1])) + 1, 1);
            break;
        case 'C':
            toggle_statusline(false);
            at(w, 2);
            // "enabled" is one character shorter than "disabled", and the blank covers the
            // difference.
            pl_wprintf(w, "%s ", _(P_STATUSLINE));
            break;
        case 'D':
        case 'N':
        case 'P':
        case 'Q':
        case 'R':
        case 'T':
        case 'S': {
            char *v = yn_row(c);
            psets(v, flip(v));
            at(w, c == 'D' ? 3 : c - 'A');
            pl_wputs(w, _(v));
            // The terminal output looks at this variable and not at the stored text, so it has to
            // follow each flip.
            if (c == 'S') display_hex = strcasecmp(v, "yes") == 0;
            break;
        }
        case 'E':
        case 'F':
        case 'G':
        case 'H':
        case 'I':
        case 'J': {
            int i = c - 'E';
            // The next colour is found from the number in use: 3 becomes 4 and 7 goes back to 0. A
            // number outside the range, from an unknown colour name, also becomes 0, so J_col is
            // indexed inside its names below.
            int n = *colours[i];
            *colours[i] = n >= 0 && n < 7 ? n + 1 : 0;
            psets(colour_rows[i], J_col[*colours[i]]);
            at(w, 4 + i);
            pl_wprintf(w, "%s   ", _(J_col[*colours[i]]));
            // The terminal window exists only while us is set, so this is tested before it gets
            // its new colours.
            if ((c == 'G' || c == 'H') && us) vt_pinit(us, tfcolor, tbcolor);
            if ((c == 'I' || c == 'J') && st) {
                // The status line's colours are given when its window is opened, so it is closed
                // and opened again with the new ones and then filled by show_status.
                pl_wclose(st, 0);
                st = pl_wopen(0, LINES - 1, COLS - 1, LINES - 1, BORDER_NONE, 0, sfcolor, sbcolor,
                              1, 0, 1);
                show_status();
            }
            break;
        }
        case 'K': {
            pgets(w, lablen(_(labels[10])) + 1, 10, P_HISTLINES, 6, 6, 0);
            // Text that is not a number reads as 0 and is stored as "0", and so are negative
            // numbers. Anything above 4999 becomes "5000", so "9999" turns into "5000", while
            // "200" stays as typed.
            long n = strtol(P_HISTLINES, nullptr, 10);
            if (n < 1) psets(P_HISTLINES, "0");
            if (n > 4999) psets(P_HISTLINES, "5000");
            at(w, 10);
            pl_wprintf(w, "%s     ", P_HISTLINES);
            break;
        }
        case 'L': {
            pgets(w, lablen(_(labels[11])) + 1, 11, P_MACROS, 64, 64, 1);
            std::string name = pfix_home(P_MACROS);
            // The mode "r+" needs a file that exists and can be written, as macros are saved back
            // to the same name. It does not create one, and a name that does not exist yet is
            // accepted without a message.
            FILE *fp = fopen(name.c_str(), "r+");
            if (fp) {
                werror("%s", _("Reading macros"));
                readmacs(fp, 0);
                fclose(fp);
            } else if (errno == EPERM) {
                werror("%s", _("ERROR: you do not have permission to create a file there!"));
                // The name has to change: offer the field again, once.
                if (!eperm_retry) again = 'L';
                // The first refusal sets this and offers the field again; a second one clears it
                // and returns to the question. That keeps a name that cannot be used from holding
                // the user in the field.
                eperm_retry = !eperm_retry;
            } else if (errno != ENOENT) {
                werror(_("ERROR: cannot open macro file %s"), name.c_str());
            }
            break;
        }
        case 'M':
            domacros();
            break;
        case 'O':
            doconv();
            at(w, 14);
            // Padded and cut to 16 characters, so a shorter file name covers the old one.
            pl_wprintf(w, "%-16.16s", P_CONVF);
            break;
        case 10: {
            if (mfcolor == mbcolor || tfcolor == tbcolor) {
                const char *msg = mfcolor == mbcolor
                                      ? _("Menu foreground == background color, change!")
                                      : _("Terminal foreground == background color, change!");
                // With equal menu colours the message itself could not be read, so it is shown in
                // white on black and the chosen colours are put back. The break then keeps the
                // user in the screen until both pairs differ.
                int of = mfcolor, ob = mbcolor;
                mfcolor = WHITE;
                mbcolor = BLACK;
                werror("%s", msg);
                mfcolor = of;
                mbcolor = ob;
                break;
            }
            // num_hist_lines is the size in use, and this screen does not change it. The notice
            // therefore comes back on each leaving as long as the stored size differs.
            if (atoi(P_HISTLINES) != num_hist_lines) {
                WIN *h = open_setup_win(14, 9, 70, 15, BORDER_SINGLE);
                if (h) {
                    pl_wtitle(h, TITLE_CENTER, _("History Buffer Size"));
                    pl_wputs(h, _("\n                You have changed the history buffer size.\n"
                                  "                You will need to save the configuration file "
                                  "and\n"
                                  "                restart pelorin for the change to take effect.\n"
                                  "\n                Hit a key to Continue... "));
                    pl_wredraw(h, 1);
                    wxgetch();
                    pl_wclose(h, 1);
                }
            }
            pl_wclose(w, 1);
            // Comparing with the letter kept at the start means that switching the status line
            // twice does not set up the emulation again.
            if (P_STATUSLINE[0] != old_status) init_emul(terminal, 0);
            return;
        }
        default:
            break;
        }
    }
}

int dotermmenu() {
    static const char *const labels[] = {
        N_(" A -      Terminal emulation :"), N_(" B -     Backspace key sends :"),
        N_(" C -          Status line is :"), N_(" D -   Newline tx delay (ms) :"),
        N_(" E -          ENQ answerback :"), N_(" F - Character tx delay (ms) :")};
    // Rows are counted from 1 because row 0 is empty, so row 1 uses label 0.
    auto at = [&](WIN *w, int line) { pl_wlocate(w, lablen(_(labels[line - 1])) + 1, line); };

    char old_status = P_STATUSLINE[0];
    // Stays -1 until key A is pressed. The screen does not set terminal itself; it returns the
    // choice, and the caller has to apply it.
    int new_term = -1;
    WIN *w = open_setup_win(15, 7, 64, 15);
    if (w == nullptr) return -1;
    pl_wtitle(w, TITLE_CENTER, _("Terminal settings"));
    pl_wputs(w, "\n");
    pl_wprintf(w, "%s %s\n", _(labels[0]), terminal == VT100 ? "VT102" : "ANSI");
    pl_wprintf(w, "%s %s\n", _(labels[1]), P_BACKSPACE);
    pl_wprintf(w, "%s %s\n", _(labels[2]), _(P_STATUSLINE));
    pl_wprintf(w, "%s %d\n", _(labels[3]), vt_nl_delay);
    pl_wprintf(w, "%s %s\n", _(labels[4]), P_ANSWERBACK);
    pl_wprintf(w, "%s %d\n", _(labels[5]), vt_ch_delay);
    const int qx = setting_question(w, 7);

    for (;;) {
        pl_wlocate(w, qx, 7);
        int c = rwxgetch();
        switch (c) {
        case 'A':
            // The first press starts from the emulation in use and later ones from the last
            // choice. Two presses therefore return the emulation that was in use, and not -1.
            if (new_term < 0) new_term = terminal;
            at(w, 1);
            if (new_term == VT100) {
                // Each emulation brings its usual backspace code along, BS for ANSI and DEL for
                // VT102. This replaces a choice made earlier with key B, so row 2 is drawn again
                // and the keyboard is told.
                psets(P_BACKSPACE, "BS");
                pl_wputs(w, "ANSI ");
                new_term = ANSI;
            } else {
                psets(P_BACKSPACE, "DEL");
                pl_wputs(w, "VT102 ");
                new_term = VT100;
            }
            at(w, 2);
            pl_wprintf(w, "%s ", P_BACKSPACE);
            keyboard(12, P_BACKSPACE[0] == 'B' ? 8 : 127);
            break;
        case 'B':
            toggle_backspace(w, lablen(_(labels[1])) + 1, 2);
            break;
        case 'C':
            toggle_statusline(use_status != 0);
            at(w, 3);
            pl_wprintf(w, "%s ", _(P_STATUSLINE));
            break;
        case 'D':
        case 'F': {
            // The delays are program variables and not rows of the parameter table, so nothing is
            // marked for saving. The edit goes through a small buffer with room for four digits.
            int *delay = c == 'D' ? &vt_nl_delay : &vt_ch_delay;
            int line = c == 'D' ? 4 : 6;
            char buf[5];
            snprintf(buf, sizeof buf, "%d", *delay);
            at(w, line);
            pl_wgets(w, buf, 5, 5);
            // Text without digits reads as 0, and a negative number is raised to 0.
            long v = strtol(buf, nullptr, 10);
            *delay = v < 0 ? 0 : (int)v;
            at(w, line);
            pl_wprintf(w, "%-4d", *delay);
            break;
        }
        case 'E':
            pgets(w, lablen(_(labels[4])) + 1, 5, P_ANSWERBACK, 50, 50, 0);
            break;
        case 10:
            pl_wclose(w, 1);
            // With a new emulation chosen, nothing is set up here, because the return value hands
            // that choice to the caller.
            if (P_STATUSLINE[0] != old_status && new_term < 0) init_emul(terminal, 0);
            return new_term;
        default:
            break;
        }
    }
}

// ======================================================================
// Macros and conversion tables
// ======================================================================

void mgets(WIN *w, int y, char *s) {
    // Column 5 is where out_mac puts the text, behind a blank, the key letter and " : ". The two
    // have to stay in step.
    pl_wlocate(w, 5, y);
    pl_wgets(w, s, 72, 257);
    mark_changed(s);
}

void out_mac(WIN *w, const char *s, char key) {
    pl_wprintf(w, " %c : %.67s\n", key, s);
}

int prch(int c) {
    // Control characters, DEL and 155, the 8-bit form of the ANSI control sequence start, would
    // act on the display instead of being shown, so a blank stands in for them.
    return c < 32 || c == 127 || c == 155 ? ' ' : c;
}

void domacros() {
    WIN *w = open_setup_win(3, 6, 75, 24);
    if (w == nullptr) return;
    pl_wtitle(w, TITLE_CENTER, _("F1 to F10 Macros"));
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
            // The question is written once, in column 1. Later rounds just place the cursor one
            // blank behind it.
            pl_wlocate(w, lablen(question) + 2, 12);
        }
        int c = rwxgetch();
        // The keys 1 to 9 give 0 to 8, 'A' gives 9 for F10, and other keys give -1. Macro n stands
        // on row n + 1.
        int n = c >= '1' && c <= '9' ? c - '1' : c == 'A' ? 9 : -1;
        if (n >= 0) {
            int line = n + 1;
            mgets(w, line, P_MAC(n));
            // This text is what domacsave looks for. Without it an edited macro would not be
            // written with the next save.
            psets(P_CHANGED, "CHANGED");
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
    // A page shows 64 characters in four columns of 16. From 32 on, the first row holds 32, 48, 64
    // and 80.
    for (int c = start; c < start + 16 && c <= 255; c++) {
        for (int col = 0; col < 4; col++) {
            int ch = c + 16 * col;
            bool last = col == 3;
            // The page that starts at 224 has just two columns of characters, 224 to 239 and 240
            // to 255. The rest is filled with blanks of the same width.
            if (ch > 255)
                pl_wputs(w, last ? "               \n" : "                  ");
            else
                pl_wprintf(w, last ? "%3d (%c) %3d %3d\n" : "%3d (%c) %3d %3d   ", ch, prch(ch),
                           vt_inmap[ch], vt_outmap[ch]);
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
    // When end has not moved, no digits were read. Text after the digits is ignored, so "65x"
    // gives 65. The range check makes the result fit a table byte and a table index.
    if (end == s || v < 0 || v > 255) return -1;
    return (int)v;
}

// Reads a character number at (x, y), starting from `buf`.
static int edit_number(WIN *w, int x, int y, char *buf) {
    pl_wlocate(w, x, y);
    // A cancelled edit and an invalid number both come back as -1, so callers need one test. The
    // buffer has to hold 7 bytes.
    if (pl_wgets(w, buf, 7, 7) < 0) return -1;
    return char_number(buf);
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
        case 'B': {
            // The old name is kept whole (it may be longer than the field).
            std::string old = P_CONVF;
            const char *prompt = c == 'A' ? _("Load file: %s") : _("Save as file: %s");
            pl_wprintf(w, prompt, old.c_str());
            // The prompt starts in column 1 and its "%s" is not part of the text, which makes the
            // field column 1 + length - 2. "Load file: %s" has 13 characters, so the field starts
            // in column 12, where the old name was printed.
            pgets(w, lablen(prompt) - 1, 21, P_CONVF, 64, 64, 1);
            int failed = c == 'A' ? loadconv(P_CONVF) : saveconv(P_CONVF);
            if (failed) {
                // pgets has already replaced the name in place, so a failed load or save puts the
                // old one back.
                snprintf(P_CONVF, sizeof(mpars[0].value), "%s", old.c_str());
                break;
            }
            if (old != P_CONVF) mark_changed(P_CONVF);
            conv_page(w, start);
            break;
        }
        case 'C': {
            const char *what = _("Character to be edited: ");
            pl_wputs(w, what);
            char buf[7] = "";
            int ch = edit_number(w, lablen(what), 21, buf);
            if (ch < 0) {
                werror("%s", _("Input character ascii value 0-255"));
                break;
            }
            const char *in_prompt = _("Change input to: %s");
            // The field starts with the present value, so Return keeps it.
            snprintf(buf, sizeof buf, "%d", vt_inmap[ch]);
            pl_wlocate(w, 30, 21);
            pl_wprintf(w, in_prompt, buf);
            // The prompt stands in column 30 and two characters of its length are the "%s", which
            // gives 28 plus the length. The output prompt in column 54 is reckoned the same way
            // with 52.
            int v = edit_number(w, 28 + lablen(in_prompt), 21, buf);
            if (v < 0) {
                werror("%s", _("Input character ascii value 0-255"));
                break;
            }
            // Takes effect at once in memory, before the output is asked for, so a rejected output
            // number leaves the new input in place. The table file does not change until key B
            // saves it.
            vt_inmap[ch] = (unsigned char)v;
            const char *out_prompt = _("Change output to: %s");
            snprintf(buf, sizeof buf, "%d", vt_outmap[ch]);
            pl_wlocate(w, 54, 21);
            pl_wprintf(w, out_prompt, buf);
            v = edit_number(w, 52 + lablen(out_prompt), 21, buf);
            if (v < 0) {
                werror("%s", _("Input character ascii value 0-255"));
                break;
            }
            vt_outmap[ch] = (unsigned char)v;
            conv_page(w, start);
            break;
        }
        case 'D':
            start += 64;
            // From the first page at 32 the pages go 96, 160, 224 and then 0, because 288 is past
            // the last character. After that they start at 64, 128 and 192.
            if (start > 255) start = 0;
            conv_page(w, start);
            break;
        case 'E':
            start -= 64;
            // Stepping back from 32 would give -32, so the page starts at 0, which keeps the table
            // index from going negative.
            if (start < 0) start = 0;
            conv_page(w, start);
            break;
        case 'F':
            psets(P_CONVCAP, flip(P_CONVCAP));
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
