// What the files of the dialing subsystem share among themselves: the
// directory list's bookkeeping and small helpers for fields and settings.
#pragma once

#include "line/line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

// Copies text into a field of `size` bytes, cut inside it.
inline void set_text(char *field, size_t size, const char *text) {
    if (size == 0) return;
    size_t n = 0;
    if (text != nullptr)
        while (n < size - 1 && text[n] != '\0')
            n++;
    if (n > 0) memmove(field, text, n);
    field[n] = '\0';
}

// The decimal number at the start of a setting; `dflt` when there is none.
inline long setting_long(const char *s, long dflt) {
    char *end;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (end == s) return dflt;
    return v;
}

// True when a key is waiting, after up to `ms` milliseconds.
inline bool key_waiting(int ms) {
    return (check_io(-1, 0, ms, nullptr, 0, nullptr) & 2) != 0;
}

// The directory list's own storage (dialdir_file.cpp).
void free_list();
void default_list();
