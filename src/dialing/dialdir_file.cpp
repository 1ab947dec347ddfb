// The dialing directory file with its older record layouts.
#include "base/messages.h"
#include "base/base.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "dialing/dialing_internal.h"
#include "dialing/dialdir_format.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

// The dialing directory file
// ======================================================================

static const int HEADER_SIZE = DIALDIR_HEADER_SIZE;

static int dialdir_done = 0; // the file has been read
static int dendd = 0;        // the no-save mark
static int fill_started = 0; // the file was opened for the save

// The path of the directory file.
static const char *dialdir_path() {
    static char path[256];
    std::string p = std::string(homedir) + "/.dialdir";
    set_text(path, sizeof path, p.c_str());
    return path;
}

dialent *mkstdent() {
    dialent *d = (dialent *)calloc(1, sizeof(dialent));
    if (d == nullptr) return nullptr;
    d->term = 1;
    set_text(d->baud, sizeof d->baud, "Curr");
    set_text(d->parity, sizeof d->parity, "N");
    set_text(d->bits, sizeof d->bits, "8");
    set_text(d->stopb, sizeof d->stopb, "1");
    d->dialtype = 0;
    d->flags = DE_DEL;
    return d;
}

// Frees the whole list.
void free_list() {
    while (dialdir_entries.dialents != nullptr) {
        dialent *n = dialdir_entries.dialents->next;
        free(dialdir_entries.dialents);
        dialdir_entries.dialents = n;
    }
}

// A list of one default entry.
void default_list() {
    free_list();
    dialdir_entries.dialents = mkstdent();
    dialdir_entries.nrents = 1;
}

// Where an entry keeps a stored field, and how large its field is.
struct EntryField {
    size_t at, size;
};

static EntryField entry_field(DialdirFieldId id) {
#define FIELD(m)                                                                                   \
    EntryField {                                                                                   \
        offsetof(dialent, m), sizeof(dialent::m)                                                   \
    }
    switch (id) {
    case DF_NAME:
        return FIELD(name);
    case DF_NUMBER:
        return FIELD(number);
    case DF_SCRIPT:
        return FIELD(script);
    case DF_USERNAME:
        return FIELD(username);
    case DF_PASSWORD:
        return FIELD(password);
    case DF_TERM:
        return FIELD(term);
    case DF_BAUD:
        return FIELD(baud);
    case DF_PARITY:
        return FIELD(parity);
    case DF_DIALTYPE:
        return FIELD(dialtype);
    case DF_FLAGS:
        return FIELD(flags);
    case DF_BITS:
        return FIELD(bits);
    case DF_LASTDATE:
        return FIELD(lastdate);
    case DF_LASTTIME:
        return FIELD(lasttime);
    case DF_COUNT:
        return FIELD(count);
    case DF_CONVFILE:
        return FIELD(convfile);
    case DF_STOPB:
        return FIELD(stopb);
    }
#undef FIELD
    return EntryField{0, 0};
}

static uint32_t get_be32(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static void put_be32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// Takes one stored field into the entry: a text at most what fits, and
// always ended inside the entry's field.
static void take_field(dialent *d, const DialdirField &f, const unsigned char *r) {
    const EntryField e = entry_field(f.id);
    unsigned char *to = (unsigned char *)d + e.at;
    const unsigned char *from = r + f.offset;
    const size_t n = std::min((size_t)f.size, e.size);
    switch (f.kind) {
    case DK_TEXT:
        memcpy(to, from, n);
        to[n - 1] = '\0';
        break;
    case DK_PADDED: {
        size_t len = std::min(strnlen((const char *)from, (size_t)f.size), e.size - 1);
        memcpy(to, from, len);
        memset(to + len, 0, e.size - len);
        break;
    }
    case DK_BYTE:
    case DK_FLAGS:
        *to = *from;
        break;
    case DK_COUNT:
        d->count = get_be32(from);
        break;
    case DK_HOSTCOUNT: {
        int32_t c;
        memcpy(&c, from, 4);
        d->count = (unsigned int)c;
        break;
    }
    }
}

// Takes the fields of a record of the given layout and size into d.
static void take_fields(dialent *d, const DialdirLayout &l, const unsigned char *r, int size) {
    for (const DialdirField &f : l.fields)
        if (f.present_from <= size) take_field(d, f, r);
}

// A stored version 5 or 6 record into an entry, `count` into host order.
void convert_to_host_order(dialent *dst, const unsigned char *src) {
    take_fields(dst, *dialdir_layout(DIALDIR_VERSION), src, DIALDIR_RECORD_SIZE);
}

// An entry into its stored form: `count` big-endian and only the stored
// flag bits.
void convert_to_save_order(unsigned char *dst, const dialent *src) {
    for (const DialdirField &f : dialdir_layout(DIALDIR_VERSION)->fields) {
        const unsigned char *from = (const unsigned char *)src + entry_field(f.id).at;
        unsigned char *to = dst + f.offset;
        switch (f.kind) {
        case DK_TEXT:
        case DK_PADDED:
            memcpy(to, from, (size_t)f.size);
            break;
        case DK_BYTE:
            *to = *from;
            break;
        case DK_FLAGS:
            *to = (unsigned char)(*from & 0x0F);
            break;
        case DK_COUNT:
        case DK_HOSTCOUNT:
            put_be32(to, src->count);
            break;
        }
    }
}

// Whether a stored text field of n bytes ends inside the field.
static bool terminated(const unsigned char *f, size_t n) {
    return memchr(f, '\0', n) != nullptr;
}

// Whether a stored one-character field (the character and its NUL) holds
// one of the characters in `known`.
static bool known_letter(const unsigned char *f, const char *known) {
    return f[0] != '\0' && f[1] == '\0' && strchr(known, f[0]) != nullptr;
}

// Whether a stored speed is "Curr" or decimal digits (ending inside its
// 8 bytes).
static bool known_speed(const unsigned char *f) {
    if (!terminated(f, 8)) return false;
    if (strcmp((const char *)f, "Curr") == 0) return true;
    for (const unsigned char *p = f; *p != '\0'; p++)
        if (!isdigit(*p)) return false;
    return true;
}

// Whether one stored field holds a value the program ever wrote.
static bool field_sane(const DialdirField &f, const unsigned char *r) {
    const unsigned char *v = r + f.offset;
    switch (f.id) {
    case DF_TERM:
        return *v >= 1 && *v <= 3;
    case DF_DIALTYPE:
        return *v <= 2;
    case DF_BAUD:
        return known_speed(v);
    case DF_PARITY:
        return known_letter(v, "NEOMS");
    case DF_BITS:
        return known_letter(v, "5678");
    case DF_STOPB:
        return known_letter(v, "12");
    case DF_FLAGS:
    case DF_COUNT:
        return true;
    default:
        return terminated(v, (size_t)f.size);
    }
}

// Whether a record of an older version looks like a directory entry at all:
// every text field ends inside it and the settings hold values the program
// ever wrote. A file that is no dialing directory (a headerless file of the
// right length, say) is refused instead of being converted into garbage.
static bool old_record_sane(const unsigned char *r, const DialdirLayout &l, int size) {
    for (const DialdirField &f : l.fields)
        if (f.present_from <= size && !field_sane(f, r)) return false;
    return true;
}

// How reading one record ended.
enum { RECORD_READ, RECORD_SHORT, RECORD_GARBLED };

// Reads one record of the given version and size into d. An older version's
// record is taken only when it looks sane.
static int read_record(FILE *fp, dialent *d, int version, int size) {
    unsigned char r[dialdir_max_record_size()];
    const DialdirLayout *l = dialdir_layout(version);
    if (l == nullptr || size < 0 || size > (int)sizeof r) return RECORD_SHORT;
    if (fread(r, 1, (size_t)size, fp) != (size_t)size) return RECORD_SHORT;
    if (version < DIALDIR_VERSION && !old_record_sane(r, *l, size)) return RECORD_GARBLED;
    take_fields(d, *l, r, size);
    // Version 0 stored neither; version 2 kept the wrap setting in bit 3.
    if (version == 0) d->dialtype = d->flags = 0;
    if (version == 2 && (d->flags & 0x08)) d->flags |= DE_WRAP;
    return RECORD_READ;
}

// Settings no entry may carry whatever the file held: a known terminal type
// (the former MINIX one becomes VT102) and no tag, which is never stored.
static void repair_entry(dialent *d) {
    if (d->term != 1 && d->term != 3) d->term = 1;
    d->flags &= (unsigned char)~DE_TAGGED;
}

// Copies the old file before it is rewritten: content, permission bits,
// owner where possible and time stamps. The copy is a new file: an existing
// one is never written over (-1 with EEXIST). 0, or -1.
static int copy_file(const char *from, const char *to) {
    int in = open(from, O_RDONLY | O_NOCTTY);
    if (in < 0) return -1;
    struct stat sb;
    if (fstat(in, &sb) != 0) {
        close(in);
        return -1;
    }
    int out = open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0600);
    if (out < 0) {
        int err = errno;
        close(in);
        errno = err;
        return -1;
    }
    int rc = 0;
    char buf[4096];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            rc = -1;
            break;
        }
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf + off, (size_t)(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                rc = -1;
                break;
            }
            off += w;
        }
        if (rc != 0) break;
    }
    if (rc == 0) {
        if (fchown(out, sb.st_uid, sb.st_gid) != 0) {
            // Only a privileged user can give the copy to another owner.
        }
        if (fchmod(out, sb.st_mode & 07777) != 0) rc = -1;
        struct timespec times[2] = {sb.st_atim, sb.st_mtim};
        if (futimens(out, times) != 0) rc = -1;
    }
    if (close(out) != 0) rc = -1;
    close(in);
    if (rc != 0) {
        unlink(to);
        errno = EIO;
    }
    return rc;
}

// Keeps a copy of an older file and writes the directory in the current form.
// The copy is PATH.vN; when an earlier conversion left one, PATH.vN.1,
// PATH.vN.2 and so on, so that no earlier copy is lost.
static void convert_old_file(const char *path, int version) {
    char old[300];
    int rc = -1;
    for (int i = 0; i < 100 && rc != 0; i++) {
        if (i == 0)
            snprintf(old, sizeof old, "%s.v%d", path, version);
        else
            snprintf(old, sizeof old, "%s.v%d.%d", path, version, i);
        rc = copy_file(path, old);
        if (rc != 0 && errno != EEXIST) break;
    }
    if (rc != 0) return;
    if (logfname[0] != '\0') do_log(_("Dialing directory %s copied to %s"), path, old);
    // Shown with the home directory as "~", so that it fits on the screen.
    std::string shown = old;
    std::string home = std::string(homedir) + "/";
    if (shown.compare(0, home.size(), home) == 0) shown = "~/" + shown.substr(home.size());
    WIN *w = pl_tell(_("Converted dialdir to new format, old saved as %s"), shown.c_str());
    werror_pause(2);
    if (w != nullptr) pl_wclose(w, 1);
    writedialdir();
}

// A read error: the message, one default entry, and no saving this run.
static int read_failed(FILE *fp, const char *msg) {
    werror("%s", msg);
    fclose(fp);
    default_list();
    dendd = 1;
    return -1;
}

// The version and record size of an open directory file of `len` bytes,
// left at its first record, and the bytes of records in *len. Null, or the
// reason why the file cannot be read.
static const char *read_header(FILE *fp, long long *len, int *version, int *size) {
    unsigned char hdr[HEADER_SIZE];
    if (fread(hdr, 1, sizeof hdr, fp) != sizeof hdr) return _("Failed to read dialing directory\n");
    uint16_t magic;
    int16_t v;
    memcpy(&magic, hdr + DIALDIR_MAGIC_AT, 2);
    memcpy(&v, hdr + DIALDIR_VERSION_AT, 2);
    int hsize = hdr[DIALDIR_SIZE_AT] << 8 | hdr[DIALDIR_SIZE_AT + 1];
    if (magic == DIALDIR_MAGIC) {
        *len -= HEADER_SIZE;
    } else {
        // A file without a header is of the first version.
        v = 0;
        rewind(fp);
    }
    *version = v;
    const DialdirLayout *l = dialdir_layout(v);
    if (l == nullptr) return _("Unknown dialing directory version");
    if (v == 4) {
        if (hsize < DIALDIR_V4_SIZE_MIN || hsize > DIALDIR_V4_SIZE_MAX)
            return _("Phonelist garbled (unknown version?)");
        *size = hsize;
    } else if (v >= DIALDIR_FIRST_EXACT_SIZE) {
        // A size that is not the one of its version is as corrupt.
        *size = l->record_size;
        if (hsize != *size) return _("Phonelist corrupted");
    } else {
        *size = l->record_size;
    }
    if (*len % *size != 0) return _("Phonelist garbled (?)");
    return nullptr;
}

// Keeps what was read after a read that failed part-way, and never
// overwrites the file in this run.
static int keep_part(FILE *fp, int kept, const char *msg) {
    werror("%s", msg);
    fclose(fp);
    if (dialdir_entries.dialents == nullptr)
        default_list();
    else
        dialdir_entries.nrents = kept;
    dendd = 1;
    return -1;
}

// Reads n records into the list, in file order. 0, or -1 after a message.
static int read_records(FILE *fp, long long n, int version, int size) {
    free_list();
    dialent **tail = &dialdir_entries.dialents;
    int kept = 0;
    for (long long i = 0; i < n; i++) {
        dialent *d = mkstdent();
        if (d == nullptr)
            return keep_part(fp, kept, _("Out of memory while reading dialing directory"));
        int got = read_record(fp, d, version, size);
        if (got == RECORD_GARBLED) {
            free(d);
            char msg[128];
            snprintf(msg, sizeof msg,
                     _("~/.dialdir is not a dialing directory (entry %d garbled); left unchanged"),
                     kept + 1);
            return read_failed(fp, msg);
        }
        if (got != RECORD_READ) {
            // The file changed or failed under us.
            free(d);
            return keep_part(fp, kept, _("Failed to read phonelist\n"));
        }
        repair_entry(d);
        *tail = d;
        tail = &d->next;
        kept++;
    }
    dialdir_entries.nrents = kept;
    fclose(fp);
    return 0;
}

int load_dialdir() {
    // Whatever an earlier read left goes: the list, the entry of numbers
    // typed by hand and the no-save mark start over.
    free(dialdir_entries.d_man);
    dialdir_entries.d_man = mkstdent();
    if (dialdir_entries.d_man != nullptr)
        set_text(dialdir_entries.d_man->name, sizeof dialdir_entries.d_man->name,
                 _("Manually entered number"));
    dialdir_entries.nrents = 1;
    dendd = 0;

    const char *path = dialdir_path();
    FILE *fp = fopen(path, "rb");
    if (fp == nullptr) {
        // Only a file that is not there starts an empty directory. One that
        // is there but cannot be read holds entries that a save would
        // replace: it is never written in this run.
        int err = errno;
        default_list();
        if (err == ENOENT) return 0;
        werror(_("Cannot read ~/.dialdir: %s (left unchanged)"), strerror(err));
        dendd = 1;
        return -1;
    }
    struct stat sb;
    if (fstat(fileno(fp), &sb) != 0)
        return read_failed(fp, _("Failed to read dialing directory\n"));
    long long len = sb.st_size;
    if (len == 0) {
        fclose(fp);
        default_list();
        return 0;
    }

    int version = 0, size = 0;
    if (const char *why = read_header(fp, &len, &version, &size)) return read_failed(fp, why);
    long long n = len / size;
    if (n == 0) {
        fclose(fp);
        default_list();
        return 0;
    }
    // A directory larger than anyone keeps is read only in part, and a part
    // must never be saved over the whole.
    const bool capped = n > DIALDIR_MAX_ENTRIES;
    if (capped) n = DIALDIR_MAX_ENTRIES;
    if (read_records(fp, n, version, size) < 0) return -1;

    if (capped) {
        werror(_("~/.dialdir has %lld entries: only %d read (left unchanged)"), len / size,
               DIALDIR_MAX_ENTRIES);
        dendd = 1;
        return -1;
    }
    if (version < DIALDIR_VERSION) convert_old_file(path, version);
    return 0;
}

int readdialdir() {
    if (dialdir_done) return 0;
    dialdir_done = 1;
    return load_dialdir();
}

static int fill_dialdir(FILE *fp, void *) {
    fill_started = 1;
    unsigned char hdr[HEADER_SIZE] = {};
    uint16_t magic = DIALDIR_MAGIC;
    int16_t version = DIALDIR_VERSION;
    memcpy(hdr + DIALDIR_MAGIC_AT, &magic, 2);
    memcpy(hdr + DIALDIR_VERSION_AT, &version, 2);
    hdr[DIALDIR_SIZE_AT] = (unsigned char)(DIALDIR_RECORD_SIZE >> 8);
    hdr[DIALDIR_SIZE_AT + 1] = (unsigned char)(DIALDIR_RECORD_SIZE & 0xFF);
    if (fwrite(hdr, 1, sizeof hdr, fp) != sizeof hdr) return -1;
    for (dialent *d = dialdir_entries.dialents; d != nullptr; d = d->next) {
        unsigned char r[DIALDIR_RECORD_SIZE];
        convert_to_save_order(r, d);
        if (fwrite(r, 1, sizeof r, fp) != sizeof r) return -1;
    }
    return 0;
}

// Whether the user could write the directory file where it is: the save
// replaces the file by a new one, which must not get round the protection
// of the file (or, for a new file, of its directory). A symbolic link is
// judged by the file it points to, which is the one replaced.
static bool may_replace(const char *path) {
    std::string target = path;
    struct stat sb;
    if (stat(path, &sb) == 0) {
        if (char *real = realpath(path, nullptr)) {
            target = real;
            free(real);
        }
        if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
    } else if (errno != ENOENT) {
        return false;
    }
    size_t slash = target.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    return faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

void writedialdir() {
    if (dendd) return;
    if (!may_replace(dialdir_path())) {
        werror("%s", _("Cannot open ~/.dialdir for writing!"));
        dendd = 1;
        return;
    }
    // The file is replaced as a whole, so that a failed save keeps the old
    // directory; a new file is the user's alone.
    mode_t old = umask(077);
    fill_started = 0;
    int rc = replace_file(dialdir_path(), fill_dialdir, nullptr);
    umask(old);
    if (rc == 0) return;
    if (!fill_started) {
        werror("%s", _("Cannot open ~/.dialdir for writing!"));
        dendd = 1;
    } else {
        werror("%s", _("Error writing to ~/.dialdir!"));
    }
}
