// textpump's entry point: sends each file named on the command line.
//
// Exit status: 0 when every file went out, 1 when a file could not be read
// or the line could not be written (the files after a write failure are not
// tried), 2 for a mistake on the command line.
#include "textpump.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    textpump::Pump pump;
    std::string err;
    if (textpump::parse_options(args, &pump.opts, &err) < 0) {
        fprintf(stderr, "%s\nTry \"textpump -h\".\n", err.c_str());
        return 2;
    }
    if (pump.opts.help) {
        fputs(textpump::usage_text(), stdout);
        return 0;
    }
    // A line that has gone away is a write error with a message.
    signal(SIGPIPE, SIG_IGN);

    int status = 0;
    for (const std::string &name : pump.opts.files) {
        textpump::Pump::Result r = pump.send_file(name);
        if (r == textpump::Pump::file_failed) status = 1;
        if (r == textpump::Pump::line_failed) return 1;
    }
    return status;
}
