// What the session hands to the features below it: the status line, the
// online time and the other services they ask for through the interface
// their own folder declares.
#include "dialing/dialing.h"
#include "transfers/transfers.h"
#include "session/session.h"

const transfer_hooks transfer_session = {
    .show_status = show_status,
    .timer_update = timer_update,
    .close_temporary_status = close_temporary_status,
    .status_set_display = status_set_display,
    .scriptname = scriptname,
    .music = music,
};
