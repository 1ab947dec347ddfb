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
    bool echo_readable = true; // false once the line cannot be read for echoes
    bool last_cr = false;      // the last byte received was a CR
    double last_report = 0;    // when progress was last shown

    // Sends one file. After a failure a message has been written.
    enum Result { sent, file_failed, line_failed };
    Result send_file(const std::string &name);

    // Waits up to the echo wait for a line end from the device: CR, LF or
    // CR LF (the LF of a CR LF is not a second line end, even when it comes
    // in the next read). True when one came.
    bool wait_line_end();
    // Throws away what the device has sent so far, without waiting.
    void drain();
};

} // namespace textpump
