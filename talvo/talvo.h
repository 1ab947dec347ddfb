// talvo: runs Lua scripts that talk to a serial line.
//
// The line is standard input and output, or one talvo opens itself (-D);
// what the user should read goes to standard error. pelorin starts talvo
// with the line in place, the user name in the environment, the password on
// a descriptor of its own, and the activity log and home directory as the
// last two arguments (see parse_args for how those are told apart from the
// script's own arguments).
#pragma once

#include <csignal>
#include <cstddef>
#include <string>
#include <unistd.h>
#include <vector>

struct lua_State;

namespace talvo {

// ---- Command line ----

struct Options {
    bool check = false;                   // --check: compile only
    bool help = false, version = false;   // --help, --version
    std::string script;                   // the script file ("" with chunks only)
    std::vector<std::string> script_args; // arguments for the script
    std::vector<std::string> chunks;      // -e: Lua run before the script
    std::string logfile;                  // activity log ("" = none), maybe relative
    std::string homedir;                  // where a relative log file lives
    std::string transcript;               // --transcript: where the dialogue is kept
    // A line of talvo's own (-D) and how it is set up.
    std::string device;                // "" = the line is standard input and output
    std::string speed;                 // "" = as the line is
    std::string format = "8N1";        // data bits, parity, stop bits
    std::string flow = "none";         // none, hard or soft
    std::string lockdir = "/var/lock"; // where lock files are made
};

// Data bits ('5'..'8'), parity ('N', 'E', 'O', 'M', 'S') and stop bits
// ('1', '2') of a line.
struct LineFormat {
    char bits = '8', parity = 'N', stop = '1';
};

// Reads a format such as "8N1" or "7e1": 0, or -1 with the reason in *err.
int parse_format(const std::string &text, LineFormat *f, std::string *err);
// A speed in bit/s the line can be set to: 0, or -1 with the reason.
int check_speed(const std::string &text, std::string *err);
// Sets up a serial device: speed ("" leaves it), format and flow control
// (none, hard, soft), raw; read back. 0, or -1 with the reason in *err.
int apply_line_settings(int fd, const std::string &speed, const LineFormat &f,
                        const std::string &flow, std::string *err);
// Sets the speed or the format of the line in mid-run: 0, or -1 with the
// reason (a socket has neither).
int set_line_speed(int fd, const std::string &speed, std::string *err);
int set_line_format(int fd, const LineFormat &f, std::string *err);
// 'M' or 'S' when the format's parity is made by talvo on the eighth bit
// (7 data bits with mark or space parity), else 0.
char soft_parity_of(const LineFormat &f);
// Opens and claims the line o.device as pelorin would (its lock file in
// o.lockdir) and sets it up: the descriptor, or -1 with a message in *err.
// The claim is given up when the process ends.
int open_own_line(const Options &o, std::string *err);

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

// A capture of a Lua pattern: a piece of the subject, or (for "()") a
// position in it.
struct Capture {
    size_t start = 0, len = 0;
    bool position = false;
};

// Where the first of several patterns matched: index in the list (-1 for
// none), the byte range of the match in the buffer, and its captures.
struct Match {
    int index = -1;
    size_t start = 0, end = 0;
    std::vector<Capture> captures;
};

// What pattern_find says besides 1 (found) and 0 (not found).
constexpr int pattern_malformed = -1;
constexpr int pattern_out_of_time = -2;

// Searches `subject` for a Lua pattern as string.find does (captures in
// m->captures, m->index untouched), giving up once now_seconds() passes
// `deadline` (negative: never): 1 found, 0 not found, pattern_malformed (the
// reason in *err) or pattern_out_of_time.
int pattern_find(const std::string &subject, const std::string &pattern, double deadline, Match *m,
                 std::string *err);

// Bytes received from the line and not yet consumed by expect or read_line.
// The oldest bytes are dropped once more than the limit are waiting, so that
// a chatty line that never matches cannot fill the memory; how many were
// dropped is counted until the next take.
class ReceiveBuffer {
  public:
    static constexpr size_t default_limit = 64 * 1024;
    static constexpr size_t min_limit = 1024, max_limit = size_t(1) << 30;

    void append(const char *data, size_t n);
    const std::string &text() const { return data_; }
    bool empty() const { return data_.empty(); }
    size_t limit() const { return limit_; }
    // A new limit (within min_limit and max_limit); the oldest bytes go
    // at once when more are waiting.
    void set_limit(size_t n);
    // Bytes dropped from the front since the last take or clear.
    size_t dropped() const { return dropped_; }

    // The pattern whose match ends first in what has arrived (the one the
    // line completed first; on a tie the earlier in the list). 1 with *m
    // set, 0 when none matches, pattern_malformed or pattern_out_of_time
    // (the search passed `deadline`, see pattern_find).
    int find(const std::vector<Pattern> &patterns, double deadline, Match *m,
             std::string *err) const;

    // Removes and returns the first n bytes.
    std::string take(size_t n);

    // Removes and returns the next whole line (without its line end and
    // carriage returns around it); false when no line feed has come yet.
    bool take_line(std::string *line);

    // Removes and returns whatever is left (a last line without line end).
    std::string take_all();

    // Forgets everything waiting.
    void clear();

  private:
    std::string data_;
    size_t limit_ = default_limit;
    size_t dropped_ = 0;
};

// ---- The line ----

struct Line {
    int in = 0, out = 1;        // the line
    int user = 2;               // messages for the user, and what show() copies
    int answer = -1;            // where print() writes; -1: to `user`
    bool crlf = true;           // the user's lines end in CR LF (pelorin's emulator shows them)
    bool eof = false;           // the line has ended
    bool show = false;          // copy what the line sends to the user
    bool user_mid_line = false; // what show() copied last ended inside a line
    char soft_parity = 0;       // 'M' or 'S': the eighth bit is the parity, set here
    // Masked wherever talvo writes: the password, and answers the user gave
    // hidden (ask(prompt, true)).
    std::vector<std::string> secrets;
    int transcript = -1; // where what is received and sent is kept
    // How the line's bytes are read and written: a line talvo opened itself
    // uses its kind's, which for a remote port (rfc2217#) speak telnet.
    ssize_t (*read_fn)(int, void *, size_t) = ::read;
    ssize_t (*write_fn)(int, const void *, size_t) = ::write;
    ReceiveBuffer rx;

    // Waits up to `ms` (negative: no limit) for bytes from the line and adds
    // them to rx: the count, 0 on time-out, -1 at end of input (-1 with
    // errno EINTR, the line still there, when a signal cut the wait short).
    long receive(long ms);
    // Reads what has arrived already without waiting: the count.
    long receive_pending();
    // Writes all of `n` bytes: 0, or -1 with errno set.
    int send(const char *data, size_t n);
    // Text for the user, the secret masked, line ends as the user's
    // messages need them; a new line first when show() left one open.
    void tell(const std::string &text, bool answer_stream = false);
    // Keeps bytes in the transcript (masked).
    void transcribe(const char *data, size_t n);
    // `text` with every secret masked.
    std::string mask(const std::string &text) const;
};

// Writes everything, waiting while a non-blocking descriptor is full: 0, or
// -1 with errno.
int write_all(int fd, const char *data, size_t n);
// The same through `put` in place of write().
int write_all(ssize_t (*put)(int, const void *, size_t), int fd, const char *data, size_t n);

// The modem lines a script reads or sets.
enum class ModemLine { dtr, rts };

// Sets or clears a modem line: 0, or -1 with the reason in *err.
int set_modem_line(int fd, ModemLine which, bool on, std::string *err);
// The state of a modem line: 0 or 1, or -1 with the reason in *err.
int get_modem_line(int fd, ModemLine which, std::string *err);
// All the modem lines (TIOCM_* bits): 0, or -1 with the reason in *err
// when the line has none.
int get_modem_bits(int fd, int *bits, std::string *err);
// Sends a BREAK: 0, or -1 with the reason in *err.
int send_break(int fd, std::string *err);

// ---- Scripts ----

// What a script runs with besides its line.
struct Context {
    Options opts;
    std::string user, password; // from LOGIN, and from PASS or the password descriptor
    std::string term_lines;     // from TERMLIN
    double timeout = 10.0;      // default time-out of expect and read_line
    int ask_fd = -1;            // pelorin's end for questions (TALVO_ASK_FD), -1: none
};

// The signal that asked talvo to stop (0: none yet); the waits end with
// the error "interrupted" once it is set.
extern volatile sig_atomic_t interrupted_by;
// Stops the running script at its next step when a signal comes: set from
// the signal handler for the script's state.
void interrupt_script(int sig);

// Asks the user (in pelorin's dialog, else on /dev/tty; `hidden`: the
// answer does not show): 1 with *answer, 0 when there is nobody to ask or
// the user declined, -1 when pelorin cannot be reached.
int ask_user(const Context &ctx, const std::string &prompt, bool hidden, std::string *answer);
// Hands the line to the keyboard of /dev/tty (what comes is shown) until the
// user types `escape`: 1 then, 0 when the line ended, -1 with the reason.
int interact_user(Line &line, char escape, std::string *err);

// Seconds on a clock that only goes forward.
double now_seconds();

// The activity log line for `text` at time t: "YYYYMMDD HH:MM:SS text\n",
// with line breaks inside the text turned into blanks.
std::string log_line(long t, const std::string &text);

// `text` with every appearance of `secret` (when not empty) blotted out, in
// any mix of upper and lower case (so password:upper() is caught too).
std::string mask_secret(const std::string &text, const std::string &secret);

// Loads the script and, unless only checking, runs it on the line. The exit
// status: 0 when the script ended (or checked) without error, 1 after an
// error (reported on line.user as "file:line: message"); a script's own
// exit() ends the process with its code.
int run_script(Context &ctx, Line &line);

} // namespace talvo
