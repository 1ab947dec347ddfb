// Applying the line settings to the open line, and telling the user where
// the device runs otherwise than asked.
#include "base/messages.h"
#include "line/line.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include <cerrno>
#include <string>

// What the device made of the settings last told, so that a line that keeps
// ignoring the same thing (a reopened pseudo terminal) is told about once.
static std::string line_told;
static std::string line_note_waiting;

void port_init() {
    const int fd = the_line.portfd;
    // A line without attributes (a socket) has nothing to set or to refuse.
    if (fd < 0 || line_read_back(fd, nullptr) < 0) return;
    const line_format want = settings.line();
    line_format got = want;
    int rc = line_set_format(fd, want, &got);
    tell_line_outcome(want, got, rc, errno);
}

void tell_line_outcome(const line_format &want, const line_format &got, int rc, int err) {
    std::string note = line_outcome_text(want, got, rc, err);
    if (note == line_told) return;
    line_told = note;
    if (note.empty()) return;
    if (the_screen.initialised)
        werror("%s", note.c_str());
    else
        line_note_waiting = note; // told once the terminal window is there
}

std::string take_line_note() {
    std::string n;
    n.swap(line_note_waiting);
    return n;
}
