// The dialing directory file: reading every stored version, refusing broken
// files without ever overwriting them, the upgrade with its backup, and the
// version 6 form that is written.
#include "base/base.h"
#include "screen/screen.h"
#include "dialing/dialing.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

extern int nrents;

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
    bytes h(14, '\0');
    uint16_t magic = 0x55AA;
    memcpy(&h[0], &magic, 2);
    memcpy(&h[2], &version, 2);
    h[4] = (char)(size >> 8);
    h[5] = (char)(size & 0xff);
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

// The name-to-bits part shared by versions 2 to 6.
bytes common(const ent &e) {
    return field(e.name, 32) + field(e.number, 32) + field(e.script, 32) + field(e.user, 32) +
           field(e.pass, 32) + bytes(1, (char)e.term) + field(e.baud, 8) + field(e.parity, 2) +
           bytes(1, (char)e.dialtype) + bytes(1, (char)e.flags) + field(e.bits, 2);
}

bytes v6(const ent &e) {
    return common(e) + field(e.lastdate, 9) + field(e.lasttime, 9) + be32(e.count) +
           field(e.conv, 16) + field(e.stopb, 2);
}

bytes v3(const ent &e) {
    return common(e) + bytes(5, '\0');
}

bytes v1(const ent &e) {
    return field(e.name, 32) + field(e.number, 16) + field(e.script, 16) + field(e.user, 32) +
           field(e.pass, 32) + bytes(1, (char)e.term) + field(e.baud, 8) + field(e.parity, 2) +
           bytes(1, (char)e.dialtype) + bytes(1, (char)e.flags) + field(e.bits, 2) + bytes(5, '\0');
}

// A version 4 record of the given size: count in host order at 196.
bytes v4(const ent &e, int size) {
    bytes r = common(e) + field(e.lastdate, 9) + field(e.lasttime, 9) + bytes(3, '\0');
    int32_t c = (int32_t)e.count;
    r += bytes((const char *)&c, 4);
    r += field(e.conv, 16) + field(e.stopb, 2) + bytes(6, '\0');
    r.resize((size_t)size, '\0');
    return r;
}

std::vector<dialent *> list() {
    std::vector<dialent *> v;
    for (dialent *d = dialents; d != nullptr; d = d->next)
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
        dialdir_forget();
    }
    void TearDown() override { dialdir_forget(); }

    bool exists(const std::string &p) { return access(p.c_str(), F_OK) == 0; }
    int mode(const std::string &p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 ? (int)(st.st_mode & 0777) : -1;
    }
    void expect_one_default_entry() {
        ASSERT_EQ(list().size(), 1u);
        EXPECT_EQ(nrents, 1);
        dialent *d = dialents;
        EXPECT_STREQ(d->name, "");
        EXPECT_STREQ(d->baud, "Curr");
        EXPECT_STREQ(d->parity, "N");
        EXPECT_STREQ(d->bits, "8");
        EXPECT_STREQ(d->stopb, "1");
        EXPECT_EQ(d->term, 1);
        EXPECT_EQ(d->flags, DE_DEL);
    }
};

TEST_F(DialdirFile, MissingEmptyOrHeaderOnlyFileGivesOneDefaultEntryAndWritesNothing) {
    EXPECT_EQ(readdialdir(), 0);
    expect_one_default_entry();
    EXPECT_FALSE(exists(path));
    ASSERT_NE(d_man, nullptr);
    EXPECT_STREQ(d_man->name, "Manually entered number");

    for (const bytes &content : {bytes(), header(6, 215)}) {
        dialdir_forget();
        write_file(path, content);
        EXPECT_EQ(readdialdir(), 0);
        expect_one_default_entry();
        EXPECT_EQ(read_file(path), content);
    }
}

TEST_F(DialdirFile, ReadsOnlyOnce) {
    EXPECT_EQ(readdialdir(), 0);
    write_file(path, header(6, 215) + v6({"Later", "1"}) + "x");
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
        {"length not a multiple", header(6, 215) + v6(a) + v6(a) + "x"},
        {"v6 with a size of 219", header(6, 0xDB) + v6(a) + "1234"},
        {"v6 with an odd size", header(6, 0x00D8) + v6(a) + "1"},
        {"v5 with a size of 215", header(5, 215) + v6(a)},
        {"v4 size too small", header(4, 199) + bytes(199, 'a')},
        {"v4 size too large", header(4, 225) + bytes(225, 'a')},
        {"unknown version", header(7, 215) + v6(a)},
        {"negative version", header(-1, 215) + v6(a)},
        {"short header", header(6, 215).substr(0, 9)},
        {"headerless and short", bytes("\x01\x02\x03", 3)},
        {"headerless, not whole records", bytes(150, 'z')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        dialdir_forget();
        write_file(path, c.content);
        EXPECT_EQ(readdialdir(), -1);
        expect_one_default_entry();
        writedialdir();
        EXPECT_EQ(read_file(path), c.content);
        EXPECT_FALSE(exists(path + ".v0"));
    }
}

TEST_F(DialdirFile, Version6RoundTripsByteForByte) {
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
    bytes ra = v6(a);
    // Bytes after a terminating NUL are kept as they stood.
    ra[10] = '\0';
    ra[11] = 'Q';
    bytes content = header(6, 215) + ra + v6({"Beta", "2"});
    write_file(path, content);
    chmod(path.c_str(), 0640);

    ASSERT_EQ(readdialdir(), 0);
    auto v = list();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(nrents, 2);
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
    EXPECT_FALSE(exists(path + ".v6"));
}

TEST_F(DialdirFile, NewFileIsPrivateAndHoldsTheCurrentForm) {
    ASSERT_EQ(readdialdir(), 0);
    dialent *d = dialents;
    snprintf(d->name, sizeof d->name, "%s", "Tagged");
    d->count = 1;
    d->flags |= DE_TAGGED;
    writedialdir();
    EXPECT_EQ(mode(path), 0600);
    bytes data = read_file(path);
    ASSERT_EQ(data.size(), 14u + 215u);
    EXPECT_EQ(data.substr(0, 14), header(6, 215));
    EXPECT_EQ(data.substr(0, 6), bytes("\xAA\x55\x06\x00\x00\xD7", 6));
    EXPECT_EQ(data.substr(14 + 193, 4), bytes("\0\0\0\1", 4));
    EXPECT_EQ((unsigned char)data[14 + 172], DE_DEL); // the tag is not stored
    EXPECT_TRUE(d->flags & DE_TAGGED);                // but stays in memory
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

    ASSERT_EQ(readdialdir(), 0);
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
    ASSERT_EQ(now.size(), 14u + 2 * 215u);
    EXPECT_EQ(now.substr(0, 14), header(6, 215));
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
        dialdir_forget();
        write_file(path, c.content);
        ASSERT_EQ(readdialdir(), 0);
        ASSERT_EQ(list().size(), 1u);
        dialent *d = dialents;
        EXPECT_STREQ(d->name, "Name");
        EXPECT_STREQ(d->number, "555");
        EXPECT_STREQ(d->lastdate, c.lastdate);
        EXPECT_STREQ(d->convfile, c.conv);
        EXPECT_STREQ(d->stopb, c.stopb);
        EXPECT_EQ(d->count, c.count);
        // Each older file was upgraded.
        EXPECT_EQ(read_file(path).substr(0, 14), header(6, 215));
        unlink((path + ".v" + std::string(c.what).substr(1, 1)).c_str());
    }

    // Version 2 kept line wrap in another bit; MINIX became VT102.
    dialdir_forget();
    write_file(path, header(2, 0) + v3(wrap) + v3(minix));
    ASSERT_EQ(readdialdir(), 0);
    auto v = list();
    ASSERT_EQ(v.size(), 2u);
    EXPECT_TRUE(v[0]->flags & DE_WRAP);
    EXPECT_EQ(v[1]->term, 1);
}

// Whatever a record holds, its strings end inside their fields and its
// indexes stay in range.
TEST_F(DialdirFile, GarbageRecordsAreTerminatedAndRangeChecked) {
    bytes r(215, '\xff');
    write_file(path, header(6, 215) + r);
    ASSERT_EQ(readdialdir(), 0);
    dialent *d = dialents;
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

    dialdir_forget();
    write_file(path, bytes(148, '\xff')); // headerless: version 0
    ASSERT_EQ(readdialdir(), 0);
    d = dialents;
    EXPECT_EQ(strlen(d->name), 31u);
    EXPECT_EQ(strlen(d->number), 16u);
    EXPECT_EQ(strlen(d->script), 16u);
}

TEST_F(DialdirFile, UnwritableDirectoryStopsFurtherSaves) {
    ASSERT_EQ(readdialdir(), 0);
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
