// Start-up: the command line and the PELORIN variable, the start-up steps
// and the orderly shutdown.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "transfers/transfers.h"
#include "session/session.h"
#include "session/session_internal.h"
#include "base/deferred_signals.h"
#include "base/child_start.h"
#include <algorithm>
#include <cctype>
#include <langinfo.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <strings.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

[[maybe_unused]] static const char *PROGNAME = "pelorin";
[[maybe_unused]] static const char *VERSION = PELORIN_VERSION;

// When this program was built ("Dec 22 2025", "07:36:00"). The build writes
// them into a small file of their own, so that a new date recompiles that
// file alone.
extern const char pelorin_build_date[];
extern const char pelorin_build_time[];

// Copy at most size - 1 bytes and always terminate.
static void copy_text(char *dst, size_t size, const char *src) {
    snprintf(dst, size, "%s", src ? src : "");
}

// ---- Command line ----

// Where an option came from: the words of the argument vector before
// env_args are the PELORIN variable's, whose value is envval.
struct option_source {
    int env_args;
    int word;
    const char *envval;
};

// The usage hint; the variable is named when the faulty option came from it.
[[noreturn]] static void usage(const option_source &from) {
    if (from.envval != nullptr && from.word < from.env_args)
        fprintf(stderr, _("Wrong option in environment PELORIN=\"%s\"\n"), from.envval);
    fprintf(stderr, _("Type \"pelorin %s\" for help.\n"), "--help");
    exit(1);
}

[[noreturn]] static void print_help() {
    static const char *const rows[][2] = {
        {"-b, --baudrate", N_("set baudrate (ignore the value from config)")},
        {"-D, --device", N_("set device name (ignore the value from config)")},
        {"-s, --setup", N_("enter setup mode")},
        {"-o, --noinit", N_("do not initialize modem & lockfiles at startup")},
        {"-m, --metakey", N_("use meta or alt key for commands")},
        {"-M, --metakey8", N_("use 8bit meta key for commands")},
        {"-l, --ansi", N_("literal; assume screen uses non IBM-PC character set")},
        {"-L, --iso", N_("don't assume screen uses ISO8859")},
        {"-w, --wrap", N_("Linewrap on")},
        {"-H, --displayhex", N_("display output in hex")},
        {"-z, --statline", N_("try to use terminal's status line")},
        {"-7, --7bit", N_("force 7bit mode")},
        {"-8, --8bit", N_("force 8bit mode")},
        {"-c, --color=on/off", N_("ANSI style color usage on or off")},
        {"-a, --attrib=on/off", N_("use reverse or highlight attributes on or off")},
        {"-t, --term=TERM", N_("override TERM environment variable")},
        {"-S, --script=SCRIPT", N_("run SCRIPT at startup")},
        {"-d, --dial=ENTRY", N_("dial ENTRY from the dialing directory")},
        {"-p, --ptty=TTYP", N_("connect to pseudo terminal")},
        {"-C, --capturefile=FILE", N_("start capturing to FILE")},
        {"-F, --statlinefmt", N_("format of status line")},
        {"-R, --remotecharset", N_("character set of communication partner")},
        {"    --list-ports", N_("list the serial ports, what they are and who holds them")},
        {"    --share=WHERE", N_("share the line on unix:PATH or tcp:[HOST:]PORT")},
        {"-v, --version", N_("output version information and exit")},
        {"-h, --help", N_("show help")},
        {"configuration", N_("configuration file to use")},
    };
    printf(_("Usage: %s [OPTION]... [configuration]\n"), PROGNAME);
    printf("%s\n\n", _("A terminal program for Linux and other unix-like systems."));
    for (const auto &row : rows)
        printf("  %-23s: %s\n", row[0], _(row[1]));
    printf("\n%s\n", _("These options can also be specified in the PELORIN environment variable."));
    const char *env = getenv("PELORIN");
    if (env != nullptr)
        printf(_("This variable is currently set to \"%s\".\n"), env);
    else
        printf("%s", _("This variable is currently unset.\n"));
    printf(_("The configuration directory for the access file and the configurations\n"
             "is compiled to %s.\n"),
           CONFDIR);
    printf("\n%s\n", _("To report a bug, see \"Reporting bugs\" in pelorin's README."));
    exit(1);
}

[[noreturn]] static void print_version() {
    printf(_("%s version %s"), PROGNAME, VERSION);
    printf(_(" (compiled %s)"), pelorin_build_date);
    printf("\n");
    printf("%s\n", _("Copyright (C) 2026 the pelorin developers."));
    printf("%s\n", _("This program is free software; you can redistribute it and/or modify it\n"
                     "under the terms of the GNU General Public License, version 2 or later."));
    printf("%s\n", _("This build plays a sound file for the terminal bell."));
    exit(1);
}

// Codes of the options that have no short form.
enum { OPT_LIST_PORTS = 0x100, OPT_SHARE };

static const struct option long_options[] = {
    {"list-ports", no_argument, nullptr, OPT_LIST_PORTS},
    {"setup", no_argument, nullptr, 's'},
    {"help", no_argument, nullptr, 'h'},
    {"ptty", required_argument, nullptr, 'p'},
    {"metakey", no_argument, nullptr, 'm'},
    {"metakey8", no_argument, nullptr, 'M'},
    {"ansi", no_argument, nullptr, 'l'},
    {"iso", no_argument, nullptr, 'L'},
    {"term", required_argument, nullptr, 't'},
    {"noinit", no_argument, nullptr, 'o'},
    {"color", required_argument, nullptr, 'c'},
    {"attrib", required_argument, nullptr, 'a'},
    {"dial", required_argument, nullptr, 'd'},
    {"statline", no_argument, nullptr, 'z'},
    {"capturefile", required_argument, nullptr, 'C'},
    {"script", required_argument, nullptr, 'S'},
    {"7bit", no_argument, nullptr, '7'},
    {"8bit", no_argument, nullptr, '8'},
    {"version", no_argument, nullptr, 'v'},
    {"wrap", no_argument, nullptr, 'w'},
    {"displayhex", no_argument, nullptr, 'H'},
    {"disabletime", no_argument, nullptr, 'T'},
    {"baudrate", required_argument, nullptr, 'b'},
    {"device", required_argument, nullptr, 'D'},
    {"remotecharset", required_argument, nullptr, 'R'},
    {"statlinefmt", required_argument, nullptr, 'F'},
    {"share", required_argument, nullptr, OPT_SHARE},
    {nullptr, 0, nullptr, 0},
};

// What the options ask for that is only needed during start-up.
struct startup_opts {
    std::string dial_entry;
    std::string speed;
    std::string device;
    std::string remote_charset;
    std::string share; // where the line is shared, empty when it is not
    bool wrap_given = false, hex_given = false;
    int color = -1; // -c: 1 on, 0 off, -1 as the setting and the terminal say
    bool have_dial = false, have_speed = false, have_device = false, have_charset = false;
    bool list_ports = false;
    int initialise = 1;
    int meta_code = 0;
    std::string confname = "dfl";
};

static char dial_tty_buf[64];

static bool is_utf8_name(const char *set) {
    return strcasecmp(set, "UTF-8") == 0 || strcasecmp(set, "UTF8") == 0;
}

// How the host's text reaches the emulator. In a UTF-8 locale the host is
// taken to speak UTF-8 unless -R names its set; received text is converted
// into the local set first when -R is in force. The 8-bit controls are
// controls only for a host that does not speak UTF-8.
static void set_host_text(const char *remote_charset) {
    const char *cs = nl_langinfo(CODESET);
    bool local_utf8 = cs != nullptr && is_utf8_name(cs);
    bool host_utf8 = remote_charset != nullptr ? is_utf8_name(remote_charset) : local_utf8;
    bool stream_utf8 = (remote_charset == nullptr || using_iconv()) ? local_utf8 : host_utf8;
    vt_set_host_text(stream_utf8, !host_utf8);
}

static int is_c_locale(const char *v) {
    return v == nullptr || strcmp(v, "C") == 0 || strcmp(v, "POSIX") == 0;
}

// The argument vector holds at most this many words, PELORIN's and the
// command line's together, and reads at most this much of PELORIN.
constexpr int MAX_ARGS = 18;
constexpr size_t MAX_ENV_OPTIONS = 79;

// The argument vector: words of PELORIN first, then the command line.
static int build_args(int argc, char **argv, char **args, std::string &envcopy, int *env_args) {
    int n = 0;
    args[n++] = const_cast<char *>(PROGNAME);
    const char *env = getenv("PELORIN");
    if (env != nullptr) {
        envcopy.assign(env, strnlen(env, MAX_ENV_OPTIONS));
        char *p = envcopy.data();
        while (*p != '\0' && n <= MAX_ARGS) {
            while (isspace((unsigned char)*p))
                p++;
            if (*p == '\0') break;
            args[n++] = p;
            while (*p != '\0' && !isspace((unsigned char)*p))
                p++;
            if (*p != '\0') *p++ = '\0';
        }
    }
    *env_args = n;
    for (int i = 1; i < argc && n <= MAX_ARGS; i++)
        args[n++] = argv[i];
    args[n] = nullptr;
    return n;
}

// -p: the pseudo terminal to use, with or without "/dev/".
static void pty_option(const char *arg) {
    const char *name = arg;
    if (strncmp(name, "/dev/", 5) == 0) name += 5;
    bool ok = (strncmp(name, "tty", 3) == 0 || strncmp(name, "pts", 3) == 0 ||
               strncmp(name, "pty", 3) == 0) &&
              (name[3] == '\0' || strchr("pqrstuvwxyz/", name[3]) != nullptr);
    if (!ok) {
        fprintf(stderr, "%s", _("pelorin: argument to -p must be a pty\n"));
        exit(1);
    }
    snprintf(dial_tty_buf, sizeof(dial_tty_buf), "/dev/%s", name);
    the_line.dial_tty = dial_tty_buf;
}

// Colours on or off (the dialogs' attribute goes with them).
static void use_colors(int on) {
    display.usecolor = on;
    display.stdattr = on ? ATTR_BOLD : 0;
}

// -c: colours on or off whatever the setting and the terminal say.
static void color_option(const char *arg, startup_opts &o, const option_source &from) {
    if (strcmp(arg, "on") == 0)
        o.color = 1;
    else if (strcmp(arg, "off") == 0)
        o.color = 0;
    else
        usage(from);
    use_colors(o.color);
}

// -a: attributes on or off.
static void attribute_option(const char *arg, const option_source &from) {
    if (strcmp(arg, "on") == 0)
        display.useattr = 1;
    else if (strcmp(arg, "off") == 0)
        display.useattr = 0;
    else
        usage(from);
}

// -C: capturing starts at once, into this file.
static void capture_option(const char *arg) {
    if (capture_open(arg) < 0) {
        fprintf(stderr, _("Cannot open capture file %s: %s\n"), arg, strerror(errno));
        exit(1);
    }
}

// -t: the terminal type, which a TERMCAP entry of the old one must not
// override (a TERMCAP that names a file is kept).
static void term_option(const char *arg) {
    copy_text(session.termtype, sizeof(session.termtype), arg);
    const char *tc = getenv("TERMCAP");
    if (tc != nullptr && tc[0] != '/') unsetenv("TERMCAP");
}

// Carries out one option of the screen and the terminal window; false when
// c is none of them.
static bool apply_screen_option(int c, const char *arg, startup_opts &o,
                                const option_source &from) {
    switch (c) {
    case 'm':
        o.meta_code = ESCAPE_META;
        term_toggles.alt_override++;
        return true;
    case 'M':
        o.meta_code = ESCAPE_META_8BIT;
        term_toggles.alt_override++;
        return true;
    case 'l':
        display.screen_ibmpc = 0;
        return true;
    case 'L':
        display.screen_iso = 0;
        return true;
    case 't':
        term_option(arg);
        return true;
    case 'c':
        color_option(arg, o, from);
        return true;
    case 'a':
        attribute_option(arg, from);
        return true;
    case 'z':
        display.use_status = 1;
        return true;
    case '7':
        display.screen_iso = 0;
        display.screen_ibmpc = 0;
        return true;
    case '8':
        display.screen_iso = 1;
        display.screen_ibmpc = 1;
        return true;
    case 'w':
        term_toggles.wrapln = 1;
        o.wrap_given = true;
        return true;
    case 'H':
        term_toggles.display_hex = 1;
        o.hex_given = true;
        return true;
    default:
        return false;
    }
}

// Carries out one option; c is its letter, arg its argument.
static void apply_option(int c, const char *arg, startup_opts &o, const option_source &from) {
    if (apply_screen_option(c, arg, o, from)) return;
    switch (c) {
    case 's':
        conf.dosetup = 1;
        break;
    case 'h':
        print_help();
    case 'v':
        print_version();
    case 'p':
        pty_option(arg);
        break;
    case 'o':
        o.initialise = 0;
        break;
    case 'd':
        o.dial_entry = arg;
        o.have_dial = true;
        break;
    case 'C':
        capture_option(arg);
        break;
    case 'S':
        copy_text(login_script.scr_name, sizeof(login_script.scr_name), arg);
        break;
    case 'T':
        session.option_T_used = 1;
        break;
    case 'b':
        o.speed = arg;
        o.have_speed = true;
        break;
    case 'D':
        o.device = arg;
        o.have_device = true;
        break;
    case 'R':
        o.remote_charset = arg;
        o.have_charset = true;
        break;
    case 'F':
        set_status_line_format(arg);
        break;
    case OPT_LIST_PORTS:
        o.list_ports = true;
        break;
    case OPT_SHARE:
        o.share = arg;
        break;
    default:
        usage(from);
    }
}

// After the options that getopt found: the words that are no options name
// the configuration (the last wins). True when options follow them.
static bool take_configuration_names(int nargs, char **args, startup_opts &o) {
    while (optind < nargs && args[optind][0] != '-')
        o.confname = args[optind++];
    if (optind >= nargs) return false;
    // A lone "-" is no option and no name: skip it instead of handing it
    // back to the parser forever.
    if (strcmp(args[optind], "-") == 0) optind++;
    return true;
}

static void parse_options(int argc, char **argv, startup_opts &o) {
    static char *args[MAX_ARGS + 2];
    static std::string envcopy;
    option_source from;
    int nargs = build_args(argc, argv, args, envcopy, &from.env_args);
    from.envval = getenv("PELORIN");

    opterr = 1;
    optind = 1;
    for (;;) {
        // The word the next option comes from.
        from.word = optind;
        int c =
            getopt_long(nargs, args, "v78zhlLsomMHb:wTc:a:t:d:p:C:S:D:R:F:", long_options, nullptr);
        if (c != -1)
            apply_option(c, optarg, o, from);
        else if (!take_configuration_names(nargs, args, o))
            break;
    }
}

// ---- Start-up helpers ----

// The command key and the code the Backspace key sends.
static void keyboard_setup(int meta_code) {
    if (strcmp(P_BACKSPACE, "BS") != 0)
        keyboard(KBD_SET_BACKSPACE,
                 P_BACKSPACE[0] == 'B' ? BACKSPACE_SENDS_BS : BACKSPACE_SENDS_DEL);
    if (term_toggles.alt_override) {
        keyboard(KBD_SET_ESCAPE, meta_code);
    } else if (P_ESCAPE_KEY[0] == 'E') {
        keyboard(KBD_SET_ESCAPE, ESCAPE_META);
    } else if (P_ESCAPE_KEY[0] == '^') {
        // "^A" is the key the program starts with.
        if (strcmp(P_ESCAPE_KEY, "^A") != 0) keyboard(KBD_SET_ESCAPE, P_ESCAPE_KEY[1] & 0x1f);
    } else {
        keyboard(KBD_SET_ESCAPE, ESCAPE_META_8BIT);
    }
}

static void welcome_banner() {
    pl_wprintf(us, "\n%s %s\r\n", _("Welcome to pelorin"), VERSION);
    pl_wprintf(us, "\n%s\r\n", _("This build plays a sound file for the terminal bell."));
    pl_wprintf(us, "\n%s: %s\r\n", _("OPTIONS"), "I18n ");
    pl_wprintf(us, "%s %s, %s.\r\n", _("Compiled on"), pelorin_build_date, pelorin_build_time);
    char when[32] = "";
    struct stat sb;
    if (stat(P_PORT, &sb) == 0) {
        time_t now = time(nullptr);
        // A port that changed in the last twenty hours (a USB adapter
        // plugged in) is shown with the time it appeared.
        constexpr time_t RECENT = 20 * 3600 - 1;
        if (now - sb.st_mtime <= RECENT) {
            struct tm tmv;
            localtime_r(&sb.st_mtime, &tmv);
            strftime(when, sizeof(when), ", %T", &tmv);
        }
    }
    pl_wprintf(us, "%s %s%s\r\n", _("Port"), P_PORT, when);
    if (using_iconv()) pl_wprintf(us, "%s\r\n", _("Using character set conversion"));
    pl_wprintf(us, _("\nPress %sZ for help on special keys%c\n\n"), esc_key(), '\r');
}

// What a program sharing the line sends goes out as the user's keys do
// (with mark parity and the pause after each byte), a read of it in one
// write.
static void shared_input_to_line(const char *s, int n) {
    line_batch_begin();
    do_output(s, n);
    line_batch_end();
}

// --share: the listener is there before the line is claimed, so that a
// place that cannot be used ends the program with nothing to undo.
static void start_sharing(const std::string &where) {
    if (where.empty()) return;
    std::string err;
    if (line_share_start(where.c_str(), &err) < 0) {
        fprintf(stderr, _("pelorin: cannot share the line on %s: %s\n"), where.c_str(),
                err.c_str());
        exit(1);
    }
    line_share_input = shared_input_to_line;
}

// ---- Orderly shutdown ----

static int shutdown_session(int with_reset) {
    if (!with_reset) {
        if (is_yes(P_LOGCONN) && connection.online > 0)
            do_log("%s", _("Quit without reset while online."));
        m_hupcl(the_line.portfd, 0);
    } else {
        m_restorestate(the_line.portfd);
    }
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGTSTP, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    capture_close(); // a failure is told while the screen is still there
    if (us != nullptr) pl_wclose(us, 0);
    if (st != nullptr) pl_wclose(st, 0);
    us = st = nullptr;
    pl_wclose(stdwin, 1);
    lockfile_remove();
    line_close();
    line_share_stop();
    if (with_reset) run_callin();
    close_iconv();
    return capture.capture_lost ? 1 : 0; // what was to be captured was not all saved
}

// ---- The program ----

// The limits of the screen the program can work with.
constexpr int MIN_COLS = 40, MIN_LINES = 10;
constexpr long MAX_HISTORY_LINES = 5000;

// The message catalogue, the terminal type, and plain frames in a C locale.
static void init_locale_and_terminal() {
    setlocale(LC_ALL, "");
    bindtextdomain("pelorin", LOCALEDIR);
    textdomain("pelorin");

    const char *term = getenv("TERM");
    copy_text(session.termtype, sizeof(session.termtype), term ? term : "dumb");
    if (is_c_locale(getenv("LANG")) && is_c_locale(getenv("LC_ALL"))) {
        display.screen_iso = 0;
        display.screen_ibmpc = 0;
    }
}

// The two configuration files of the configuration name and the user's
// home directory; then the settings are read from them.
static void read_configuration(startup_opts &o) {
    for (auto &ch : o.confname)
        if (ch == '/') ch = '_';
    copy_text(conf.parfile, sizeof(conf.parfile),
              (std::string(CONFDIR) + "/pelconf." + o.confname).c_str());
    struct passwd *pw = getpwuid(getuid());
    if (pw == nullptr) {
        fprintf(stderr, "%s", _("You don't exist. Go away.\n"));
        exit(1);
    }
    const char *home = getenv("HOME");
    copy_text(homedir, sizeof(homedir), home ? home : pw->pw_dir);
    copy_text(conf.pparfile, sizeof(conf.pparfile),
              (std::string(homedir) + "/.pelconf." + o.confname).c_str());
    read_parms();
}

// The session variables taken from the settings, with the command line's
// speed, device and colours over them.
static void apply_settings(const startup_opts &o) {
    // The files' value was checked when it was read (0 to 5000).
    conf.num_hist_lines = (int)std::clamp(settings.number(PAR_HISTLINES), 0L, MAX_HISTORY_LINES);
    copy_text(logfname, sizeof(logfname), P_LOGFNAME);
    vt_set_addlf(is_yes(P_ADDLINEFEED));
    vt_set_echo(is_yes(P_LOCALECHO));
    vt_set_addcr(is_yes(P_ADDCARRETURN));
    if (!o.wrap_given) term_toggles.wrapln = is_yes(P_LINEWRAP);
    if (!o.hex_given) term_toggles.display_hex = is_yes(P_DISPLAYHEX);

    if (o.have_speed) {
        errno = 0;
        char *end;
        long v = strtol(o.speed.c_str(), &end, 0);
        // Any speed the line can be given: one without a standard code is
        // set through the driver's own speed field.
        const std::string text = std::to_string(v);
        if (errno == 0 && end != o.speed.c_str() && *end == '\0' &&
            par_value_problem(PAR_BAUDRATE, text.c_str()).empty())
            set_for_this_run(PAR_BAUDRATE, text.c_str());
        else
            werror(_("Speed %s is not valid; using %s"), o.speed.c_str(), P_BAUDRATE);
    }
    if (o.have_device) set_for_this_run(PAR_PORT, o.device.c_str());
    // The pseudo terminal of -p is the port opened, shown and named in
    // messages for this run.
    if (the_line.dial_tty == dial_tty_buf) set_for_this_run(PAR_PORT, dial_tty_buf);
}

// Without -c, colours are used where the setting allows them and the
// user's terminal has them (known once its description is read); without
// colours everything is white on black and the status line reverse.
static void settle_colors(const startup_opts &o) {
    if (o.color < 0) use_colors(is_yes(P_COLOR) && scr_colors() >= 8);
    if (!display.usecolor) {
        display.mfcolor = conf.tfcolor = conf.sfcolor = WHITE;
        display.mbcolor = conf.tbcolor = conf.sbcolor = BLACK;
        term_toggles.st_attr = ATTR_REVERSE;
        stdwin->color = (char)make_color(WHITE, BLACK);
    }
}

// The full-screen display; in setup mode the setup menu runs first and the
// line is opened only after it.
static void start_full_screen(const startup_opts &o) {
    pl_setenv("TERM", session.termtype);
    if (win_init(conf.tfcolor, conf.tbcolor, 0) < 0) leave("");
    settle_colors(o);
    the_screen.initialised = 1;
    if (the_screen.COLS < MIN_COLS || the_screen.LINES < MIN_LINES)
        leave(_("Sorry. Your screen is too small.\n"));

    if (conf.dosetup) {
        if (config(1)) {
            pl_wclose(stdwin, 1);
            exit(0);
        }
        open_port_list(o.initialise);
    }
}

// Termination and suspension are noted and acted on at the next wait; the
// keyboard's signals are the line's; a new window size is polled.
static void install_signal_handlers() {
    on_noted_signal(act_on_noted_signal);
    catch_signal(SIGTERM, note_signal);
    catch_signal(SIGHUP, note_signal);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    catch_signal(SIGTSTP, note_signal);
    signal(SIGWINCH, change_size);
}

// The session's windows and emulator, the modem, the banner, the dialing
// directory, and the start-up script and dial.
static void start_session(const startup_opts &o) {
    keyboard_setup(o.meta_code);

    st = us = nullptr;
    init_emul(VT100, 1);

    if (o.initialise) modeminit();
    if (session.option_T_used)
        pl_wprintf(us, "%s\r\n\r\n", _("WARNING: Option -T ignored, use -F now"));
    welcome_banner();
    std::string line_note = take_line_note();
    if (!line_note.empty()) pl_wprintf(us, "%s\r\n\n", line_note.c_str());
    readdialdir();
    if (login_script.scr_name[0] != '\0') talvo(0, login_script.scr_name, "", "");
    if (o.have_dial) dialone(o.dial_entry.c_str());
}

// A program that could not be started is named in a message box while the
// screen is up, before that on the error stream.
static void report_start_failure(const char *msg) {
    if (the_screen.initialised)
        werror("%s", msg);
    else
        fprintf(stderr, "%s\n", msg);
}

// Everything the program does, from the first start-up step to the exit
// status of the orderly shutdown.
int run_pelorin(int argc, char **argv) {
    child_start_report = report_start_failure;
    log_failure_report = report_start_failure;
    install_line_hooks();
    init_locale_and_terminal();
    startup_opts o;
    parse_options(argc, argv, o);

    // Conversion from the partner's character set.
    // One that cannot be had ends the run before the screen is taken, so
    // that the reason stays on the terminal.
    if (o.have_charset && open_iconv(o.remote_charset.c_str()) < 0) exit(1);
    set_host_text(o.have_charset ? o.remote_charset.c_str() : nullptr);
    if (display.screen_iso && display.screen_ibmpc) vt_set_asis(1);

    read_configuration(o);
    // The list needs the lock directory of the configuration, and nothing
    // else: no port is opened and the screen is left alone.
    if (o.list_ports) exit(list_ports(stdout, P_LOCK) >= 0 ? 0 : 1);
    apply_settings(o);

    start_sharing(o.share);
    if (!conf.dosetup) {
        if (the_line.dial_tty != nullptr) {
            if (open_term(o.initialise, 1, 0) < 0) exit(1);
        } else {
            open_port_list(o.initialise);
        }
    }

    start_full_screen(o);
    install_signal_handlers();
    start_session(o);

    // The command loop.
    int reset = 0;
    for (;;) {
        // A script that ended may have left a command to do (leaving).
        int c = child.command_after_script != 0 ? child.command_after_script : do_terminal();
        child.command_after_script = 0;
        if (dispatch(c, &reset)) break;
    }
    return shutdown_session(reset);
}
