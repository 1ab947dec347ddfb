// The dialing directory file with its older record layouts.
#include "base/messages.h"
#include "base/base.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "dialing/dialing_internal.h"
#include <cctype>
#include <cerrno>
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

static const uint16_t DIALDIR_MAGIC = 0x55AA;
static const int16_t CURRENT_VERSION = 6;
static const int HEADER_SIZE = 14;
static const int RECORD_SIZE = 215;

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
    while (dialents != nullptr) {
        dialent *n = dialents->next;
        free(dialents);
        dialents = n;
    }
}

// A list of one default entry.
void default_list() {
    free_list();
    dialents = mkstdent();
    nrents = 1;
}

// Takes a stored string field into an entry field: at most what fits, and
// always terminated.
static void take_text(char *field, size_t fsize, const unsigned char *src, size_t ssize) {
    size_t n = strnlen((const char *)src, ssize);
    if (n > fsize - 1) n = fsize - 1;
    memcpy(field, src, n);
    memset(field + n, 0, fsize - n);
}

// Takes a stored field as it stands, then terminates it inside the field.
static void take_raw(char *field, size_t fsize, const unsigned char *src) {
    memcpy(field, src, fsize);
    field[fsize - 1] = '\0';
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

// The fields from name to bits, which versions 2 to 6 store alike.
static void take_common(dialent *d, const unsigned char *r) {
    take_raw(d->name, 32, r + 0);
    take_raw(d->number, 32, r + 32);
    take_raw(d->script, 32, r + 64);
    take_raw(d->username, 32, r + 96);
    take_raw(d->password, 32, r + 128);
    d->term = r[160];
    take_raw(d->baud, 8, r + 161);
    take_raw(d->parity, 2, r + 169);
    d->dialtype = r[171];
    d->flags = r[172];
    take_raw(d->bits, 2, r + 173);
}

// A stored version 5 or 6 record into an entry, `count` into host order.
void convert_to_host_order(dialent *dst, const unsigned char *src) {
    take_common(dst, src);
    take_raw(dst->lastdate, 9, src + 175);
    take_raw(dst->lasttime, 9, src + 184);
    dst->count = get_be32(src + 193);
    take_raw(dst->convfile, 16, src + 197);
    take_raw(dst->stopb, 2, src + 213);
}

// An entry into its stored form: 215 bytes, `count` big-endian and only the
// stored flag bits.
void convert_to_save_order(unsigned char *dst, const dialent *src) {
    memcpy(dst + 0, src->name, 32);
    memcpy(dst + 32, src->number, 32);
    memcpy(dst + 64, src->script, 32);
    memcpy(dst + 96, src->username, 32);
    memcpy(dst + 128, src->password, 32);
    dst[160] = src->term;
    memcpy(dst + 161, src->baud, 8);
    memcpy(dst + 169, src->parity, 2);
    dst[171] = src->dialtype;
    dst[172] = (unsigned char)(src->flags & 0x0F);
    memcpy(dst + 173, src->bits, 2);
    memcpy(dst + 175, src->lastdate, 9);
    memcpy(dst + 184, src->lasttime, 9);
    put_be32(dst + 193, src->count);
    memcpy(dst + 197, src->convfile, 16);
    memcpy(dst + 213, src->stopb, 2);
}

// Version 0 and 1 records: shorter number and script, no dates or count.
static void v1_take(dialent *d, const unsigned char *r) {
    take_text(d->name, 32, r + 0, 32);
    take_text(d->number, 32, r + 32, 16);
    take_text(d->script, 32, r + 48, 16);
    take_raw(d->username, 32, r + 64);
    take_raw(d->password, 32, r + 96);
    d->term = r[128];
    take_raw(d->baud, 8, r + 129);
    take_raw(d->parity, 2, r + 137);
    d->dialtype = r[139];
    d->flags = r[140];
    take_raw(d->bits, 2, r + 141);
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

// Whether a record of an older version looks like a directory entry at all:
// every text field ends inside it and the settings hold values the program
// ever wrote. A file that is no dialing directory (a headerless file of the
// right length, say) is refused instead of being converted into garbage.
static bool old_record_sane(const unsigned char *r, int version, int size) {
    if (version <= 1) {
        static const struct {
            int off, len;
        } texts[] = {{0, 32}, {32, 16}, {48, 16}, {64, 32}, {96, 32}};
        for (const auto &t : texts)
            if (!terminated(r + t.off, (size_t)t.len)) return false;
        if (r[128] < 1 || r[128] > 3) return false;
        if (!known_speed(r + 129) || !known_letter(r + 137, "NEOMS") ||
            !known_letter(r + 141, "5678"))
            return false;
        // Version 0 did not store a dial type.
        return version == 0 || r[139] <= 2;
    }
    for (int off = 0; off < 160; off += 32)
        if (!terminated(r + off, 32)) return false;
    if (r[160] < 1 || r[160] > 3 || r[171] > 2) return false;
    if (!known_speed(r + 161) || !known_letter(r + 169, "NEOMS") || !known_letter(r + 173, "5678"))
        return false;
    if (version <= 3) return true;
    if (!terminated(r + 175, 9) || !terminated(r + 184, 9)) return false;
    const int convfile_at = version == 4 ? 200 : 197, stopb_at = version == 4 ? 216 : 213;
    if (size >= convfile_at + 17 && !terminated(r + convfile_at, 16)) return false;
    if (size >= stopb_at + 3 && !known_letter(r + stopb_at, "12")) return false;
    return true;
}

// How reading one record ended.
enum { RECORD_READ, RECORD_SHORT, RECORD_GARBLED };

// Reads one record of the given version and size into d. An older version's
// record is taken only when it looks sane.
static int read_record(FILE *fp, dialent *d, int version, int size) {
    unsigned char r[224];
    if (size < 0 || size > (int)sizeof r) return RECORD_SHORT;
    if (fread(r, 1, (size_t)size, fp) != (size_t)size) return RECORD_SHORT;
    if (version < CURRENT_VERSION && !old_record_sane(r, version, size)) return RECORD_GARBLED;
    if (version <= 1) {
        v1_take(d, r);
        if (version == 0) d->dialtype = d->flags = 0;
        return RECORD_READ;
    }
    if (version <= 3) {
        take_common(d, r);
        if (version == 2 && (d->flags & 0x08)) d->flags |= DE_WRAP;
    } else if (version == 4) {
        take_common(d, r);
        take_raw(d->lastdate, 9, r + 175);
        take_raw(d->lasttime, 9, r + 184);
        int32_t c;
        memcpy(&c, r + 196, 4);
        d->count = (unsigned int)c;
        if (size >= 217) take_raw(d->convfile, 16, r + 200);
        if (size >= 219) take_raw(d->stopb, 2, r + 216);
    } else {
        convert_to_host_order(d, r);
    }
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

// The record size of each version; 0 for a version whose size the header
// gives.
static int version_record_size(int version) {
    switch (version) {
    case 0:
    case 1:
        return 148;
    case 2:
    case 3:
        return 180;
    case 5:
        return 219;
    case 6:
        return RECORD_SIZE;
    default:
        return 0;
    }
}

// The version and record size of an open directory file of `len` bytes,
// left at its first record, and the bytes of records in *len. Null, or the
// reason why the file cannot be read.
static const char *read_header(FILE *fp, long long *len, int *version, int *size) {
    unsigned char hdr[HEADER_SIZE];
    if (fread(hdr, 1, sizeof hdr, fp) != sizeof hdr) return _("Failed to read dialing directory\n");
    uint16_t magic;
    int16_t v;
    memcpy(&magic, hdr, 2);
    memcpy(&v, hdr + 2, 2);
    int hsize = hdr[4] << 8 | hdr[5];
    if (magic == DIALDIR_MAGIC) {
        *len -= HEADER_SIZE;
    } else {
        // A file without a header is of the first version.
        v = 0;
        rewind(fp);
    }
    *version = v;
    if (v == 4) {
        if (hsize < 200 || hsize > 224) return _("Phonelist garbled (unknown version?)");
        *size = hsize;
    } else if (v == 5 || v == 6) {
        // A size that is not the one of its version is as corrupt.
        *size = version_record_size(v);
        if (hsize != *size) return _("Phonelist corrupted");
    } else {
        *size = version_record_size(v);
        if (*size == 0) return _("Unknown dialing directory version");
    }
    if (*len % *size != 0) return _("Phonelist garbled (?)");
    return nullptr;
}

// Keeps what was read after a read that failed part-way, and never
// overwrites the file in this run.
static int keep_part(FILE *fp, int kept, const char *msg) {
    werror("%s", msg);
    fclose(fp);
    if (dialents == nullptr)
        default_list();
    else
        nrents = kept;
    dendd = 1;
    return -1;
}

// Reads n records into the list, in file order. 0, or -1 after a message.
static int read_records(FILE *fp, long long n, int version, int size) {
    free_list();
    dialent **tail = &dialents;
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
    nrents = kept;
    fclose(fp);
    return 0;
}

int load_dialdir() {
    // Whatever an earlier read left goes: the list, the entry of numbers
    // typed by hand and the no-save mark start over.
    free(d_man);
    d_man = mkstdent();
    if (d_man != nullptr) set_text(d_man->name, sizeof d_man->name, _("Manually entered number"));
    nrents = 1;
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
    if (version < CURRENT_VERSION) convert_old_file(path, version);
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
    int16_t version = CURRENT_VERSION;
    memcpy(hdr, &magic, 2);
    memcpy(hdr + 2, &version, 2);
    hdr[4] = (unsigned char)(RECORD_SIZE >> 8);
    hdr[5] = (unsigned char)(RECORD_SIZE & 0xFF);
    if (fwrite(hdr, 1, sizeof hdr, fp) != sizeof hdr) return -1;
    for (dialent *d = dialents; d != nullptr; d = d->next) {
        unsigned char r[RECORD_SIZE];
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
