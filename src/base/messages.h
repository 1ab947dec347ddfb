// The message catalogue: every text the user reads passes through _(), in
// the "pelorin" text domain. N_() marks a text that is stored untranslated
// (a table of labels, say) and translated with _() where it is shown.
#pragma once

#include <clocale>
#include <libintl.h>

#define _(s) dcgettext("pelorin", (s), LC_MESSAGES)
#define N_(s) (s)
