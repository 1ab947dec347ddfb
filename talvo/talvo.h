// talvo: runs Lua scripts that talk to a serial line.
//
// The line is standard input and output; what the user should read goes to
// standard error. pelorin starts talvo with the line in place, the user name
// and password in the environment, and the activity log and home directory as
// the last two arguments (see parse_args for how those are told apart from
// the script's own arguments).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct lua_State;

namespace talvo {

// ---- Command line ----

struct Options {
    bool check = false;                   // --check: compile only
    bool help = false, version = false;   // --help, --version
    std::string script;                   // the script file
    std::vector<std::string> script_args; // arguments for the script
    std::string logfile;                  // activity log ("" = none), maybe relative
    std::string homedir;                  // where a relative log file lives
};

// The environment variable with which a caller says how many arguments at
// the end of the command line are its own (0, or 2: the log file and the
// home directory).
extern const char *const trailing_env;

// Parses the arguments after the program name: options up to the script
// name ("--" ends them), then the script's arguments. `trailing` is the value
// of trailing_env (null when unset). 0, or -1 with a message in *err.
int parse_args(const std::vector<std::string> &args, const char *trailing, Options *o,
               std::string *err);

// The text of --help.
const char *usage_text();

// ---- What the line sent ----

// One text expect waits for: plain, or a Lua pattern.
struct Pattern {
    std::string text;
    bool lua = false;
};

// Where the first of several patterns matched: index in the list (-1 for
// none), and the byte range of the match in the buffer.
struct Match {
    int index = -1;
    size_t start = 0, end = 0;
};

// Searches `subject` for a Lua pattern: 1 found (with the range), 0 not
// found, -1 when the pattern is malformed (message in *err).
using PatternSearch = int (*)(void *ctx, const std::string &subject, const std::string &pattern,
                              size_t *start, size_t *end, std::string *err);

// Bytes received from the line and not yet consumed by expect or read_line.
// The oldest bytes are dropped once more than `limit` are waiting, so that a
// chatty line that never matches cannot fill the memory.
class ReceiveBuffer {
  public:
    static constexpr size_t limit = 64 * 1024;

    void append(const char *data, size_t n);
    const std::string &text() const { return data_; }
    bool empty() const { return data_.empty(); }

    // The pattern whose match ends first in what has arrived (the one the
    // line completed first; on a tie the earlier in the list). 1 with *m
    // set, 0 when none matches, -1 on a malformed Lua pattern.
    int find(const std::vector<Pattern> &patterns, PatternSearch search, void *ctx, Match *m,
             std::string *err) const;

    // Removes and returns the first n bytes.
    std::string take(size_t n);

    // Removes and returns the next whole line (without its line end and
    // carriage returns around it); false when no line feed has come yet.
    bool take_line(std::string *line);

    // Removes and returns whatever is left (a last line without line end).
    std::string take_all();

  private:
    std::string data_;
};

// ---- The line ----

struct Line {
    int in = 0, out = 1; // the line
    int user = 2;        // messages for the user
    bool eof = false;    // the line has ended
    bool show = false;   // copy what the line sends to the user
    ReceiveBuffer rx;

    // Waits up to `ms` (negative: no limit) for bytes from the line and adds
    // them to rx: the count, 0 on time-out, -1 at end of input.
    long receive(long ms);
    // Writes all of `n` bytes: 0, or -1 with errno set.
    int send(const char *data, size_t n);
};

// Modem lines of the line's device.
enum class ModemLine { dtr, rts };

// Sets or clears a modem line: 0, or -1 with the reason in *err.
int set_modem_line(int fd, ModemLine which, bool on, std::string *err);
// The state of a modem line: 0 or 1, or -1 with the reason in *err.
int get_modem_line(int fd, ModemLine which, std::string *err);
// Sends a BREAK: 0, or -1 with the reason in *err.
int send_break(int fd, std::string *err);

// ---- Scripts ----

// What a script runs with besides its line.
struct Context {
    Options opts;
    std::string user, password; // from LOGIN and PASS
    std::string term_lines;     // from TERMLIN
    double timeout = 10.0;      // default time-out of expect and read_line
};

// Seconds on a clock that only goes forward.
double now_seconds();

// The activity log line for `text` at time t: "YYYYMMDD HH:MM:SS text\n",
// with line breaks inside the text turned into blanks.
std::string log_line(long t, const std::string &text);

// `text` with every appearance of `secret` (when not empty) blotted out.
std::string mask_secret(const std::string &text, const std::string &secret);

// Loads the script and, unless only checking, runs it on the line. The exit
// status: 0 when the script ended (or checked) without error, 1 after an
// error (reported on line.user as "file:line: message"); a script's own
// exit() ends the process with its code.
int run_script(Context &ctx, Line &line);

} // namespace talvo
