// talvo's command line.
//
//   talvo [--check] [--log FILE] [--home DIR] [--] SCRIPT [ARG...]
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
    return "Usage: talvo [--check] [--log FILE] [--home DIR] [--] SCRIPT [ARG...]\n"
           "Runs the Lua script SCRIPT on the line that is standard input and output;\n"
           "messages for the user go to standard error.\n"
           "  --check      check the script for errors without running it\n"
           "  --log FILE   activity log that log() appends to (relative: in the home)\n"
           "  --home DIR   home directory (default $HOME)\n"
           "  --help       this text\n"
           "  --version    the version\n"
           "With TALVO_TRAILING=2 in the environment (set by pelorin), the last two\n"
           "arguments are the activity log and the home directory, not the script's.\n";
}

// An option that takes a value, given as "--name value" or "--name=value".
static int option_value(const std::vector<std::string> &args, size_t *i, const char *name,
                        std::string *value, bool *matched, std::string *err) {
    const std::string &a = args[*i];
    size_t len = strlen(name);
    *matched = false;
    if (a.compare(0, len, name) != 0) return 0;
    if (a.size() == len) {
        if (*i + 1 >= args.size()) {
            *err = std::string("talvo: ") + name + " needs a value";
            return -1;
        }
        *value = args[++*i];
        *matched = true;
    } else if (a[len] == '=') {
        *value = a.substr(len + 1);
        *matched = true;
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
        if (option_value(args, &i, "--log", &o->logfile, &matched, err) < 0) return -1;
        if (matched) continue;
        if (option_value(args, &i, "--home", &o->homedir, &matched, err) < 0) return -1;
        if (matched) continue;
        *err = "talvo: unknown option " + a + " (the script's own options go after its name)";
        return -1;
    }
    if (i >= args.size()) {
        *err = "talvo: no script named";
        return -1;
    }
    o->script = args[i++];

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
