// Starting and waiting for the child programs that use the line: shared by
// the file transfers, the scripts, kermit and the paste.
#pragma once

#include "base/child_start.h"

#include <string>
#include <sys/types.h>
#include <vector>

// Signal dispositions a child program should start with.
void default_signals();
// The words of a command line with the escapes replaced inside each word:
// their count, or -1 (errno E2BIG: too many words; ENOMEM).
int translated_words(const char *cmd, std::vector<std::string> *words);
// Runs a command line (with its escapes translated) and the extra
// arguments in place of this process; when that fails, tells the parent
// through `cs` and returns.
void exec_translated(const char *cmd, const std::vector<std::string> &extra, child_start *cs);
// Waits for the child; its wait status, or -1.
int wait_child(pid_t pid);
// Claims the line again after a child had it to itself; what the child left
// waiting on the line is discarded unless discard_input is false.
void reclaim_line(bool discard_input = true);

// The activity log's record of a transfer program's progress output, fed
// with what each read of its output brought.
struct progress_log {
    void feed(const char *data, size_t n);
    // The program has ended: a last line without its line end counts too.
    void end();

  private:
    static constexpr size_t MAXLINE = 159; // longer lines are cut
    std::string line;                      // the line being collected
    std::string bytes;                     // the last "Bytes" line since a file began
    bool have_bytes = false;
    void line_done();
};
