// Multibyte helpers that never fail.
#include "base/base.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iconv.h>
#include <string>

// ---- Multibyte helpers that never fail ----

int one_mbtowc(wchar_t *pwc, const char *s, size_t n) {
    if (n == 0) {
        *pwc = 0;
        return 1;
    }
    // A fresh state for each call keeps a bad sequence from spoiling the next character.
    mbstate_t ps{};
    size_t r = mbrtowc(pwc, s, n, &ps);
    // Invalid (-1) and cut-off (-2) sequences both yield the raw byte and length 1, so a loop like
    // the one in mbslen moves on.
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
        // Looks at most 16 bytes ahead, not over the whole rest.
        size_t avail = strnlen(s, 16);
        s += one_mbtowc(&wc, s, avail);
        count++;
    }
    return count;
}
