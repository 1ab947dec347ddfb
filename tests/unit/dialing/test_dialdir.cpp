// The dialing directory file: reading every stored version, refusing broken
// files without ever overwriting them, the upgrade with its backup, and the
// version 6 form that is written.
#include "base/base.h"
#include "screen/screen.h"
#include "dialing/dialing.h"
#include "dialing/dialdir_format.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <dirent.h>
#include <cstring>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

unsigned no_pause(unsigned) {
    return 0;
}

using bytes = std::string;

// A text field of n bytes, padded with NULs.
bytes field(const std::string &s, size_t n) {
    bytes b = s.substr(0, n);
    b.resize(n, '\0');
    return b;
}

bytes be32(uint32_t v) {
    return bytes{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v};
}

bytes header(int16_t version, uint16_t size) {
    bytes h(DIALDIR_HEADER_SIZE, '\0');
    uint16_t magic = DIALDIR_MAGIC;
    memcpy(&h[DIALDIR_MAGIC_AT], &magic, 2);
    memcpy(&h[DIALDIR_VERSION_AT], &version, 2);
    h[DIALDIR_SIZE_AT] = (char)(size >> 8);
    h[DIALDIR_SIZE_AT + 1] = (char)(size & 0xff);
    return h;
}

struct ent {
    std::string name, number, script = "", user = "", pass = "";
    int term = 1;
    std::string baud = "Curr", parity = "N";
    int dialtype = 0, flags = 2;
    std::string bits = "8", lastdate = "", lasttime = "";
    uint32_t count = 0;
    std::string conv = "", stopb = "1";
};

// The text an entry holds for a stored field.
std::string text_of(const ent &e, DialdirFieldId id) {
    switch (id) {
    case DF_NAME:
        return e.name;
    case DF_NUMBER:
        return e.number;
    case DF_SCRIPT:
        return e.script;
    case DF_USERNAME:
        return e.user;
    case DF_PASSWORD:
        return e.pass;
    case DF_BAUD:
        return e.baud;
    case DF_PARITY:
        return e.parity;
    case DF_BITS:
        return e.bits;
    case DF_LASTDATE:
        return e.lastdate;
    case DF_LASTTIME:
        return e.lasttime;
    case DF_CONVFILE:
        return e.conv;
    case DF_STOPB:
        return e.stopb;
    default:
        return "";
    }
}

// A record of the given version as that version stored it, `size` bytes
// long (the layout's own size when 0): every field of the layout, as far as
// it fits, and zeros between.
bytes record(int version, const ent &e, int size = 0) {
    const DialdirLayout *l = dialdir_layout(version);
    if (size == 0) size = l->record_size;
    bytes r(256, '\0');
    for (const DialdirField &f : l->fields) {
        bytes v;
        switch (f.id) {
        case DF_TERM:
            v = bytes(1, (char)e.term);
            break;
        case DF_DIALTYPE:
            v = bytes(1, (char)e.dialtype);
            break;
        case DF_FLAGS:
            v = bytes(1, (char)e.flags);
            break;
        case DF_COUNT:
            if (f.kind == DK_COUNT) {
                v = be32(e.count);
            } else {
                int32_t c = (int32_t)e.count;
                v = bytes((const char *)&c, 4);
            }
            break;
        default:
            v = field(text_of(e, f.id), (size_t)f.size);
            break;
        }
        r.replace((size_t)f.offset, v.size(), v);
    }
    r.resize((size_t)size);
    return r;
}

bytes v6(const ent &e) {
    return record(6, e);
}

// A record of the version that is written.
bytes current(const ent &e) {
    return record(DIALDIR_VERSION, e);
}

bytes v3(const ent &e) {
    return record(3, e);
}

bytes v1(const ent &e) {
    return record(1, e);
}

// A version 4 record of the given size.
bytes v4(const ent &e, int size) {
    return record(4, e, size);
}

// Where a field of the written version lies in the file.
size_t at(DialdirFieldId id) {
    return (size_t)(DIALDIR_HEADER_SIZE + dialdir_field(DIALDIR_VERSION, id)->offset);
}

constexpr int RECORD = DIALDIR_RECORD_SIZE;
constexpr size_t HEADER = DIALDIR_HEADER_SIZE;

// The header of a file of the version that is written.
bytes current_header() {
    return header(DIALDIR_VERSION, RECORD);
}

std::vector<dialent *> list() {
    std::vector<dialent *> v;
    for (dialent *d = dialdir_entries.dialents; d != nullptr; d = d->next)
        v.push_back(d);
    return v;
}

class DialdirFile : public ::testing::Test {
  protected:
    TempDir home;
    std::string path;
    void SetUp() override {
        werror_pause = no_pause;
        snprintf(homedir, sizeof homedir, "%s", home.path.c_str());
        logfname[0] = '\0';
        path = home.file(".dialdir");
        // The directory as a run with this (empty) home starts with it.
        ASSERT_EQ(load_dialdir(), 0);
    }

    bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }
    int mode(const std::string &p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
    }
    void expect_one_default_entry() {
        ASSERT_EQ(list().size(), 1u);
        EXPECT_EQ(dialdir_entries.nrents, 1);
        dialent *d = dialdir_entries.dialents;
        EXPECT_STREQ(d->name, "");
        EXPECT_STREQ(d->baud, "Curr");
        EXPECT_STREQ(d->parity, "N");
        EXPECT_STREQ(d->bits, "8");
        EXPECT_STREQ(d->stopb, "1");
        EXPECT_EQ(d->term, 1);
        EXPECT_EQ(d->flags, DE_DEL);
    }
};

// Every layout's fields lie inside its records without overlapping, each
// field at most once.
TEST(DialdirLayouts, FieldsFitTheirRecordsAndTheEntry) {
    for (const DialdirLayout &l : DIALDIR_LAYOUTS) {
        SCOPED_TRACE("version " + std::to_string(l.version));
        const int size = l.record_size != 0 ? l.record_size : DIALDIR_V4_SIZE_MAX;
        std::vector<int> owner((size_t)size, -1);
        std::vector<bool> seen(DF_STOPB + 1, false);
        for (const DialdirField &f : l.fields) {
            EXPECT_FALSE(seen[f.id]) << "field " << f.id << " twice";
            seen[f.id] = true;
            ASSERT_LE(f.offset + f.size, size) << "field " << f.id;
            for (int b = f.offset; b < f.offset + f.size; b++) {
                EXPECT_EQ(owner[(size_t)b], -1)
                    << "byte " << b << " of fields " << owner[(size_t)b] << " and " << f.id;
                owner[(size_t)b] = f.id;
            }
        }
    }
    // Fields the written records store one after another, to the last byte.
    int end = 0;
    for (const DialdirField &f : dialdir_layout(DIALDIR_VERSION)->fields) {
        EXPECT_EQ(f.offset, end) << "field " << f.id;
        end = f.offset + f.size;
    }
    EXPECT_EQ(end, DIALDIR_RECORD_SIZE);
}

TEST_F(DialdirFile, MissingEmptyOrHeaderOnlyFileGivesOneDefaultEntryAndWritesNothing) {
    EXPECT_EQ(load_dialdir(), 0);
    expect_one_default_entry();
    EXPECT_FALSE(exists(path));
    ASSERT_NE(dialdir_entries.d_man, nullptr);
    EXPECT_STREQ(dialdir_entries.d_man->name, "Manually entered number");

    for (const bytes &content : {bytes(), current_header()}) {
        write_file(path, content);
        EXPECT_EQ(load_dialdir(), 0);
        expect_one_default_entry();
        EXPECT_EQ(read_file(path), content);
    }
}

TEST_F(DialdirFile, ReadsOnlyOnce) {
    EXPECT_EQ(readdialdir(), 0);
    write_file(path, current_header() + current({"Later", "1"}) + "x");
    EXPECT_EQ(readdialdir(), 0);
    expect_one_default_entry();
}

// Files that cannot be read: one default entry, -1, and the file is never
// overwritten during the run, whatever is saved later.
TEST_F(DialdirFile, BrokenFilesAreRefusedAndKept) {
    const ent a{"A", "1"};
    const struct {
        const char *what;
        bytes content;
    } cases[] = {
        {"length not a multiple", current_header() + current(a) + current(a) + "x"},
        {"v6 with a size of 219", header(6, 0xDB) + v6(a) + "1234"},
        {"v6 with an odd size", header(6, 0x00D8) + v6(a) + "1"},
        {"v5 with the size of the written records", header(5, RECORD) + current(a)},
        {"v4 size too small", header(4, 199) + bytes(199, 'a')},
        {"v4 size too large", header(4, 225) + bytes(225, 'a')},
        {"unknown version", header(DIALDIR_VERSION + 1, RECORD) + current(a)},
        {"negative version", header(-1, RECORD) + current(a)},
        {"short header", current_header().substr(0, 9)},
        {"headerless and short", bytes("\x01\x02\x03", 3)},
        {"headerless, not whole records", bytes(150, 'z')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.content);
        EXPECT_EQ(load_dialdir(), -1);
        expect_one_default_entry();
        writedialdir();
        EXPECT_EQ(read_file(path), c.content);
        EXPECT_FALSE(exists(path + ".v0"));
    }
}

TEST_F(DialdirFile, WrittenVersionRoundTripsByteForByte) {
    ent a{"Alpha", "ATDT^M\\p", "login.scr", "me", "secret"};
    a.term = 3;
    a.baud = "38400";
    a.parity = "E";
    a.dialtype = 2;
    a.flags = DE_ECHO | DE_WRAP;
    a.bits = "7";
    a.lastdate = "20240229";
    a.lasttime = "23:59";
    a.count = 0x01020304;
    a.conv = "table.conv";
    a.stopb = "2";
    bytes ra = current(a);
    // Bytes after a terminating NUL are kept as they stood.
    ra[10] = '\0';
    ra[11] = 'Q';
    bytes content = current_header() + ra + current({"Beta", "2"});
    write_file(path, content);
    chmod(path.c_str(), 0640);

    ASSERT_EQ(load_dialdir(), 0);
    auto v = list();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(dialdir_entries.nrents, 2);
    EXPECT_STREQ(v[0]->name, "Alpha");
    EXPECT_STREQ(v[0]->number, "ATDT^M\\p");
    EXPECT_STREQ(v[0]->password, "secret");
    EXPECT_EQ(v[0]->term, 3);
    EXPECT_STREQ(v[0]->baud, "38400");
    EXPECT_EQ(v[0]->dialtype, 2);
    EXPECT_EQ(v[0]->flags, DE_ECHO | DE_WRAP);
    EXPECT_EQ(v[0]->count, 0x01020304u);
    EXPECT_STREQ(v[0]->convfile, "table.conv");
    EXPECT_STREQ(v[0]->stopb, "2");
    EXPECT_STREQ(v[1]->name, "Beta");

    writedialdir();
    EXPECT_EQ(read_file(path), content);
    EXPECT_EQ(mode(path), 0640); // an existing file keeps its permissions
    EXPECT_FALSE(exists(path + ".v" + std::to_string(DIALDIR_VERSION)));
}

TEST_F(DialdirFile, NewFileIsPrivateAndHoldsTheCurrentForm) {
    ASSERT_EQ(load_dialdir(), 0);
    dialent *d = dialdir_entries.dialents;
    snprintf(d->name, sizeof d->name, "%s", "Tagged");
    d->count = 1;
    d->flags |= DE_TAGGED;
    writedialdir();
    EXPECT_EQ(mode(path), 0600);
    bytes data = read_file(path);
    ASSERT_EQ(data.size(), HEADER + RECORD);
    EXPECT_EQ(data.substr(0, HEADER), current_header());
    // The magic number in the machine's order, the size most significant
    // byte first.
    EXPECT_EQ(data.substr(DIALDIR_MAGIC_AT, 2), bytes("\xAA\x55", 2));
    const bytes size_bytes{(char)(RECORD >> 8), (char)(RECORD & 0xff)};
    EXPECT_EQ(data.substr(DIALDIR_SIZE_AT, 2), size_bytes);
    EXPECT_EQ(data.substr(at(DF_COUNT), 4), bytes("\0\0\0\1", 4));
    EXPECT_EQ((unsigned char)data[at(DF_FLAGS)], DE_DEL); // the tag is not stored
    EXPECT_TRUE(d->flags & DE_TAGGED);                    // but stays in memory
}

TEST_F(DialdirFile, HeaderlessVersion0IsReadConvertedAndBackedUp) {
    ent a{"Old one", "12345", "s1"};
    a.dialtype = 2;
    a.flags = 7;
    bytes content = v1(a) + v1({"Old two", "678"});
    ASSERT_EQ(content.size(), 296u);
    write_file(path, content);
    chmod(path.c_str(), 0640);
    snprintf(logfname, sizeof logfname, "%s", "act.log");

    ASSERT_EQ(load_dialdir(), 0);
    auto v = list();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_STREQ(v[0]->name, "Old one");
    EXPECT_STREQ(v[0]->number, "12345");
    EXPECT_STREQ(v[0]->script, "s1");
    EXPECT_EQ(v[0]->dialtype, 0);
    EXPECT_EQ(v[0]->flags, 0);
    EXPECT_STREQ(v[0]->lastdate, "");
    EXPECT_STREQ(v[0]->stopb, "1");

    EXPECT_EQ(read_file(path + ".v0"), content);
    EXPECT_EQ(mode(path + ".v0"), 0640);
    bytes now = read_file(path);
    ASSERT_EQ(now.size(), HEADER + 2 * RECORD);
    EXPECT_EQ(now.substr(0, HEADER), current_header());
    std::string log = read_file(home.file("act.log"));
    EXPECT_NE(log.find(path + ".v0"), std::string::npos);
}

TEST_F(DialdirFile, OlderVersionsFillWhatTheyDoNotCarry) {
    ent full{"Name", "555"};
    full.lastdate = "20200101";
    full.lasttime = "12:34";
    full.count = 42;
    full.conv = "conv";
    full.stopb = "2";
    ent wrap{"Wrap", "1"};
    wrap.flags = 0x08;
    ent minix{"Minix", "2"};
    minix.term = 2;

    const struct {
        const char *what;
        bytes content;
        const char *lastdate, *conv, *stopb;
        unsigned count;
    } cases[] = {
        {"v1", header(1, 0) + v1(full), "", "", "1", 0},
        {"v3", header(3, 0) + v3(full), "", "", "1", 0},
        {"v4 of 224", header(4, 224) + v4(full, 224), "20200101", "conv", "2", 42},
        {"v4 of 218", header(4, 218) + v4(full, 218), "20200101", "conv", "1", 42},
        {"v4 of 210", header(4, 210) + v4(full, 210), "20200101", "", "1", 42},
        {"v5", header(5, 219) + v6(full) + "LINK", "20200101", "conv", "2", 42},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.content);
        ASSERT_EQ(load_dialdir(), 0);
        ASSERT_EQ(list().size(), 1u);
        dialent *d = dialdir_entries.dialents;
        EXPECT_STREQ(d->name, "Name");
        EXPECT_STREQ(d->number, "555");
        EXPECT_STREQ(d->lastdate, c.lastdate);
        EXPECT_STREQ(d->convfile, c.conv);
        EXPECT_STREQ(d->stopb, c.stopb);
        EXPECT_EQ(d->count, c.count);
        // Each older file was upgraded.
        EXPECT_EQ(read_file(path).substr(0, HEADER), current_header());
        unlink((path + ".v" + std::string(c.what).substr(1, 1)).c_str());
    }

    // Version 2 kept line wrap in another bit; MINIX became VT102.
    write_file(path, header(2, 0) + v3(wrap) + v3(minix));
    ASSERT_EQ(load_dialdir(), 0);
    auto v = list();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0]->flags & DE_WRAP);
    EXPECT_EQ(v[1]->term, 1);
}

// Whatever a record holds, its strings end inside their fields and its
// indexes stay in range.
TEST_F(DialdirFile, GarbageRecordsAreTerminatedAndRangeChecked) {
    bytes r(RECORD, '\xff');
    write_file(path, current_header() + r);
    ASSERT_EQ(load_dialdir(), 0);
    dialent *d = dialdir_entries.dialents;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(strlen(d->name), 31u);
    EXPECT_EQ(strlen(d->number), 31u);
    EXPECT_EQ(strlen(d->password), 31u);
    EXPECT_EQ(strlen(d->baud), 7u);
    EXPECT_EQ(strlen(d->parity), 1u);
    EXPECT_EQ(strlen(d->lastdate), 8u);
    EXPECT_EQ(strlen(d->convfile), 15u);
    EXPECT_EQ(strlen(d->stopb), 1u);
    EXPECT_EQ(d->term, 1);
    EXPECT_FALSE(d->flags & DE_TAGGED);
}

// An older file whose records do not look like directory entries (a
// headerless file of the right length, say) is not converted: one default
// entry, a message, and the file is never written in this run.
TEST_F(DialdirFile, OldFilesThatAreNoDirectoryAreLeftAlone) {
    uint32_t seed = 12345;
    bytes noise(148 * 20, '\0');
    for (char &c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = (char)(seed >> 16);
    }
    const ent good{"Good", "1"};
    auto v1_with = [&](size_t off, char value) {
        bytes r = v1(good);
        r[off] = value;
        return r;
    };
    ent long_number{"Name", "1234567890123456"}; // fills the 16 bytes of its field
    ent odd_speed{"Name", "1"};
    odd_speed.baud = "fast";
    ent v4_stop{"Name", "1"};
    v4_stop.stopb = "3";
    ent no_term{"Name", "1"};
    no_term.term = 0;
    bytes v5_date = v6(good);
    memset(&v5_date[175], '2', 9);
    const struct {
        const char *what;
        bytes content;
    } cases[] = {
        {"random bytes, no header", noise},
        {"all ones, no header", bytes(148, '\xff')},
        {"v0 name without its end", bytes(32, 'A') + v1(good).substr(32)},
        {"v0 number filling its field", v1(long_number)},
        {"v0 terminal type 9", v1_with(128, 9)},
        {"v0 speed not a number", v1(odd_speed)},
        {"v0 parity X", v1_with(137, 'X')},
        {"v0 nine data bits", v1_with(141, '9')},
        {"v0 second entry garbled", v1(good) + v1_with(128, 0)},
        {"v1 dial type 5", header(1, 0) + v1_with(139, 5)},
        {"v3 terminal type 0", header(3, 0) + v3(no_term)},
        {"v4 three stop bits", header(4, 224) + v4(v4_stop, 224)},
        {"v5 last date without its end", header(5, 219) + v5_date + "LINK"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.content);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_dialdir(), -1);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("~/.dialdir is not a dialing directory (entry "), std::string::npos)
            << said;
        expect_one_default_entry();
        writedialdir();
        EXPECT_EQ(read_file(path), c.content);
        for (const char *v : {".v0", ".v1", ".v3", ".v4", ".v5"})
            EXPECT_FALSE(exists(path + v)) << v;
    }
}

// An earlier copy of the same old version is kept: the next copy takes the
// next free name, and the log names the copy made.
TEST_F(DialdirFile, ConversionNeverOverwritesAnEarlierCopy) {
    snprintf(logfname, sizeof logfname, "%s", "act.log");
    write_file(path + ".v0", "the copy of an earlier conversion");
    const bytes first = v1({"First", "1"}), second = v1({"Second", "2"});
    write_file(path, first);
    ASSERT_EQ(load_dialdir(), 0);
    EXPECT_EQ(read_file(path + ".v0"), "the copy of an earlier conversion");
    EXPECT_EQ(read_file(path + ".v0.1"), first);
    EXPECT_EQ(read_file(path).substr(0, HEADER), current_header());

    write_file(path, second);
    ASSERT_EQ(load_dialdir(), 0);
    EXPECT_STREQ(dialdir_entries.dialents->name, "Second");
    EXPECT_EQ(read_file(path + ".v0.1"), first);
    EXPECT_EQ(read_file(path + ".v0.2"), second);
    std::string log = read_file(home.file("act.log"));
    EXPECT_NE(log.find("copied to " + path + ".v0.1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("copied to " + path + ".v0.2\n"), std::string::npos) << log;
}

// A directory larger than anyone keeps is read only as far as the limit,
// says so, and is never saved over with the part read.
TEST_F(DialdirFile, HugeFileIsReadInPartAndNeverSaved) {
    const int n = DIALDIR_MAX_ENTRIES + 3;
    bytes content = current_header();
    content.reserve(HEADER + RECORD * (size_t)n);
    for (int i = 0; i < n; i++)
        content += current({"E" + std::to_string(i), std::to_string(i)});
    write_file(path, content);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_dialdir(), -1);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("~/.dialdir has 10003 entries: only 10000 read (left unchanged)"),
              std::string::npos)
        << said;
    auto v = list();
    ASSERT_EQ(v.size(), (size_t)DIALDIR_MAX_ENTRIES);
    EXPECT_EQ(dialdir_entries.nrents, DIALDIR_MAX_ENTRIES);
    EXPECT_STREQ(v.back()->name, "E9999");
    snprintf(v[0]->name, sizeof v[0]->name, "%s", "changed");
    writedialdir();
    EXPECT_EQ(read_file(path), content);
}

// The names in a directory, "." and ".." left out, sorted.
std::vector<std::string> names_in(const std::string &dir) {
    std::vector<std::string> v;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) v.push_back(e->d_name);
        closedir(d);
    }
    std::sort(v.begin(), v.end());
    return v;
}

// Runs `body` in a child process as a user without privileges: the tests'
// own user, or nobody when they run as root, who reads and writes every file
// whatever its mode. `owned` (the home directory and what is in it) is
// handed to that user first. The child must end with status 0 and write
// what matches `said` (a regular expression) to its error stream.
void as_unprivileged_user(const std::vector<std::string> &owned, const std::function<int()> &body,
                          const char *said) {
    const uid_t nobody = 65534;
    if (geteuid() == 0) {
        for (const auto &p : owned)
            ASSERT_EQ(lchown(p.c_str(), nobody, nobody), 0) << p;
    }
    EXPECT_EXIT(
        {
            if (geteuid() == 0 &&
                (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
                _exit(99);
            _exit(body());
        },
        ::testing::ExitedWithCode(0), said);
}

// A file that is there but cannot be read is never replaced by the default
// list: the user is told, and no save of this run touches it.
TEST_F(DialdirFile, UnreadableFileIsReportedAndNeverSaved) {
    // A link to itself fails with ELOOP for every user.
    ASSERT_EQ(symlink(".dialdir", path.c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_dialdir(), -1);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "Cannot read ~/.dialdir: Too many levels of symbolic links (left unchanged)\n");
    expect_one_default_entry();
    snprintf(dialdir_entries.dialents->name, sizeof dialdir_entries.dialents->name, "%s", "new");
    writedialdir();
    char target[64] = "";
    EXPECT_EQ(readlink(path.c_str(), target, sizeof target - 1), 8);
    EXPECT_STREQ(target, ".dialdir");

    // A file without read permission (EACCES), with twenty entries.
    unlink(path.c_str());
    bytes content = current_header();
    for (int i = 0; i < 20; i++)
        content += current({"Entry " + std::to_string(i), std::to_string(i)});
    write_file(path, content);
    chmod(path.c_str(), 0200);
    as_unprivileged_user(
        {home.path, path},
        [] {
            if (load_dialdir() != -1 || dialdir_entries.nrents != 1 ||
                dialdir_entries.dialents == nullptr || dialdir_entries.dialents->next != nullptr)
                return 1;
            snprintf(dialdir_entries.dialents->name, sizeof dialdir_entries.dialents->name, "%s",
                     "new");
            writedialdir();
            return 0;
        },
        "^Cannot read ~/\\.dialdir: Permission denied \\(left unchanged\\)\n$");
    EXPECT_EQ(mode(path), 0200);
    EXPECT_EQ(read_file(path), content);
}

// The save replaces the file by a new one; it must not do what the user
// could not do to the file itself.
TEST_F(DialdirFile, SaveNeverReplacesAFileTheUserCouldNotWrite) {
    const bytes content = current_header() + current({"Kept", "1"}) + current({"Also kept", "2"});
    write_file(path, content);
    chmod(path.c_str(), 0444);
    // Said once: the file is not saved again in this run.
    as_unprivileged_user(
        {home.path, path},
        [] {
            if (load_dialdir() != 0 || dialdir_entries.nrents != 2) return 1;
            snprintf(dialdir_entries.dialents->name, sizeof dialdir_entries.dialents->name, "%s",
                     "changed");
            writedialdir();
            writedialdir();
            return 0;
        },
        "^Cannot open ~/\\.dialdir for writing!\n$");
    EXPECT_EQ(read_file(path), content);
    EXPECT_EQ(mode(path), 0444);
    EXPECT_EQ(names_in(home.path), std::vector<std::string>{".dialdir"}) << "no file left behind";
}

TEST_F(DialdirFile, UnwritableDirectoryStopsFurtherSaves) {
    ASSERT_EQ(load_dialdir(), 0);
    std::string sub = home.file("gone");
    snprintf(homedir, sizeof homedir, "%s", sub.c_str()); // does not exist
    writedialdir();
    mkdir(sub.c_str(), 0700);
    writedialdir(); // the no-save mark is set: still nothing written
    EXPECT_FALSE(exists(sub + "/.dialdir"));
}

TEST_F(DialdirFile, DefaultEntry) {
    dialent *d = mkstdent();
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->baud, "Curr");
    EXPECT_EQ(d->term, 1);
    EXPECT_EQ(d->flags, DE_DEL);
    EXPECT_EQ(d->count, 0u);
    EXPECT_EQ(d->next, nullptr);
    free(d);
}

} // namespace
