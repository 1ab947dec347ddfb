// textpump: sends text files to a line at a pace that a slow device keeps up
// with (an ASCII upload).
//
// The line is standard output, and standard input when echoes are waited
// for; progress and errors go to standard error.
#pragma once

#include <string>
#include <vector>

namespace textpump {

struct Options {
    bool cr_line_ends = false; // -d: every line end goes out as CR
    bool wait_echo = false;    // -s: after each line, wait for the device's echo
    bool verbose = false;      // -v: "Sending" and "Bytes Sent" lines
    long char_delay_ms = 0;    // -c: pause after each character
    long line_delay_ms = 0;    // -l: pause after each line
    double echo_wait = 1.0;    // -w: longest wait for an echo, in seconds
    std::string prompt;        // -p: after each line, wait for this text (the device's prompt)
    long quiet_ms = -1;        // -q: after each line, wait until the device is silent this long
    bool help = false;
    std::vector<std::string> files;
};

// Parses the arguments after the program name. 0, or -1 with a message.
int parse_options(const std::vector<std::string> &args, Options *o, std::string *err);

const char *usage_text();

// One upload: the options and the descriptors it works on.
struct Pump {
    Options opts;
    int in = 0, out = 1, err = 2;
    bool echo_readable = true;  // false once the line cannot be read for echoes
    bool last_cr = false;       // the last byte received was a CR
    double last_report = 0;     // when progress was last shown
    std::string seen;           // the end of what came, for finding the prompt
    int unanswered = 0;         // lines in a row after which nothing at all came
    bool ever_answered = false; // the device has sent something after a line
    bool heard = false;         // something came during the current wait

    // Sends one file. After a failure a message has been written.
    enum Result { sent, file_failed, line_failed };
    Result send_file(const std::string &name);

    // Waits up to the echo wait for a line end from the device: CR, LF or
    // CR LF (the LF of a CR LF is not a second line end, even when it comes
    // in the next read). True when one came.
    bool wait_line_end();
    // Waits up to the echo wait for the prompt text. True when it came.
    bool wait_prompt();
    // Waits up to the echo wait until nothing has come for the quiet time.
    // True when the device fell silent.
    bool wait_quiet();
    // Whether lines are paced by the device at all (-s, -p or -q), and the
    // wait after a line by the mode chosen; a device that never answers
    // is given up on after a few lines, once, with a message.
    bool paced() const { return opts.wait_echo || !opts.prompt.empty() || opts.quiet_ms >= 0; }
    void wait_after_line();
    // Throws away what the device has sent so far, without waiting.
    void drain();
};

} // namespace textpump
