// The capture file: opening, closing, the captured bytes the emulator hands
// over, and the stop when a write fails.
#include "base/messages.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "session/session.h"
#include "session/session_internal.h"
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>

// ---- The capture file ----
//
// What the emulator captures is collected in the file's buffer and written
// once per read of the line, when the session loop next looks at the
// capture (and when the file is closed, or the program exits): one write
// per read at most, and the file is complete whenever the loop waits.

// Its name, for the message when it cannot be written.
static std::string capture_path;
// The error with which a write to the capture file failed, 0 while all is
// well: the session loop then stops capturing and says why.
static int capture_error = 0;
// Whether captured bytes go through the input table: the setting as it was
// when the session loop last looked at the capture (once a turn), not read
// again for every captured byte.
static bool capture_mapped = true;
// Larger than what one read of the line can make captured text of.
constexpr size_t CAPTURE_BUFFER = 64 * 1024;
// The captured bytes of the read in hand, gathered here before they go to
// the file's buffer in one piece: the emulator hands over many short runs
// a read (words between escapes and characters outside ASCII), and the
// stream's own writing costs more than the copy for each.
static unsigned char gathered[16 * 1024];
static size_t gathered_len = 0;

// The gathered bytes into the file's buffer (written when it is full); a
// failure ends capturing, told by the session loop.
static void capture_spill() {
    const size_t n = gathered_len;
    gathered_len = 0;
    if (n == 0 || capture.capfp == nullptr || capture_error != 0) return;
    if (fwrite_unlocked(gathered, 1, n, capture.capfp) != n) {
        capture_error = errno != 0 ? errno : EIO;
        vt_set_capture(0);
    }
}

static void capture_gather(const unsigned char *bytes, size_t n) {
    if (n > sizeof gathered - gathered_len) {
        capture_spill();
        if (n > sizeof gathered) {
            gathered_len = 0;
            if (capture.capfp != nullptr && fwrite_unlocked(bytes, 1, n, capture.capfp) != n) {
                capture_error = errno != 0 ? errno : EIO;
                vt_set_capture(0);
            }
            return;
        }
    }
    memcpy(gathered + gathered_len, bytes, n);
    gathered_len += n;
}

// A capture that stopped by itself is a loss the user must see: the message
// stays until a key closes it, and the status line is marked meanwhile.
static void tell_capture_stopped(int err) {
    capture.capture_lost = true;
    capture.capture_stopped = true;
    if (!the_screen.initialised) {
        fprintf(stderr, _("Capture to %s stopped: %s\n"), capture_path.c_str(), strerror(err));
        return;
    }
    show_status();
    WIN *w = pl_tell(_("Capture to %s stopped: %s"), capture_path.c_str(), strerror(err));
    if (w == nullptr) return;
    pl_wflush();
    // A key closes it (the end of the keyboard too); on the way out after
    // a termination signal nobody is waited for.
    if (!session.program_ending) wxgetch();
    pl_wclose(w, 1);
}

static void capture_forget() {
    gathered_len = 0;
    capture.capfp = nullptr;
    capture_error = 0;
    vt_set_capture(0);
}

int capture_open(const char *name) {
    FILE *fp = fopen(name, "ae"); // not handed on to child programs
    if (fp == nullptr) return -1;
    // A way out by exit() puts what is gathered into the file before the
    // streams are flushed.
    static const bool spill_at_exit = atexit(capture_spill) == 0;
    (void)spill_at_exit;
    setvbuf(fp, nullptr, _IOFBF, CAPTURE_BUFFER);
    capture_close();
    capture.capfp = fp;
    capture_path = name;
    capture_error = 0;
    capture.capture_stopped = false;
    capture_mapped = is_yes(P_CONVCAP);
    vt_set_capture(1);
    show_status();
    return 0;
}

int capture_close() {
    if (capture.capfp == nullptr) return 0;
    capture_check();
    if (capture.capfp == nullptr) return -1;
    // What is still buffered is written now; that can fail too.
    const int r = fclose(capture.capfp);
    const int err = errno;
    capture_forget();
    if (r == 0) return 0;
    tell_capture_stopped(err != 0 ? err : EIO);
    return -1;
}

void capture_check() {
    capture_mapped = is_yes(P_CONVCAP);
    capture_spill();
    if (capture.capfp != nullptr && capture_error == 0 && fflush(capture.capfp) != 0)
        capture_error = errno != 0 ? errno : EIO;
    if (capture_error == 0) return;
    const int err = capture_error;
    fclose(capture.capfp); // what could be written is kept
    capture_forget();
    tell_capture_stopped(err);
}

void capture_sink(int received, int mapped) {
    if (capture.capfp == nullptr || capture_error != 0) return;
    const unsigned char c = (unsigned char)(capture_mapped ? mapped : received);
    // Only a full buffer writes here; a write that fails (a full disk) ends
    // capturing: the session loop says so once it is done with the bytes in
    // hand.
    capture_gather(&c, 1);
}

void capture_run_sink(const unsigned char *received, const unsigned char *mapped, int n) {
    if (capture.capfp == nullptr || capture_error != 0) return;
    capture_gather(capture_mapped ? mapped : received, (size_t)n);
}
