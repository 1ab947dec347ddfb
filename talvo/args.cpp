// talvo's command line.
//
//   talvo [OPTION...] [-e CHUNK...] [--] [SCRIPT [ARG...]]
//
// Options come before the script; everything after the script's name is the
// script's, even when it looks like an option. pelorin appends the activity
// log and the home directory after the script's arguments; it says so by
// setting TALVO_TRAILING=2, so that they are never mistaken for arguments of
// the script (and a script's last two arguments never for them).
#include "talvo.h"

#include <cstring>

namespace talvo {

const char *const trailing_env = "TALVO_TRAILING";

const char *usage_text() {
    return "Usage: talvo [OPTION...] [--] SCRIPT [ARG...]\n"
           "       talvo [OPTION...] -e CHUNK [-e CHUNK...] [SCRIPT [ARG...]]\n"
           "Runs the Lua script SCRIPT (or the chunks given with -e, then SCRIPT) on a\n"
           "line: the one named with -D, else standard input and output. Messages for\n"
           "the user go to standard error; with -D, print() writes to standard output.\n"
           "  -D, --device LINE    open LINE: a device, unix#PATH, tcp#HOST:PORT or\n"
           "                       rfc2217#HOST:PORT\n"
           "  -b, --baudrate SPEED its speed in bit/s (default: as the line is)\n"
           "  -f, --format FORMAT  data bits, parity, stop bits (default 8N1)\n"
           "      --flow MODE      flow control: none (default), hard or soft\n"
           "      --lock DIR       the lock file directory (default /var/lock)\n"
           "  -e, --execute CHUNK  run CHUNK (Lua) before the script\n"
           "      --transcript FILE  keep what is received and sent in FILE\n"
           "  -c, --check          check the script for errors without running it\n"
           "      --log FILE       activity log that log() appends to (relative: in the home)\n"
           "      --home DIR       home directory (default $HOME)\n"
           "  -h, --help           this text\n"
           "  -V, --version        the version\n"
           "With TALVO_TRAILING=2 in the environment (set by pelorin), the last two\n"
           "arguments are the activity log and the home directory, not the script's.\n";
}

// An option that takes a value, given as "--name value", "--name=value",
// "-X value" or "-Xvalue" (short names are one letter; null for none).
static int option_value(const std::vector<std::string> &args, size_t *i, const char *name,
                        const char *shortname, std::string *value, bool *matched,
                        std::string *err) {
    const std::string &a = args[*i];
    *matched = false;
    size_t len = 0;
    if (a.compare(0, strlen(name), name) == 0 &&
        (a.size() == strlen(name) || a[strlen(name)] == '=')) {
        len = strlen(name);
    } else if (shortname && a.compare(0, 2, shortname) == 0) {
        len = 2;
    } else {
        return 0;
    }
    if (a.size() == len) {
        if (*i + 1 >= args.size()) {
            *err = "talvo: " + a + " needs a value";
            return -1;
        }
        *value = args[++*i];
    } else {
        *value = a.substr(len == 2 ? 2 : len + 1);
    }
    *matched = true;
    return 0;
}

// The options that take a value: where each one's value goes.
struct ValueOption {
    const char *name, *shortname;
    std::string Options::*field;
};
static const ValueOption value_options[] = {
    {"--log", nullptr, &Options::logfile},  {"--home", nullptr, &Options::homedir},
    {"--device", "-D", &Options::device},   {"--baudrate", "-b", &Options::speed},
    {"--format", "-f", &Options::format},   {"--flow", nullptr, &Options::flow},
    {"--lock", nullptr, &Options::lockdir}, {"--transcript", nullptr, &Options::transcript},
};

// The values of the line options make sense: 0, or -1 with a message.
static int check_line_options(const Options &o, std::string *err) {
    LineFormat f;
    std::string why;
    if (!o.speed.empty() && check_speed(o.speed, &why) < 0) {
        *err = "talvo: " + why;
        return -1;
    }
    if (parse_format(o.format, &f, &why) < 0) {
        *err = "talvo: " + why;
        return -1;
    }
    if (o.flow != "none" && o.flow != "hard" && o.flow != "soft") {
        *err = "talvo: the flow control is none, hard or soft, not \"" + o.flow + "\"";
        return -1;
    }
    return 0;
}

int parse_args(const std::vector<std::string> &args, const char *trailing, Options *o,
               std::string *err) {
    *o = Options();
    size_t own = 0;
    if (trailing && trailing[0]) {
        if (strcmp(trailing, "2") == 0)
            own = 2;
        else if (strcmp(trailing, "0") != 0) {
            *err =
                std::string("talvo: ") + trailing_env + " must be 0 or 2, not \"" + trailing + "\"";
            return -1;
        }
    }

    size_t i = 0;
    for (; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--") {
            i++;
            break;
        }
        if (a.size() < 2 || a[0] != '-') break; // the script ("-" alone included)
        bool matched = false;
        if (a == "--check" || a == "-c") {
            o->check = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            o->help = true;
            return 0;
        }
        if (a == "--version" || a == "-V") {
            o->version = true;
            return 0;
        }
        std::string chunk;
        if (option_value(args, &i, "--execute", "-e", &chunk, &matched, err) < 0) return -1;
        if (matched) {
            o->chunks.push_back(chunk);
            continue;
        }
        for (const ValueOption &v : value_options) {
            if (option_value(args, &i, v.name, v.shortname, &(o->*v.field), &matched, err) < 0)
                return -1;
            if (matched) break;
        }
        if (matched) continue;
        *err = "talvo: unknown option " + a + " (the script's own options go after its name)";
        return -1;
    }
    if (check_line_options(*o, err) < 0) return -1;
    // Chunks alone need no script; what follows them then is the caller's.
    const bool no_script = !o->chunks.empty() && args.size() - i == own;
    if (i >= args.size() && !no_script) {
        *err = "talvo: no script named";
        return -1;
    }
    if (!no_script) o->script = args[i++];

    size_t rest = args.size() - i;
    if (rest < own) {
        *err = std::string("talvo: ") + trailing_env +
               "=2, but the log file and the home directory do not follow the script";
        return -1;
    }
    o->script_args.assign(args.begin() + (long)i, args.end() - (long)own);
    if (own == 2) {
        o->logfile = args[args.size() - 2];
        o->homedir = args[args.size() - 1];
    }
    return 0;
}

} // namespace talvo
