// Start-up loading of the settings, the conversion table files and the
// line-speed check.
#include "base/base.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "session/session.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Constructed during static initialization, so before main runs a test. SetUp copies its contents
// back over the live settings, which undoes what an earlier test or loop round loaded.
const Snapshot defaults;

std::vector<unsigned> pauses; // pauses of the start-up messages
std::vector<unsigned> errors; // pauses of werror: one per error box
// Stands in for the wait through conf.rwconf_sleep, so a test sees how many pauses were asked for,
// and how long, without spending the time.
void record_pause(unsigned s) {
    pauses.push_back(s);
}
// Returns 0, as sleep() does when the full time has passed.
unsigned record_error(unsigned s) {
    errors.push_back(s);
    return 0;
}

// Byte n holds the value n, so a map filled from this translates nothing and any changed entry
// stands out.
std::string identity() {
    std::string t(256, '\0');
    for (int i = 0; i < 256; i++)
        t[i] = static_cast<char>(i);
    return t;
}

// In-map first, out-map second, the same order as the 512-byte table file. The explicit length of
// 256 is needed because the maps contain zero bytes, which would end a C string early.
std::string tables() {
    return std::string(reinterpret_cast<char *>(conv.vt_inmap), 256) +
           std::string(reinterpret_cast<char *>(conv.vt_outmap), 256);
}

// The count also takes in ".", ".." and the descriptor opendir itself holds. That surplus is the
// same at each call, so only a comparison of two counts means anything, not the number itself.
int open_descriptors() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            n++;
        closedir(d);
    }
    return n;
}

// The settings are globals that outlive a test, while the fixture object and its temporary
// directory are new for each one. SetUp is also called by hand inside loops to start a round from
// the defaults. It resets values and hooks but removes no files and clears no save-refused marks,
// so a round that depends on those needs paths of its own.
class Config : public ::testing::Test {
  protected:
    TempDir home;
    void SetUp() override {
        std::copy(defaults.p.begin(), defaults.p.end(), mpars);
        std::copy(defaults.m.begin(), defaults.m.end(), mmacs);
        std::string id = identity();
        memcpy(conv.vt_inmap, id.data(), 256);
        memcpy(conv.vt_outmap, id.data(), 256);
        pauses.clear();
        errors.clear();
        // Both hooks must be in place before anything is loaded, otherwise a reported error would
        // really wait.
        conf.rwconf_sleep = record_pause;
        werror_pause = record_error;
        snprintf(homedir, sizeof homedir, "%s", home.path.c_str());
        snprintf(conf.parfile, sizeof conf.parfile, "%s", home.file("pelconf.dfl").c_str());
        snprintf(conf.pparfile, sizeof conf.pparfile, "%s", home.file(".pelconf.dfl").c_str());
    }
};

// ---- Line speeds ----

TEST(SpeedValid, OnlyTheOfferedSpeedsAreValid) {
    const long valid[] = {300,     1200,    2400,    4800,    9600,    19200,  38400,   57600,
                          115200,  230400,  460800,  500000,  576000,  921600, 1000000, 1152000,
                          1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    for (long s : valid)
        EXPECT_EQ(speed_valid(s), 1) << s;
    // 115199 and 115201 sit on either side of a valid speed and 4000001 is one past the largest,
    // so neither rounding nor a plain range check would pass. The last value needs a 64-bit long.
    const long invalid[] = {0, -1, -9600, 110, 600, 14400, 115201, 115199, 4000001, 1L << 40};
    for (long s : invalid)
        EXPECT_EQ(speed_valid(s), 0) << s;
}

// ---- Start-up load ----

TEST_F(Config, GlobalThenPersonalThenColoursMacrosAndTable) {
    // The port stands in both files and the speed only in this one. The personal value must win
    // for the port, and the speed must survive the second file.
    write_file(conf.parfile, "pu baudrate 9600\npu port /dev/ttyS0\npu mfcolor green\n");
    write_file(conf.pparfile, "pu port /dev/ttyUSB0\npu sbcolor Cyan\npu tbcolor brown\n"
                         "pu convf tables/upper.tbl\n");
    // The blank before the newline belongs to the macro: the expected value is "hello " with only
    // the newline gone.
    write_file(home.file(".macros"), "pu pmac1 hello \n");
    ASSERT_EQ(mkdir(home.file("tables").c_str(), 0755), 0);
    std::string table = identity() + identity();
    // Index 97 lies in the first 256 bytes, so this changes the in-map alone.
    table['a'] = 'A';
    write_file(home.file("tables/upper.tbl"), table);

    testing::internal::CaptureStderr();
    read_parms();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    EXPECT_STREQ(P_BAUDRATE, "9600");
    EXPECT_EQ(mpars[28].flags, FL_GLOBAL);
    EXPECT_STREQ(P_PORT, "/dev/ttyUSB0");
    // The flags add up: a value set by both files carries both marks, although only the personal
    // text remains.
    EXPECT_EQ(mpars[24].flags, FL_GLOBAL | FL_PERSONAL);
    EXPECT_EQ(display.mfcolor, 2);
    EXPECT_EQ(display.mbcolor, 4);
    EXPECT_EQ(conf.tfcolor, 7);
    // "brown" ends as -1, while "Cyan" gives 6 in spite of its capital letter.
    EXPECT_EQ(conf.tbcolor, -1);
    EXPECT_EQ(conf.sfcolor, 7);
    EXPECT_EQ(conf.sbcolor, 6);
    EXPECT_STREQ(P_MAC(0), "hello ");
    EXPECT_EQ(conv.vt_inmap['a'], 'A');
    EXPECT_EQ(conv.vt_inmap['b'], 'b');
    EXPECT_TRUE(pauses.empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(Config, MissingFilesAreSkippedWithoutAWord) {
    testing::internal::CaptureStderr();
    read_parms();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(pauses.empty());
    EXPECT_STREQ(P_PORT, "/dev/tty8");
    EXPECT_EQ(display.mfcolor, 3);
    EXPECT_EQ(conf.sbcolor, 1);
}

TEST_F(Config, MacrosFileThatCannotBeOpenedIsReportedWithAPauseAndKept) {
    write_file(home.file("plain"), "");
    // Opening this fails with ENOTDIR, not ENOENT, so it does not count as a missing file. Unlike
    // a permission bit, it also fails for root.
    write_file(conf.pparfile, "pu macros plain/macros\n"); // a path through a plain file
    testing::internal::CaptureStderr();
    read_parms();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pelorin: cannot open macro file " + home.file("plain/macros") +
                  ": Not a directory (it is left unchanged)\n");
    EXPECT_EQ(pauses, std::vector<unsigned>{1});
    EXPECT_TRUE(save_refused(home.file("plain/macros").c_str()));
    EXPECT_FALSE(save_refused(conf.pparfile));
}

// Only a file that is not there means "start from the defaults". Any other
// failure to read a configuration or macros file is said (with the file and
// the reason) and marks the file, so that no save of the run replaces what
// it holds with what the run knows.
TEST_F(Config, UnreadableFilesAreSaidAndKeptFromSaving) {
    // The link fails at open with ELOOP. A directory can be opened for reading on Linux and fails
    // only when read, with EISDIR, so the two rows cover different points of failure.
    struct {
        const char *what;
        std::function<std::string(const std::string &)> make; // makes the file, gives the path
        const char *reason;
    } cases[] = {
        {"a link to itself",
         [](const std::string &p) {
             // EXPECT is used because ASSERT returns without a value, which a function returning a
             // string cannot do.
             EXPECT_EQ(symlink(p.c_str(), p.c_str()), 0);
             return p;
         },
         "Too many levels of symbolic links"},
        {"a directory",
         [](const std::string &p) {
             EXPECT_EQ(mkdir(p.c_str(), 0755), 0);
             return p;
         },
         "Is a directory"},
    };
    for (const auto &c : cases) {
        // 0 is the global file, 1 the personal file, 2 the macros file; the other two are simply
        // absent in that round.
        for (int which = 0; which < 3; which++) {
            SCOPED_TRACE(std::string(c.what) + " as file " + std::to_string(which));
            TempDir fresh;
            // Has to come before the three paths are set, since SetUp points them back at the
            // fixture's own directory.
            SetUp();
            snprintf(homedir, sizeof homedir, "%s", fresh.path.c_str());
            snprintf(conf.parfile, sizeof conf.parfile, "%s", fresh.file("pelconf.dfl").c_str());
            snprintf(conf.pparfile, sizeof conf.pparfile, "%s", fresh.file(".pelconf.dfl").c_str());
            std::string path = which == 0 ? conf.parfile : which == 1 ? conf.pparfile : fresh.file(".macros");
            c.make(path);
            testing::internal::CaptureStderr();
            read_parms();
            std::string said = testing::internal::GetCapturedStderr();
            std::string what = which == 2 ? "open macro file " : "read ";
            EXPECT_EQ(said, "pelorin: cannot " + what + path + ": " + c.reason +
                                " (it is left unchanged)\n");
            EXPECT_EQ(pauses, std::vector<unsigned>{1});
            EXPECT_TRUE(save_refused(path.c_str()));
            for (const std::string &other :
                 {std::string(conf.parfile), std::string(conf.pparfile), fresh.file(".macros")})
                if (other != path) {
                    EXPECT_FALSE(save_refused(other.c_str())) << other;
                }
            EXPECT_STREQ(P_PORT, "/dev/tty8");
        }
    }
}

// A macro the file holds that is longer than a macro may be is said at
// start-up, and the other macros are read.
TEST_F(Config, OverlongMacroIsSaidAtStartUp) {
    // One character over the limit and exactly at it: 257 is refused, 256 is kept whole. The bad
    // line spoils neither the line after it nor the right to save the file.
    write_file(home.file(".macros"),
               "pu pmac1 " + std::string(257, 'm') + "\npu pmac2 " + std::string(256, 'n') + "\n");
    testing::internal::CaptureStderr();
    read_parms();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "** Line 1 of " + home.file(".macros") +
                  ": the value of pmac1 is longer than 256 characters; it is not used.\n");
    EXPECT_EQ(pauses, std::vector<unsigned>{1});
    EXPECT_STREQ(P_MAC(0), "");
    EXPECT_EQ(std::string(P_MAC(1)), std::string(256, 'n'));
    EXPECT_FALSE(save_refused(home.file(".macros").c_str()));
}

TEST_F(Config, AbsoluteMacrosNameIsUsedAsItStands) {
    // If the home directory were put in front of this path, the file would be missing, and missing
    // files are skipped silently; only the macro's value can show the difference.
    std::string path = home.file("elsewhere");
    write_file(path, "pu pmac2 two\n");
    write_file(conf.pparfile, "pu macros " + path + "\n");
    read_parms();
    EXPECT_STREQ(P_MAC(1), "two");
}

TEST_F(Config, MissingConversionTableGivesTheErrorPause) {
    // A table is asked for by name, so its absence is reported, unlike that of the configuration
    // files. The maps stay as they were.
    write_file(conf.pparfile, "pu convf nothere.tbl\n");
    read_parms();
    EXPECT_EQ(errors, std::vector<unsigned>{2});
    EXPECT_EQ(tables(), identity() + identity());
}

TEST_F(Config, LegacyProtocolAndLockValuesAreRepaired) {
    // In the first two rows the name moves from the fourth place to the sixth, the third and
    // fourth characters become N and Y, and the fifth is what stood there before: the m of zmodem,
    // the e of kermit. Rows with Y or N already in the fourth and fifth places stay as they are.
    struct {
        const char *stored;
        const char *loaded;
    } pnames[] = {
        {"YUNzmodem", "YUNYmzmodem"},
        {"NDYkermit", "NDNYekermit"},
        {"YUNYYzmodem", "YUNYYzmodem"}, // current form
        {"YUNNNfoo", "YUNNNfoo"},
        {"YUNab", "YUNab"}, // too short to be an entry
        {"", ""},
    };
    for (const auto &c : pnames) {
        SCOPED_TRACE(c.stored);
        SetUp();
        write_file(conf.pparfile, std::string("pu pname3 ") + c.stored + "\n");
        read_parms();
        EXPECT_STREQ(P_PNAME3, c.loaded);
    }

    // A long old-form entry keeps 63 characters of what is moved.
    SetUp();
    write_file(conf.pparfile, "pu pname12 YUN" + std::string(100, 'x') + "\n");
    read_parms();
    // 5 + 63 = 68 characters in all; the x after "YUNY" is the old fifth character, not one of the
    // 63 moved.
    EXPECT_EQ(std::string(P_PNAME12), "YUNYx" + std::string(63, 'x'));

    // A last path component that begins with LCK is dropped together with its slash, so "/LCK.."
    // leaves an empty string. LCK in an earlier component does not count.
    struct {
        const char *stored;
        const char *loaded;
    } locks[] = {
        {"/var/lock/LCK..", "/var/lock"},
        {"/var/lock", "/var/lock"},
        {"/var/LCK/locks", "/var/LCK/locks"},
        {"/run/lock/LCKfoo", "/run/lock"},
        {"/LCK..", ""},
    };
    for (const auto &c : locks) {
        SCOPED_TRACE(c.stored);
        SetUp();
        write_file(conf.pparfile, std::string("pu lock ") + c.stored + "\n");
        read_parms();
        EXPECT_STREQ(P_LOCK, c.loaded);
    }
}

// ---- Conversion tables ----

TEST_F(Config, TableRoundTripKeepsAll512Bytes) {
    std::string table;
    for (int i = 0; i < 512; i++)
        table.push_back(static_cast<char>((i * 7 + 3) & 0xff));
    // The formula repeats after 256 steps, so both halves would be equal and a swap of the maps
    // would go unnoticed. Entry 97 was 170 in both; now it is 65 in the in-map only.
    table[97] = 65;
    write_file(home.file("in.tbl"), table);

    EXPECT_EQ(loadconv("in.tbl"), 0); // relative to the home directory
    EXPECT_EQ(conv.vt_inmap[97], 65);
    EXPECT_EQ(tables(), table);

    EXPECT_EQ(saveconv(home.file("out.tbl").c_str()), 0);
    EXPECT_EQ(read_file(home.file("out.tbl")), table);
    EXPECT_TRUE(errors.empty());
}

TEST_F(Config, ShortTableFileReportsAndKeepsWhatWasRead) {
    // The sizes fall around the border between the maps: 256 fills the in-map and leaves the
    // out-map alone, 300 also changes the first 44 entries of the out-map, and 0 changes nothing.
    struct {
        size_t size;
    } cases[] = {{0}, {100}, {256}, {300}, {511}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        SetUp();
        std::string data(c.size, '\x55');
        write_file(home.file("short.tbl"), data);
        int fds = open_descriptors();
        EXPECT_EQ(loadconv(home.file("short.tbl").c_str()), 1);
        EXPECT_EQ(open_descriptors(), fds); // the file was closed
        EXPECT_EQ(errors, std::vector<unsigned>{2});
        std::string expect = identity() + identity();
        // What arrived before the end of the file stays in the maps; the rest keeps the identity
        // values.
        expect.replace(0, c.size, data);
        EXPECT_EQ(tables(), expect);
    }
}

TEST_F(Config, MissingTableFileReportsAndChangesNothing) {
    // With no file to read, not even a part of the maps is replaced, in contrast to a short file.
    EXPECT_EQ(loadconv("absent.tbl"), 1);
    EXPECT_EQ(errors, std::vector<unsigned>{2});
    EXPECT_EQ(tables(), identity() + identity());
}

TEST_F(Config, SavingATableReplacesTheOldFileOrReportsAFailure) {
    std::string path = home.file("t.tbl");
    write_file(path, std::string(512, 'o'));
    // The old file gets a mode that a newly created one would not usually have, so the check after
    // the save shows that the mode is carried over.
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    conv.vt_outmap[13] = 10;
    EXPECT_EQ(saveconv(path.c_str()), 0);
    std::string saved = read_file(path);
    ASSERT_EQ(saved.size(), 512u);
    // The out-map starts at byte 256 of the file, so its entry 13 is byte 269.
    EXPECT_EQ(saved[256 + 13], 10);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    EXPECT_EQ(saveconv(home.file("no/dir/t.tbl").c_str()), 1);
    // Exactly one entry: the failed save reported itself, and the successful one before it
    // reported nothing.
    EXPECT_EQ(errors, std::vector<unsigned>{2});
}

} // namespace
