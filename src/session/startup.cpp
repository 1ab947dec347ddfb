// Start-up: the command line and the PELORIN variable, the start-up steps
// and the orderly shutdown.
#include "session/session.h"
#include "line/line.h"
#include "emulator/emulator.h"
#include "session/session_internal.h"
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <langinfo.h>
#include <strings.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

[[maybe_unused]] static const char *PROGNAME = "pelorin";
[[maybe_unused]] static const char *VERSION = PELORIN_VERSION;

#ifndef PELORIN_BUILD_DATE
#define PELORIN_BUILD_DATE __DATE__
#endif
#ifndef PELORIN_BUILD_TIME
#define PELORIN_BUILD_TIME __TIME__
#endif

// Copy at most size - 1 bytes and always terminate.
static void copy_text(char *dst, size_t size, const char *src) {
    snprintf(dst, size, "%s", src ? src : "");
}

// ---- Command line ----

[[noreturn]] static void usage(int env_args, int optind_, const char *value) {
    if (value != nullptr && env_args >= optind_)
        fprintf(stderr, _("Wrong option in environment PELORIN=\"%s\"\n"), value);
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
    printf("\n%s\n", _("Report bugs to the pelorin developers at <bugs@pelorin.invalid>."));
    exit(1);
}

[[noreturn]] static void print_version() {
    printf(_("%s version %s"), PROGNAME, VERSION);
    printf(_(" (compiled %s)"), PELORIN_BUILD_DATE);
    printf("\n");
    printf("%s\n", _("Copyright (C) 2026 the pelorin developers."));
    printf("%s\n", _("This program is free software; you can redistribute it and/or modify it\n"
                     "under the terms of the GNU General Public License, version 2 or later."));
    printf("%s\n", _("This build plays a sound file for the terminal bell."));
    exit(1);
}

static const struct option long_options[] = {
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
    {nullptr, 0, nullptr, 0},
};

// What the options ask for that is only needed during start-up.
struct startup_opts {
    std::string dial_entry;
    std::string speed;
    std::string device;
    std::string remote_charset;
    bool wrap_given = false, hex_given = false;
    bool have_dial = false, have_speed = false, have_device = false, have_charset = false;
    int initialise = 1;
    int meta_code = 0;
    std::string confname = "dfl";
};

static char dial_tty_buf[64];

static int is_c_locale(const char *v) {
    return v == nullptr || strcmp(v, "C") == 0 || strcmp(v, "POSIX") == 0;
}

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

// The argument vector: words of PELORIN first, then the command line, at
// most 18 words together.
static int build_args(int argc, char **argv, char **args, std::string &envcopy, int *env_args) {
    int n = 0;
    args[n++] = const_cast<char *>(PROGNAME);
    const char *env = getenv("PELORIN");
    if (env != nullptr) {
        envcopy.assign(env, strnlen(env, 79));
        char *p = envcopy.data();
        while (*p != '\0' && n <= 18) {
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
    for (int i = 1; i < argc && n <= 18; i++)
        args[n++] = argv[i];
    args[n] = nullptr;
    return n;
}

static void parse_options(int argc, char **argv, startup_opts &o) {
    static char *args[20];
    static std::string envcopy;
    int env_args;
    int nargs = build_args(argc, argv, args, envcopy, &env_args);
    const char *envval = getenv("PELORIN");

    opterr = 1;
    optind = 1;
    for (;;) {
        int c =
            getopt_long(nargs, args, "v78zhlLsomMHb:wTc:a:t:d:p:C:S:D:R:F:", long_options, nullptr);
        if (c == -1) {
            // Words that are not options name the configuration; the last wins.
            while (optind < nargs && args[optind][0] != '-')
                o.confname = args[optind++];
            if (optind < nargs) {
                // A lone "-" is no option and no name: skip it instead of
                // handing it back to the parser forever.
                if (strcmp(args[optind], "-") == 0) {
                    optind++;
                    continue;
                }
                continue;
            }
            break;
        }
        switch (c) {
        case 's':
            dosetup = 1;
            break;
        case 'h':
            print_help();
        case 'v':
            print_version();
        case 'p': {
            const char *name = optarg;
            if (strncmp(name, "/dev/", 5) == 0) name += 5;
            bool ok = (strncmp(name, "tty", 3) == 0 || strncmp(name, "pts", 3) == 0 ||
                       strncmp(name, "pty", 3) == 0) &&
                      (name[3] == '\0' || strchr("pqrstuvwxyz/", name[3]) != nullptr);
            if (!ok) {
                fprintf(stderr, "%s", _("pelorin: argument to -p must be a pty\n"));
                exit(1);
            }
            snprintf(dial_tty_buf, sizeof(dial_tty_buf), "/dev/%s", name);
            dial_tty = dial_tty_buf;
            break;
        }
        case 'm':
            o.meta_code = 27;
            alt_override++;
            break;
        case 'M':
            o.meta_code = 128;
            alt_override++;
            break;
        case 'l':
            screen_ibmpc = 0;
            break;
        case 'L':
            screen_iso = 0;
            break;
        case 't': {
            copy_text(termtype, sizeof(termtype), optarg);
            const char *tc = getenv("TERMCAP");
            if (tc != nullptr && tc[0] != '/') unsetenv("TERMCAP");
            break;
        }
        case 'o':
            o.initialise = 0;
            break;
        case 'c':
            if (strcmp(optarg, "on") == 0) {
                usecolor = 1;
                stdattr = ATTR_BOLD;
            } else if (strcmp(optarg, "off") == 0) {
                usecolor = 0;
                stdattr = 0;
            } else {
                usage(env_args, optind - 1, envval);
            }
            break;
        case 'a':
            if (strcmp(optarg, "on") == 0)
                useattr = 1;
            else if (strcmp(optarg, "off") == 0)
                useattr = 0;
            else
                usage(env_args, optind - 1, envval);
            break;
        case 'd':
            o.dial_entry = optarg;
            o.have_dial = true;
            break;
        case 'z':
            use_status = 1;
            break;
        case 'C':
            if (capfp != nullptr) fclose(capfp);
            capfp = fopen(optarg, "a");
            if (capfp == nullptr) {
                fprintf(stderr, "%s\n", _("Cannot open capture file"));
                exit(1);
            }
            docap = 1;
            vt_set_addlf(addlf);
            vt_set_capture(docap);
            vt_set_addcr(addcr);
            break;
        case 'S':
            copy_text(scr_name, sizeof(scr_name), optarg);
            break;
        case '7':
            screen_iso = 0;
            screen_ibmpc = 0;
            break;
        case '8':
            screen_iso = 1;
            screen_ibmpc = 1;
            break;
        case 'w':
            wrapln = 1;
            o.wrap_given = true;
            break;
        case 'H':
            display_hex = 1;
            o.hex_given = true;
            break;
        case 'T':
            option_T_used = 1;
            break;
        case 'b':
            o.speed = optarg;
            o.have_speed = true;
            break;
        case 'D':
            o.device = optarg;
            o.have_device = true;
            break;
        case 'R':
            o.remote_charset = optarg;
            o.have_charset = true;
            break;
        case 'F':
            set_status_line_format(optarg);
            break;
        default:
            usage(env_args, optind, envval);
        }
    }
}

// ---- Start-up helpers ----

static int yes_word(const char *v) {
    return strcasecmp(v, "yes") == 0;
}

// Opens the line from the port list, trying each entry in turn.
static void open_from_port_list(int initialise) {
    for (;;) {
        char *p = get_port(P_PORT);
        if (p == nullptr) exit(1);
        dial_tty = p;
        if (open_term(initialise, 1, 0) >= 0) return;
    }
}

// The command key and the code the Backspace key sends.
static void keyboard_setup(int meta_code) {
    if (strcmp(P_BACKSPACE, "BS") != 0) keyboard(12, P_BACKSPACE[0] == 'B' ? 8 : 127);
    if (alt_override) {
        keyboard(11, meta_code);
    } else if (P_ESCAPE_KEY[0] == 'E') {
        keyboard(11, 27);
    } else if (P_ESCAPE_KEY[0] == '^') {
        if (strcmp(P_ESCAPE_KEY, "^A") != 0) keyboard(11, P_ESCAPE_KEY[1] & 31);
    } else {
        keyboard(11, 128);
    }
}

static void welcome_banner() {
    pl_wprintf(us, "\n%s %s\r\n", _("Welcome to pelorin"), VERSION);
    pl_wprintf(us, "\n%s\r\n", _("This build plays a sound file for the terminal bell."));
    pl_wprintf(us, "\n%s: %s\r\n", _("OPTIONS"), "I18n ");
    pl_wprintf(us, "%s %s, %s.\r\n", _("Compiled on"), PELORIN_BUILD_DATE, PELORIN_BUILD_TIME);
    char when[32] = "";
    struct stat sb;
    if (stat(P_PORT, &sb) == 0) {
        time_t now = time(nullptr);
        if (now - sb.st_mtime <= 71999) {
            struct tm tmv;
            localtime_r(&sb.st_mtime, &tmv);
            strftime(when, sizeof(when), ", %T", &tmv);
        }
    }
    pl_wprintf(us, "%s %s%s\r\n", _("Port"), P_PORT, when);
    if (using_iconv()) pl_wprintf(us, "%s\r\n", _("Using character set conversion"));
    pl_wprintf(us, _("\nPress %sZ for help on special keys%c\n\n"), esc_key(), '\r');
}

// ---- Orderly shutdown ----

static int shutdown_session(int with_reset) {
    if (!with_reset) {
        if (P_LOGCONN[0] == 'Y' && online > 0) do_log("%s", _("Quit without reset while online."));
        m_hupcl(portfd, 0);
    } else {
        m_restorestate(portfd);
    }
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGTSTP, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    if (capfp != nullptr) fclose(capfp);
    capfp = nullptr;
    if (us != nullptr) pl_wclose(us, 0);
    if (st != nullptr) pl_wclose(st, 0);
    us = st = nullptr;
    pl_wclose(stdwin, 1);
    lockfile_remove();
    if (portfd >= 0) close(portfd);
    portfd = -1;
    if (with_reset) run_callin();
    close_iconv();
    return 0;
}

// ---- The program ----

// Everything the program does, from the first start-up step to the exit
// status of the orderly shutdown.
int run_pelorin(int argc, char **argv) {
    setlocale(LC_ALL, "");
    bindtextdomain("pelorin", LOCALEDIR);
    textdomain("pelorin");

    const char *term = getenv("TERM");
    copy_text(termtype, sizeof(termtype), term ? term : "dumb");
    if (is_c_locale(getenv("LANG")) && is_c_locale(getenv("LC_ALL"))) {
        screen_iso = 0;
        screen_ibmpc = 0;
    }

    startup_opts o;
    parse_options(argc, argv, o);

    // Step 1: conversion from the partner's character set.
    if (o.have_charset) open_iconv(o.remote_charset.c_str());
    set_host_text(o.have_charset ? o.remote_charset.c_str() : nullptr);
    if (screen_iso && screen_ibmpc) vt_set_asis(1);

    // The configuration files.
    for (auto &ch : o.confname)
        if (ch == '/') ch = '_';
    copy_text(parfile, sizeof(parfile), (std::string(CONFDIR) + "/pelconf." + o.confname).c_str());
    struct passwd *pw = getpwuid(getuid());
    if (pw == nullptr) {
        fprintf(stderr, "%s", _("You don't exist. Go away.\n"));
        exit(1);
    }
    const char *home = getenv("HOME");
    copy_text(homedir, sizeof(homedir), home ? home : pw->pw_dir);
    copy_text(username, sizeof(username), pw->pw_name);
    copy_text(pparfile, sizeof(pparfile),
              (std::string(homedir) + "/.pelconf." + o.confname).c_str());
    read_parms();

    // Settings the start-up takes from the configuration.
    {
        // A number out of range in the file must not overflow.
        errno = 0;
        long h = strtol(P_HISTLINES, nullptr, 10);
        num_hist_lines = (errno != 0 || h < 0) ? 0 : (h > 5000 ? 5000 : (int)h);
    }
    copy_text(logfname, sizeof(logfname), P_LOGFNAME);
    addlf = yes_word(P_ADDLINEFEED);
    local_echo = yes_word(P_LOCALECHO);
    addcr = yes_word(P_ADDCARRETURN);
    if (!o.wrap_given) wrapln = yes_word(P_LINEWRAP);
    if (!o.hex_given) display_hex = yes_word(P_DISPLAYHEX);

    if (o.have_speed) {
        errno = 0;
        char *end;
        long v = strtol(o.speed.c_str(), &end, 0);
        if (errno == 0 && end != o.speed.c_str() && v > 0 && v <= 0x7fffffff && speed_valid((int)v))
            snprintf(P_BAUDRATE, sizeof(mpars[0].value), "%ld", v);
    }
    if (o.have_device) copy_text(P_PORT, sizeof(mpars[0].value), o.device.c_str());

    if (!usecolor) {
        mfcolor = tfcolor = sfcolor = WHITE;
        mbcolor = tbcolor = sbcolor = BLACK;
        st_attr = ATTR_REVERSE;
    }

    // The line.
    if (!dosetup) {
        if (dial_tty != nullptr) {
            if (open_term(o.initialise, 1, 0) < 0) exit(1);
        } else {
            open_from_port_list(o.initialise);
        }
    }

    pl_setenv("TERM", termtype);

    // The full-screen display.
    if (win_init(tfcolor, tbcolor, 0) < 0) leave("");
    screen_initialised = 1;
    if (COLS < 40 || LINES < 10) leave(_("Sorry. Your screen is too small.\n"));

    if (dosetup) {
        if (config(1)) {
            pl_wclose(stdwin, 1);
            exit(0);
        }
        open_from_port_list(o.initialise);
    }

    signal(SIGTERM, hangsig);
    signal(SIGHUP, hangsig);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTSTP, shjump);
    signal(SIGWINCH, change_size);

    keyboard_setup(o.meta_code);

    st = us = nullptr;
    init_emul(VT100, 1);

    if (o.initialise) modeminit();
    if (option_T_used) pl_wprintf(us, "%s", _("WARNING: Option -T ignored, use -F now\n\n"));
    welcome_banner();
    readdialdir();
    if (scr_name[0] != '\0') talvo(0, scr_name, "", "");
    if (o.have_dial) dialone(o.dial_entry.c_str());

    set_local_echo(local_echo);
    set_addlf(addlf);
    set_line_timestamp(line_timestamp);

    // The command loop.
    int reset = 0;
    for (;;) {
        int c = do_terminal();
        if (dispatch(c, &reset)) break;
    }
    return shutdown_session(reset);
}
