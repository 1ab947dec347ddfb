// Character-set conversion of received text (the -R option).
#include "base/messages.h"
#include "session/session.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iconv.h>
#include <string>

// ---- Character-set conversion of received text ----

static iconv_t remote_cd = (iconv_t)-1;

// The local character set: the part after the first "." of the first of
// LC_CTYPE, LC_ALL and LANG that is set; "ASCII" when none is.
static void local_charset(char *out, size_t outsz) {
    const char *v = getenv("LC_CTYPE");
    if (v == nullptr) v = getenv("LC_ALL");
    if (v == nullptr) v = getenv("LANG");
    if (v == nullptr) {
        snprintf(out, outsz, "%s", "ASCII");
        return;
    }
    const char *dot = strchr(v, '.');
    snprintf(out, outsz, "%s", dot ? dot + 1 : v);
}

int open_iconv(const char *remote_charset) {
    char local[64];
    local_charset(local, sizeof(local));
    // Characters the local set lacks are transliterated; the name is kept
    // within 39 characters.
    std::string target = std::string(local) + "//TRANSLIT";
    if (target.size() > 39) target.resize(39);
    remote_cd = iconv_open(target.c_str(), remote_charset);
    if (remote_cd == (iconv_t)-1) {
        int err = errno;
        fprintf(stderr, _("pelorin: cannot convert from %s (-R): %s\n"), remote_charset,
                strerror(err));
        return -1;
    }
    session.iconv_enabled = 1;
    return 0;
}

void close_iconv() {
    if (remote_cd != (iconv_t)-1) iconv_close(remote_cd);
    remote_cd = (iconv_t)-1;
    session.iconv_enabled = 0;
}

int using_iconv() {
    return session.iconv_enabled;
}

void do_iconv(char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    if (!session.iconv_enabled) {
        size_t n = *inbytesleft < *outbytesleft ? *inbytesleft : *outbytesleft;
        memcpy(*outbuf, *inbuf, n);
        *inbuf += n;
        *outbuf += n;
        *inbytesleft -= n;
        *outbytesleft -= n;
        return;
    }
    while (*inbytesleft > 0) {
        if (iconv(remote_cd, inbuf, inbytesleft, outbuf, outbytesleft) != (size_t)-1) return;
        // A full output buffer, or the start of a character whose rest has
        // not arrived yet: left for the caller's next call.
        if (errno != EILSEQ || *outbytesleft == 0) return;
        // An invalid sequence passes through byte for byte; conversion goes
        // on after it.
        **outbuf = **inbuf;
        ++*outbuf;
        ++*inbuf;
        --*outbytesleft;
        --*inbytesleft;
        iconv(remote_cd, nullptr, nullptr, nullptr, nullptr);
    }
}
