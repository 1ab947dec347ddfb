// Session state shared by every module, the activity log, the home-directory
// helper and the multibyte helpers that never fail.
#include "pelorin.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iconv.h>
#include <string>

// ---- Session state ----
short portfd = -1;
int portfd_is_socket = 0;
int portfd_is_connected = 0;
char *dial_tty = nullptr;
FILE *capfp = nullptr;
int docap = 0;
time_t online = -1;
long linespd = 0;
int line_timestamp = 0;
char lockfile[128] = "";
char stdattr = 0;
int addlf = 0, addcr = 0;
int tempst = 0;
int wrapln = 0;
int display_hex = 0;
int option_T_used = 0;
int local_echo = 0;
int bogus_dcd = 0;
int screen_ibmpc = 1, screen_iso = 1;
int useattr = 1, usecolor = 0;
WIN *st = nullptr, *us = nullptr;
char termtype[32] = "dumb";
char scr_name[256] = "", scr_user[33] = "", scr_passwd[33] = "";
int alt_override = 0;
char *dial_name = nullptr, *dial_number = nullptr, *dial_user = nullptr, *dial_pass = nullptr;
volatile sig_atomic_t size_changed = 0;
int escape = 1;
int mfcolor = 3, mbcolor = 4, tfcolor = 7, tbcolor = 0, sfcolor = 7, sbcolor = 1;
int st_attr = 0;
int num_hist_lines = 256;
char capname[128] = "pelorin.cap";
char homedir[256] = "";
char username[16] = "";
char parfile[256] = "", pparfile[256] = "";
char logfname[128] = "";
int dosetup = 0;
int use_status = 0;
int iconv_enabled = 0;
int terminal = VT100;
int cursormode = 1;
int keypadmode = 1;
int lines = 0, cols = 0;
int screen_initialised = 0;

// ---- Home directory ----

const char *pfix_home(const char *name) {
    static char buf[4096];
    if (name == nullptr || name[0] == '/') return name;
    snprintf(buf, sizeof(buf), "%s/%s", homedir, name);
    return buf;
}

// ---- Activity log ----

void do_log(const char *format, ...) {
    if (logfname[0] == '\0') return;
    const char *path = pfix_home(logfname);
    FILE *fp = fopen(path, "a");
    if (fp == nullptr) return;
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    fprintf(fp, "%04d%02d%02d %02d:%02d:%02d ", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
            tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    va_list ap;
    va_start(ap, format);
    vfprintf(fp, format, ap);
    va_end(ap);
    fputc('\n', fp);
    fclose(fp);
}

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
        printf(_("Activating iconv failed with: %s(%d)\n"), strerror(err), err);
        fflush(stdout);
        return -1;
    }
    iconv_enabled = 1;
    return 0;
}

void close_iconv() {
    if (remote_cd != (iconv_t)-1) iconv_close(remote_cd);
    remote_cd = (iconv_t)-1;
    iconv_enabled = 0;
}

int using_iconv() {
    return iconv_enabled;
}

void do_iconv(char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft) {
    if (iconv_enabled) {
        if (iconv(remote_cd, inbuf, inbytesleft, outbuf, outbytesleft) != (size_t)-1) return;
    }
    // Whatever could not be converted (an invalid or incomplete sequence, or
    // no conversion at all) passes through byte for byte.
    while (*inbytesleft > 0 && *outbytesleft > 0) {
        **outbuf = **inbuf;
        ++*outbuf;
        ++*inbuf;
        --*outbytesleft;
        --*inbytesleft;
    }
    if (iconv_enabled) iconv(remote_cd, nullptr, nullptr, nullptr, nullptr);
}

// ---- Multibyte helpers that never fail ----

int one_mbtowc(wchar_t *pwc, const char *s, size_t n) {
    if (n == 0) {
        *pwc = 0;
        return 1;
    }
    mbstate_t ps{};
    size_t r = mbrtowc(pwc, s, n, &ps);
    if (r == (size_t)-1 || r == (size_t)-2) {
        *pwc = (unsigned char)s[0];
        return 1;
    }
    if (r == 0) return 1; // the terminating zero byte
    return (int)r;
}

int one_wctomb(char *s, wchar_t wc) {
    mbstate_t ps{};
    size_t r = wcrtomb(s, wc, &ps);
    if (r == (size_t)-1 || r == 0) {
        s[0] = (char)(wc & 0xff);
        return 1;
    }
    return (int)r;
}

size_t mbslen(const char *s) {
    size_t count = 0;
    while (*s != '\0') {
        wchar_t wc;
        size_t avail = strnlen(s, 16);
        s += one_mbtowc(&wc, s, avail);
        count++;
    }
    return count;
}
