// Directory listing with wildcard filters and sorting, wildcard matching, and
// the file selection window built on them.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/types.h>

// One entry of a directory listing.
struct GETSDIR_ENTRY {
    char fname[256]; // file name, NUL-terminated (at most 255 characters)
    time_t time;     // last modification time
    mode_t mode;     // type and permission bits (symbolic links followed)
    uint16_t cflags; // the caller's flags; 0 when listed
};

// Bits of the sortflags argument of getsdir.
constexpr int LIST_PARENT = 0x01;     // ".." is listed even when it does not match
constexpr int LIST_BY_NAME = 0x02;    // sort by name
constexpr int LIST_BY_TIME = 0x04;    // sort by modification time (without LIST_BY_NAME)
constexpr int LIST_DIRS_FIRST = 0x08; // directories before everything else
constexpr int LIST_DIRS_LAST = 0x10;  // directories after everything else
constexpr int LIST_REVERSE = 0x20;    // descending names, newest first

// Lists `dirpath` into the caller's array *datptr (grown with realloc; may be
// null on entry; the caller frees it). `pattern` (null or empty: all) filters
// the names, `modemask` (0: all) keeps entries whose S_IFMT bits share a bit
// with it; *len receives the length of the longest name listed. Returns the
// number of entries, or -1 when the directory cannot be read or memory runs
// out.
int getsdir(const char *dirpath, const char *pattern, int sortflags, mode_t modemask,
            GETSDIR_ENTRY **datptr, int *len);
// Comparisons of the sort, following the flags of the listing being sorted.
int namecmpr(const GETSDIR_ENTRY *d1, const GETSDIR_ENTRY *d2);
int timecmpr(const GETSDIR_ENTRY *d1, const GETSDIR_ENTRY *d2);

// Shell-style wildcards (*, ?, [set], [!set], backslash escapes); true when
// `text` matches `pattern` as a whole. A leading "*" or "?" does not match a
// leading dot.
int wildmat(const char *text, const char *pattern);
// The matcher: 1 match, 0 no match, -1 the text ran out (no later start can
// match either).
int DoMatch(const char *text, const char *pattern);

// ---- File selection window (file.cpp) ----
// howmany 1: exactly one file, -1: any number of files, 0: a directory;
// `downloading` picks the download or upload directory and the wording.
//
// Returns null when the user leaves with Escape. For a directory: its path.
// For files: the names separated by single blanks, in a form that fastexec
// splits into one argument per file: each name that holds a blank, a tab, a
// newline, a quote or a backslash in single quotes (a single quote itself in
// double quotes, a backslash doubled), a name beginning with "-" prefixed
// with "./" so that none is taken for an option; ordinary names as they
// are. (fastexec drops the backslashes that come before a command's first
// quoted blank, so a name with a backslash is only exact in filedir_file.)
// The text belongs to the module and stays valid until the next call.
//
// The working directory follows the directory shown; the names are relative
// to it. start_dir is the configured directory of this kind of transfer
// (relative to the home directory), where the window opens when it has not
// remembered another one, and what "Goto" offers.
char *filedir(int howmany, int downloading, const char *start_dir);
// The files chosen by the last successful filedir call, as they are on disk
// (unquoted): `n` counted from 0; null past the last one. Use these to open
// a chosen file or to pass the files as separate program arguments.
const char *filedir_file(int n);
// 'd' forgets the remembered download directory, 'u' the upload directory;
// any other value does nothing.
void init_dir(char which);
