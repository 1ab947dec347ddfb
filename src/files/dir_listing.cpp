// Reading a directory into an array of entries, filtered by a wildcard and a
// file type and sorted for the file selection window.
#include "files/files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

// The flags of the listing being sorted, for the comparison functions.
static int g_sortflags = 0;

// Directories before or after everything else, when asked for and exactly
// one of the two is a directory; 0 otherwise.
static int dirs_apart(const GETSDIR_ENTRY *d1, const GETSDIR_ENTRY *d2) {
    if (!(g_sortflags & (LIST_DIRS_FIRST | LIST_DIRS_LAST))) return 0;
    bool dir1 = S_ISDIR(d1->mode), dir2 = S_ISDIR(d2->mode);
    if (dir1 == dir2) return 0;
    int first = (g_sortflags & LIST_DIRS_FIRST) ? -1 : 1;
    return dir1 ? first : -first;
}

int namecmpr(const GETSDIR_ENTRY *d1, const GETSDIR_ENTRY *d2) {
    int r = dirs_apart(d1, d2);
    if (r != 0) return r;
    r = strcmp(d1->fname, d2->fname);
    return (g_sortflags & LIST_REVERSE) ? -r : r;
}

int timecmpr(const GETSDIR_ENTRY *d1, const GETSDIR_ENTRY *d2) {
    int r = dirs_apart(d1, d2);
    if (r != 0) return r;
    r = (d1->time > d2->time) - (d1->time < d2->time);
    return (g_sortflags & LIST_REVERSE) ? -r : r;
}

static int qs_name(const void *a, const void *b) {
    return namecmpr(static_cast<const GETSDIR_ENTRY *>(a), static_cast<const GETSDIR_ENTRY *>(b));
}
static int qs_time(const void *a, const void *b) {
    return timecmpr(static_cast<const GETSDIR_ENTRY *>(a), static_cast<const GETSDIR_ENTRY *>(b));
}

int getsdir(const char *dirpath, const char *pattern, int sortflags, mode_t modemask,
            GETSDIR_ENTRY **datptr, int *len) {
    *len = 0;
    g_sortflags = sortflags;
    DIR *dirp = opendir(dirpath);
    if (dirp == nullptr) return -1;

    // The array grows in steps so that large directories are not copied
    // once per entry; its size before this call is unknown, so the first
    // entry reallocates it to our own capacity.
    size_t cap = 0;
    int count = 0;
    bool failed = false;
    const bool filter = pattern != nullptr && pattern[0] != '\0';
    char path[8192];

    struct dirent *de;
    while ((de = readdir(dirp)) != nullptr) {
        const char *name = de->d_name;
        if (strcmp(name, ".") == 0) continue;
        if (filter && !((sortflags & LIST_PARENT) && strcmp(name, "..") == 0) &&
            !wildmat(name, pattern))
            continue;
        // Longer names than the entry holds cannot be named correctly later.
        size_t namelen = strlen(name);
        if (namelen >= sizeof(GETSDIR_ENTRY::fname)) continue;

        if ((size_t)count >= cap) {
            size_t ncap = cap == 0 ? 64 : cap * 2;
            void *grown = realloc(*datptr, ncap * sizeof(GETSDIR_ENTRY));
            if (grown == nullptr) {
                failed = true;
                break;
            }
            *datptr = static_cast<GETSDIR_ENTRY *>(grown);
            cap = ncap;
        }
        GETSDIR_ENTRY *e = *datptr + count;
        memcpy(e->fname, name, namelen + 1);

        // A path that does not fit would name another file: drop the entry.
        int n = snprintf(path, sizeof path, "%s/%s", dirpath, name);
        if (n < 0 || (size_t)n >= sizeof path) continue;
        struct stat sb;
        if (stat(path, &sb) != 0) continue;
        if (modemask != 0 && (sb.st_mode & S_IFMT & modemask) == 0) continue;

        e->mode = sb.st_mode;
        e->time = sb.st_mtime;
        e->cflags = 0;
        if ((int)namelen > *len) *len = (int)namelen;
        count++;
    }
    closedir(dirp);
    if (failed) return -1;

    if (count > 0 && sortflags != 0) {
        if (sortflags & LIST_BY_NAME)
            qsort(*datptr, (size_t)count, sizeof(GETSDIR_ENTRY), qs_name);
        else if (sortflags & LIST_BY_TIME)
            qsort(*datptr, (size_t)count, sizeof(GETSDIR_ENTRY), qs_time);
    }
    return count;
}
