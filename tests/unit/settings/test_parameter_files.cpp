// The parameter and macro tables and their files: reading, writing, flags,
// colour names and the replace-as-a-whole save.
#include "settings/settings.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The built-in tables, taken before any test changes them.
const Snapshot defaults;

std::vector<unsigned> pauses;
void record_pause(unsigned s) {
    pauses.push_back(s);
}

class Rwconf : public ::testing::Test {
  protected:
    TempDir dir;
    void SetUp() override {
        std::copy(defaults.p.begin(), defaults.p.end(), mpars);
        std::copy(defaults.m.begin(), defaults.m.end(), mmacs);
        pauses.clear();
        conf.rwconf_sleep = record_pause;
        forget_unsaved_files();
    }

    // Reads `content` as a configuration file of the given kind, named
    // `name` in messages when it is given; returns what went to standard
    // error.
    std::string readconf(const std::string &content, config_type type = CONFIG_PERSONAL,
                         const char *name = nullptr) {
        std::string path = dir.file("conf");
        write_file(path, content);
        FILE *fp = fopen(path.c_str(), "r");
        EXPECT_NE(fp, nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(readpars(fp, type, name), 0);
        std::string err = testing::internal::GetCapturedStderr();
        fclose(fp);
        return err;
    }

    // Reads `content` as a macros file; returns what the reader said.
    std::string readmacros(const std::string &content, const char *name = nullptr) {
        std::string path = dir.file("macros");
        write_file(path, content);
        FILE *fp = fopen(path.c_str(), "r");
        EXPECT_NE(fp, nullptr);
        if (!fp) return "<not opened>";
        std::string said;
        EXPECT_EQ(readmacs(fp, 0, name, &said), 0);
        fclose(fp);
        return said;
    }

    // What a macros save writes, through a real file.
    std::string saved_macros() {
        std::string path = dir.file("saved-macros");
        EXPECT_EQ(save_macros_file(path.c_str()), 0);
        return read_file(path);
    }

    // What the save writes, through a real file.
    std::string saved_config(int all) {
        std::string path = dir.file("saved");
        EXPECT_EQ(save_config_file(path.c_str(), all), 0);
        return read_file(path);
    }
};

const char *const user_header =
    "# Machine-generated file - use setup menu in pelorin to change parameters.\n";
const char *const setup_header =
    "# Machine-generated file - use \"pelorin -s\" to change parameters.\n";

// ---- The table ----

TEST_F(Rwconf, EveryAccessorNamesTheRowOfItsKey) {
    struct {
        const char *value;
        const char *key;
    } rows[] = {
        {P_PNAME1, "pname1"},
        {P_PNAME10, "pname10"},
        {P_PNAME12, "pname12"},
        {P_PPROG1, "pprog1"},
        {P_PPROG12, "pprog12"},
        {P_PORT, "port"},
        {P_CALLIN, "callin"},
        {P_CALLOUT, "callout"},
        {P_LOCK, "lock"},
        {P_BAUDRATE, "baudrate"},
        {P_BITS, "bits"},
        {P_PARITY, "parity"},
        {P_STOPBITS, "stopbits"},
        {P_KERMIT, "kermit"},
        {P_KERMALLOW, "kermallow"},
        {P_KERMREAL, "kermreal"},
        {P_COLUSAGE, "colusage"},
        {P_SCRIPTPROG, "scriptprog"},
        {P_MINIT, "minit"},
        {P_MRESET, "mreset"},
        {P_MDIALPRE, "mdialpre"},
        {P_MDIALSUF, "mdialsuf"},
        {P_MDIALPRE2, "mdialpre2"},
        {P_MDIALSUF2, "mdialsuf2"},
        {P_MDIALPRE3, "mdialpre3"},
        {P_MDIALSUF3, "mdialsuf3"},
        {P_MCONNECT, "mconnect"},
        {P_MNOCON1, "mnocon1"},
        {P_MNOCON2, "mnocon2"},
        {P_MNOCON3, "mnocon3"},
        {P_MNOCON4, "mnocon4"},
        {P_MHANGUP, "mhangup"},
        {P_MDIALCAN, "mdialcan"},
        {P_MDIALTIME, "mdialtime"},
        {P_MRDELAY, "mrdelay"},
        {P_MRETRIES, "mretries"},
        {P_MDROPDTR, "mdropdtr"},
        {P_MAUTOBAUD, "mautobaud"},
        {P_SHOWSPEED, "showspeed"},
        {P_UPDIR, "updir"},
        {P_DOWNDIR, "downdir"},
        {P_SCRIPTDIR, "scriptdir"},
        {P_ESCAPE_KEY, "escape-key"},
        {P_BACKSPACE, "backspace"},
        {P_STATUSLINE, "statusline"},
        {P_HASDCD, "hasdcd"},
        {P_RTSCTS, "rtscts"},
        {P_XONXOFF, "xonxoff"},
        {P_ZAUTO, "zauto"},
        {P_MFCOLOR, "mfcolor"},
        {P_MBCOLOR, "mbcolor"},
        {P_TFCOLOR, "tfcolor"},
        {P_TBCOLOR, "tbcolor"},
        {P_SFCOLOR, "sfcolor"},
        {P_SBCOLOR, "sbcolor"},
        {P_MACROS, "macros"},
        {P_CHANGED, "changed"},
        {P_MACENAB, "macenab"},
        {P_SOUND, "sound"},
        {P_HISTLINES, "histlines"},
        {P_CONVF, "convf"},
        {P_CONVCAP, "convcap"},
        {P_FSELW, "fselw"},
        {P_ASKDNDIR, "askdndir"},
        {P_LOGFNAME, "logfname"},
        {P_LOGCONN, "logconn"},
        {P_LOGXFER, "logxfer"},
        {P_MULTILINE, "multiline"},
        {P_LOCALECHO, "localecho"},
        {P_ADDLINEFEED, "addlinefeed"},
        {P_LINEWRAP, "linewrap"},
        {P_DISPLAYHEX, "displayhex"},
        {P_ADDCARRETURN, "addcarreturn"},
        {P_ANSWERBACK, "answerback"},
        {P_PNAME(8), "pname9"},
        {P_PPROG(8), "pprog9"},
    };
    for (const auto &r : rows) {
        const pars *row = reinterpret_cast<const pars *>(r.value);
        ASSERT_GE(row, mpars);
        ASSERT_LT(row, mpars + PARS_COUNT);
        EXPECT_STREQ(row->desc, r.key);
    }
    EXPECT_EQ(mpars[PARS_COUNT].desc, nullptr);
    EXPECT_EQ(mmacs[MACS_COUNT].desc, nullptr);
    EXPECT_STREQ(reinterpret_cast<const macs *>(P_MAC(0))->desc, "pmac1");
    EXPECT_STREQ(reinterpret_cast<const macs *>(P_MAC(9))->desc, "pmac10");
    for (int i = 0; i < PARS_COUNT; i++)
        EXPECT_EQ(mpars[i].flags, 0) << mpars[i].desc;
}

TEST_F(Rwconf, MarkChangedFindsParameterAndMacroRows) {
    EXPECT_EQ(mark_changed(P_BAUDRATE), 0);
    EXPECT_EQ(mpars[28].flags, FL_CHANGED);
    EXPECT_EQ(mark_changed(P_MAC(3)), 0);
    EXPECT_EQ(mmacs[3].flags, FL_CHANGED);
    char other[128] = "";
    EXPECT_EQ(mark_changed(other), -1);
    EXPECT_EQ(mark_changed(P_BAUDRATE + 1), -1);
}

// ---- Reading configuration files ----

TEST_F(Rwconf, LineFormsThatSetOrMissAKey) {
    struct {
        const char *line;
        const char *port; // expected value; nullptr: unparsable, default kept
    } cases[] = {
        {"port /dev/ttyS1\n", "/dev/ttyS1"},
        {"pu port /dev/ttyS1\n", "/dev/ttyS1"},
        {"pr port /dev/ttyS1\n", "/dev/ttyS1"},
        {"pu\tport\t/dev/ttyS1\n", "/dev/ttyS1"},
        {" \t pu port \t  /dev/ttyS1 \t \r\n", "/dev/ttyS1"},
        {"\f\vport /dev/ttyS1", "/dev/ttyS1"}, // no final line feed
        {"pu port a  b\tc  \n", "a  b\tc"},
        {"pu port\n", ""},
        {"pu port", ""},
        {"pu port   \t\n", ""},
        {"pu  port /dev/ttyS1\n", nullptr}, // only one separator is dropped
        {"pu portx 1\n", nullptr},
        {"pu Port 1\n", nullptr},
        {"pux port 1\n", nullptr},
        {"pu\n", nullptr},
        {"xyz\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        SetUp();
        std::string err = readconf(c.line);
        if (c.port) {
            EXPECT_STREQ(P_PORT, c.port);
            EXPECT_EQ(err, "");
            EXPECT_TRUE(pauses.empty());
        } else {
            EXPECT_STREQ(P_PORT, "/dev/tty8");
            EXPECT_EQ(err, "** Line 1 of the personal config file is unparsable.\n");
            EXPECT_EQ(pauses, std::vector<unsigned>{3});
        }
    }
}

TEST_F(Rwconf, KeyMustEndAtWhiteSpaceSoLongerKeysAreNotTakenForShorterOnes) {
    readconf("pu pname10 NDNYYfoo\npu mdialpre2 ATX3\npu pname1 YUNYYbar\n");
    EXPECT_STREQ(P_PNAME10, "NDNYYfoo");
    EXPECT_STREQ(P_PNAME1, "YUNYYbar");
    EXPECT_STREQ(P_MDIALPRE2, "ATX3");
    EXPECT_STREQ(P_MDIALPRE, "ATDT");
    EXPECT_EQ(mpars[41].flags, FL_PERSONAL);
    EXPECT_EQ(mpars[39].flags, 0);
}

TEST_F(Rwconf, UnparsableLinesAreNumberedWithCommentsAndBlanksAndPauseOnce) {
    std::string err = readconf("# comment\n\n   \n  # indented\npu bits 7\n\t\nnonsense here\n"
                               "pu parity E\nbad again\n",
                               CONFIG_PERSONAL);
    EXPECT_EQ(err, "** Line 7 of the personal config file is unparsable.\n"
                   "** Line 9 of the personal config file is unparsable.\n");
    EXPECT_EQ(pauses, std::vector<unsigned>{3});
    EXPECT_STREQ(P_BITS, "7");
    EXPECT_STREQ(P_PARITY, "E");

    SetUp();
    err = readconf("pu bogus 1\n", CONFIG_GLOBAL);
    EXPECT_EQ(err, "** Line 1 of the global config file is unparsable.\n");
}

TEST_F(Rwconf, CommentedOutSettingsAreIgnored) {
    std::string err = readconf("#pu port /dev/x\n   # port /dev/y\n");
    EXPECT_EQ(err, "");
    EXPECT_STREQ(P_PORT, "/dev/tty8");
    EXPECT_TRUE(pauses.empty());
}

// A value that does not fit its row is not used: cut, it would be another
// value (a "callin" command cut short is another command). The file's text
// is kept for the save, so saving never cuts it either.
TEST_F(Rwconf, OverlongValueIsRefusedWithFileLineAndKeyAndSavedBackWhole) {
    const std::string v127(127, 'v'), v128(128, 'w');
    const std::string callin = "/usr/local/bin/announce --to everybody " + std::string(169, 'x');
    ASSERT_EQ(callin.size(), 208u);
    std::string err = readconf("# settings\npu answerback " + v127 + "\npu callin " + callin +
                                   "  \npu bits 7\n" + "pu callout " + v128 + "\n",
                               CONFIG_PERSONAL, "/home/u/.pelconf.dfl");
    EXPECT_EQ(err, "** Line 3 of /home/u/.pelconf.dfl: the value of callin is longer than 127 "
                   "characters; it is not used.\n"
                   "** Line 5 of /home/u/.pelconf.dfl: the value of callout is longer than 127 "
                   "characters; it is not used.\n");
    EXPECT_EQ(pauses, std::vector<unsigned>{3});
    EXPECT_EQ(std::string(P_ANSWERBACK), v127); // the longest value that fits is used
    EXPECT_STREQ(P_CALLIN, "");                 // the built-in value stays in use
    EXPECT_STREQ(P_CALLOUT, "");
    EXPECT_STREQ(P_BITS, "7");
    EXPECT_EQ(saved_config(0), user_header + std::string("pu callin           ") + callin + "\n" +
                                   "pu callout          " + v128 + "\n" +
                                   "pu bits             7\n" + "pu answerback       " + v127 +
                                   "\n");

    // Edited in a setup screen, the row saves what it holds from then on.
    snprintf(P_CALLIN, sizeof mpars[0].value, "%s", "/bin/true");
    mark_changed(P_CALLIN);
    EXPECT_NE(saved_config(0).find("pu callin           /bin/true\n"), std::string::npos);

    // Without a name the message names the kind of file.
    SetUp();
    err = readconf("pu callin " + callin + "\n", CONFIG_GLOBAL);
    EXPECT_EQ(err, "** Line 1 of the global config file: the value of callin is longer than 127 "
                   "characters; it is not used.\n");
    // A later file that gives the row a value of its own replaces the text
    // kept from the earlier one.
    readconf("pu callin /bin/date\n", CONFIG_PERSONAL);
    EXPECT_STREQ(P_CALLIN, "/bin/date");
    EXPECT_EQ(saved_config(0), user_header + std::string("pu callin           /bin/date\n"));
}

// Every value is checked against its setting where it is read; one that is
// no value of it is said with file, line, key and the value used instead,
// and a save writes the file's text back as it was.
TEST_F(Rwconf, ValuesThatAreNoValuesOfTheirSettingAreSaidAndNotUsed) {
    const std::string file = "pu baudrate 12x45\n"
                             "pu bits 9\n"
                             "pu parity e\n"
                             "pu rtscts maybe\n"
                             "pu stopbits 2\n"
                             "pu histlines 5001\n"
                             "pu mdialtime -3\n"
                             "pu showspeed x\n"
                             "pu xonxoff on\n";
    std::string err = readconf(file, CONFIG_PERSONAL, "/home/u/.pelconf.dfl");
    const char *const said[] = {
        "** Line 1 of /home/u/.pelconf.dfl: \"12x45\" is not a value of baudrate (it takes a "
        "speed from 1 to 4000000 bit/s); 115200 is used.\n",
        "** Line 2 of /home/u/.pelconf.dfl: \"9\" is not a value of bits (it takes a number from "
        "5 to 8); 8 is used.\n",
        "** Line 3 of /home/u/.pelconf.dfl: \"e\" is not a value of parity (it takes one of N E O "
        "M S); N is used.\n",
        "** Line 4 of /home/u/.pelconf.dfl: \"maybe\" is not a value of rtscts (it takes yes or "
        "no); Yes is used.\n",
        "** Line 6 of /home/u/.pelconf.dfl: \"5001\" is not a value of histlines (it takes a "
        "number from 0 to 5000); 2000 is used.\n",
        "** Line 7 of /home/u/.pelconf.dfl: \"-3\" is not a value of mdialtime (it takes a number "
        "from 0 to 999); 45 is used.\n",
        "** Line 8 of /home/u/.pelconf.dfl: \"x\" is not a value of showspeed (it takes one of d "
        "l); d is used.\n",
    };
    std::string want;
    for (const char *line : said)
        want += line;
    EXPECT_EQ(err, want);
    EXPECT_EQ(pauses, std::vector<unsigned>{3});
    EXPECT_EQ(settings.speed(), 115200);
    EXPECT_EQ(settings.bits(), 8);
    EXPECT_EQ(settings.parity(), 'N');
    EXPECT_TRUE(settings.rtscts());
    EXPECT_EQ(settings.stopbits(), 2);
    EXPECT_TRUE(settings.xonxoff());
    EXPECT_EQ(settings.number(PAR_HISTLINES), 2000);
    // The file comes back byte for byte, in table order.
    EXPECT_EQ(saved_config(0), user_header + std::string("pu baudrate         12x45\n"
                                                         "pu bits             9\n"
                                                         "pu parity           e\n"
                                                         "pu stopbits         2\n"
                                                         "pu mdialtime        -3\n"
                                                         "pu showspeed        x\n"
                                                         "pu rtscts           maybe\n"
                                                         "pu xonxoff          on\n"
                                                         "pu histlines        5001\n"));
    // What the global file gave is the value used instead of a bad personal one.
    SetUp();
    readconf("pu baudrate 9600\n", CONFIG_GLOBAL);
    err = readconf("pu baudrate 0\n");
    EXPECT_NE(err.find("\"0\" is not a value of baudrate"), std::string::npos) << err;
    EXPECT_NE(err.find("; 9600 is used."), std::string::npos) << err;
    EXPECT_EQ(settings.speed(), 9600);
}

TEST_F(Rwconf, YesAndNoWordsInAnyCaseAndTheSpeedAsWritten) {
    struct Case {
        const char *text;
        int want; // 1 yes, 0 no, -1 no yes/no word
    } cases[] = {
        {"yes", 1},   {"Yes", 1}, {"YES", 1},   {"on", 1}, {"ON", 1},  {"true", 1}, {"True", 1},
        {"no", 0},    {"No", 0},  {"No ", 0},   {"NO", 0}, {"off", 0}, {"Off", 0},  {"false", 0},
        {"FALSE", 0}, {"Y", -1},  {"yess", -1}, {"", -1},  {"n", -1},  {"1", -1},   {"yes no", -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(yesno_word(c.text), c.want) << '"' << c.text << '"';
        EXPECT_EQ(is_yes(c.text), c.want == 1) << '"' << c.text << '"';
    }
    // Read from a file, "yes" turns hardware flow control and local echo on
    // alike.
    std::string err = readconf("pu rtscts no\npu rtscts yes\npu localecho YES\npu xonxoff Off\n");
    EXPECT_EQ(err, "");
    EXPECT_TRUE(settings.rtscts());
    EXPECT_TRUE(settings.yes(PAR_LOCALECHO));
    EXPECT_FALSE(settings.xonxoff());
    // Any speed in range is taken as it is written, not rounded to a table
    // speed.
    for (const char *speed : {"74880", "250000", "115299", "1", "4000000"}) {
        EXPECT_EQ(readconf(std::string("pu baudrate ") + speed + "\n"), "") << speed;
        EXPECT_EQ(settings.speed(), strtol(speed, nullptr, 10));
    }
    for (const char *speed : {"4000001", "0", "-9600", "9600 8N1", "99999999999999999999"})
        EXPECT_NE(par_value_problem(PAR_BAUDRATE, speed), "") << speed;
    // The drop time takes seconds, or the older yes/no.
    for (const char *v : {"0", "99", "Yes", "No"})
        EXPECT_EQ(par_value_problem(PAR_MDROPDTR, v), "") << v;
    EXPECT_NE(par_value_problem(PAR_MDROPDTR, "100"), "");
}

// The protocol slots as the transfers use them: the five flag letters and
// the name of the stored form.
TEST_F(Rwconf, ProtocolSlotsReadTheirFlagLetters) {
    struct Case {
        int slot;
        bool used, names;
        char dir;
        bool full, redirected, multiple;
        const char *name;
    } cases[] = {
        {0, true, true, 'U', false, true, true, "zmodem"},
        {2, true, true, 'U', false, true, false, "xmodem"},
        {3, true, false, 'D', false, true, true, "zmodem"},
        {6, true, true, 'U', true, false, false, "kermit"},
        {8, true, true, 'U', false, true, false, "ascii"},
        {9, false, false, 'U', false, false, false, ""},
        {12, false, false, 'U', false, false, false, ""},
        {-1, false, false, 'U', false, false, false, ""},
    };
    for (const auto &c : cases) {
        const protocol_slot p = settings.protocol(c.slot);
        EXPECT_EQ(p.used, c.used) << c.slot;
        EXPECT_EQ(p.gets_names, c.names) << c.slot;
        EXPECT_EQ(p.direction, c.dir) << c.slot;
        EXPECT_EQ(p.full_screen, c.full) << c.slot;
        EXPECT_EQ(p.redirected, c.redirected) << c.slot;
        EXPECT_EQ(p.multiple, c.multiple) << c.slot;
        EXPECT_STREQ(p.name, c.name) << c.slot;
    }
    EXPECT_STREQ(settings.protocol(0).program, P_PPROG(0));
}

// The built-in values are values of their settings.
TEST_F(Rwconf, EveryBuiltInValueIsAValueOfItsSetting) {
    for (int i = 0; i < PARS_COUNT; i++)
        EXPECT_EQ(par_value_problem(i, par_defs[i].dflt), "") << par_defs[i].key;
}

TEST_F(Rwconf, HostileContentIsReadSafely) {
    // A NUL byte ends the usable text of its line; the next line still counts.
    const char nul_line[] = "pu port abc\0def\npu bits 7\n";
    readconf(std::string(nul_line, sizeof nul_line - 1));
    EXPECT_STREQ(P_PORT, "abc");
    EXPECT_STREQ(P_BITS, "7");

    // A one-megabyte line is read whole, so the next line is a line of its own.
    SetUp();
    std::string err = readconf("pu callin " + std::string(1 << 20, 'x') + "\npu bits 6\n");
    EXPECT_STREQ(P_CALLIN, "");
    EXPECT_STREQ(P_BITS, "6");
    EXPECT_EQ(err, "** Line 1 of the personal config file: the value of callin is longer than 127 "
                   "characters; it is not used.\n");

    // Binary junk: every byte value, in long and short runs, no line feeds
    // to speak of. Nothing may break; the known rows keep their text in bounds.
    SetUp();
    std::string junk;
    unsigned x = 12345;
    for (int i = 0; i < 200000; i++) {
        x = x * 1103515245 + 12345;
        junk.push_back(static_cast<char>(x >> 16));
    }
    readconf(junk);
    for (int i = 0; i < PARS_COUNT; i++)
        EXPECT_LT(strlen(mpars[i].value), sizeof mpars[i].value);
}

// ---- Flag rules ----

TEST_F(Rwconf, FlagsFollowWhereADifferentValueCameFrom) {
    readconf("pu baudrate 9600\n", CONFIG_GLOBAL);
    EXPECT_EQ(mpars[28].flags, FL_GLOBAL);

    // The personal file repeating the global value clears the row's flags,
    // so neither kind of save writes it.
    readconf("pu baudrate 9600\n", CONFIG_PERSONAL);
    EXPECT_STREQ(P_BAUDRATE, "9600");
    EXPECT_EQ(mpars[28].flags, 0);
    EXPECT_EQ(saved_config(0), user_header);
    EXPECT_EQ(saved_config(1), setup_header);

    // A different personal value marks it personal, keeping the global bit.
    SetUp();
    readconf("pu baudrate 9600\n", CONFIG_GLOBAL);
    readconf("pu baudrate 19200\n", CONFIG_PERSONAL);
    EXPECT_EQ(mpars[28].flags, FL_GLOBAL | FL_PERSONAL);
}

TEST_F(Rwconf, RepeatedLineOrDefaultValueLeavesRowUnmarked) {
    readconf("pu baudrate 9600\npu baudrate 9600\n");
    EXPECT_STREQ(P_BAUDRATE, "9600");
    EXPECT_EQ(mpars[28].flags, 0);

    SetUp();
    mpars[65].flags = FL_CHANGED; // edited in a menu, then a file gives the same text
    readconf("pu bits 8\npu rtscts Yes\n");
    EXPECT_EQ(mpars[29].flags, 0);
    EXPECT_EQ(mpars[65].flags, 0);
    EXPECT_EQ(saved_config(0), user_header);
}

TEST_F(Rwconf, OnlyTheGlobalFileResetsTheScriptProgram) {
    snprintf(P_SCRIPTPROG, sizeof mpars[0].value, "%s", "other");
    readconf("", CONFIG_PERSONAL);
    EXPECT_STREQ(P_SCRIPTPROG, "other");
    readconf("pu bits 7\n", CONFIG_GLOBAL);
    EXPECT_STREQ(P_SCRIPTPROG, PELORIN_BINDIR "/talvo");
    readconf("pu scriptprog mine\n", CONFIG_GLOBAL);
    EXPECT_STREQ(P_SCRIPTPROG, "mine");
}

// The macro-change marker belongs to the run: a file that holds it from
// before neither sets it nor marks it, and no save writes it.
TEST_F(Rwconf, MacroChangeMarkerIsNeitherReadNorSaved) {
    for (const char *line : {"pu changed CHANGED\n", "changed SAVED\n", "pr changed\n"}) {
        SCOPED_TRACE(line);
        SetUp();
        EXPECT_EQ(readconf(line), "");
        EXPECT_STREQ(P_CHANGED, "");
        EXPECT_EQ(mpars[PAR_CHANGED].flags, 0);
        EXPECT_TRUE(pauses.empty());
    }
    snprintf(P_CHANGED, sizeof mpars[0].value, "%s", "CHANGED");
    mark_changed(P_CHANGED);
    EXPECT_EQ(saved_config(0), user_header);
    EXPECT_EQ(saved_config(1), setup_header);
}

// What the command line sets for one run is used, but a save writes what the
// files gave the row (or nothing, when they gave it nothing), until the row
// is edited in a setup screen.
TEST_F(Rwconf, ValueSetForThisRunIsNotSaved) {
    readconf("pu port /dev/ttyS9\n", CONFIG_GLOBAL);
    readconf("pu bits 7\n");
    set_for_this_run(PAR_PORT, "unix#/tmp/x.sock");
    set_for_this_run(PAR_BAUDRATE, "9600");
    set_for_this_run(PAR_PORT, "/dev/ttyUSB0"); // a second override keeps the file's value
    EXPECT_STREQ(P_PORT, "/dev/ttyUSB0");
    EXPECT_STREQ(P_BAUDRATE, "9600");
    const std::string rows = "pu port             /dev/ttyS9\n"
                             "pu bits             7\n";
    EXPECT_EQ(saved_config(0), user_header + rows);
    EXPECT_EQ(saved_config(1), setup_header + rows);

    // Edited in a setup screen, even to the same text: saved from then on.
    mark_changed(P_BAUDRATE);
    mark_changed(P_PORT);
    EXPECT_EQ(saved_config(0), user_header + std::string("pu port             /dev/ttyUSB0\n"
                                                         "pu baudrate         9600\n"
                                                         "pu bits             7\n"));

    // A value the file had that was too long for the row is still saved whole.
    SetUp();
    const std::string long_port(130, 'p');
    readconf("pu port " + long_port + "\n");
    set_for_this_run(PAR_PORT, "/dev/ttyS1");
    EXPECT_EQ(saved_config(0), user_header + ("pu port             " + long_port + "\n"));
}

// ---- Writing configuration files ----

TEST_F(Rwconf, WriteParsGivesHeaderAndMarkedRowsInTableOrder) {
    snprintf(P_RTSCTS, sizeof mpars[0].value, "%s", "No ");
    mpars[65].flags = FL_CHANGED;
    snprintf(P_BAUDRATE, sizeof mpars[0].value, "%s", "9600");
    mpars[28].flags = FL_PERSONAL;
    mpars[24].flags = FL_GLOBAL; // port at its default, but set by the global file
    snprintf(P_ADDCARRETURN, sizeof mpars[0].value, "%s", "Yes");
    mpars[91].flags = FL_CHANGED;
    snprintf(P_CALLIN, sizeof mpars[0].value, "%s", "changed but not marked");

    const std::string rows = "pu port             /dev/tty8\n"
                             "pu baudrate         9600\n"
                             "pu rtscts           No \n"
                             "pu addcarreturn     Yes\n";
    EXPECT_EQ(saved_config(0), user_header + rows);
    EXPECT_EQ(saved_config(1), setup_header + rows);
}

// Every key and its built-in value, in table order, as a save writes them:
// the vocabulary that configuration files in the field are written in (new
// settings may follow it, never come between). The companion programs'
// command lines are checked for their keys only ("*").
TEST_F(Rwconf, EveryRowAtItsBuiltInValueIsSavedInTableOrder) {
    for (int i = 0; i < PARS_COUNT; i++)
        mpars[i].flags = FL_CHANGED;
    const char *const want[] = {
        "pu pname1           YUNYYzmodem",
        "pu pname2           YUNYYymodem",
        "pu pname3           YUNYNxmodem",
        "pu pname4           NDNYYzmodem",
        "pu pname5           NDNYYymodem",
        "pu pname6           YDNYNxmodem",
        "pu pname7           YUYNNkermit",
        "pu pname8           NDYNNkermit",
        "pu pname9           YUNYNascii",
        "pu pname10          ",
        "pu pname11          ",
        "pu pname12          ",
        "pu pprog1           /usr/bin/sz -vv -b",
        "pu pprog2           /usr/bin/sb -vv",
        "pu pprog3           /usr/bin/sx -vv",
        "pu pprog4           /usr/bin/rz -vv -b -E",
        "pu pprog5           /usr/bin/rb -vv",
        "pu pprog6           /usr/bin/rx -vv",
        "pu pprog7           *",
        "pu pprog8           *",
        "pu pprog9           *",
        "pu pprog10          ",
        "pu pprog11          ",
        "pu pprog12          ",
        "pu port             /dev/tty8",
        "pu callin           ",
        "pu callout          ",
        "pu lock             /var/lock",
        "pu baudrate         115200",
        "pu bits             8",
        "pu parity           N",
        "pu stopbits         1",
        "pu kermit           *",
        "pu kermallow        Yes",
        "pu kermreal         No",
        "pu colusage         3",
        "pu scriptprog       *",
        "pu minit            ",
        "pu mreset           ",
        "pu mdialpre         ATDT",
        "pu mdialsuf         ^M",
        "pu mdialpre2        ATDP",
        "pu mdialsuf2        ^M",
        "pu mdialpre3        ATX1DT",
        "pu mdialsuf3        ;X4D^M",
        "pu mconnect         CONNECT",
        "pu mnocon1          NO CARRIER",
        "pu mnocon2          BUSY",
        "pu mnocon3          NO DIALTONE",
        "pu mnocon4          VOICE",
        "pu mhangup          ~~+++~~ATH^M",
        "pu mdialcan         ^M",
        "pu mdialtime        45",
        "pu mrdelay          2",
        "pu mretries         10",
        "pu mdropdtr         1",
        "pu mautobaud        No",
        "pu showspeed        d",
        "pu updir            ",
        "pu downdir          ",
        "pu scriptdir        ",
        "pu escape-key       ^A",
        "pu backspace        DEL",
        "pu statusline       enabled",
        "pu hasdcd           Yes",
        "pu rtscts           Yes",
        "pu xonxoff          No",
        "pu zauto            D",
        "pu mfcolor          YELLOW",
        "pu mbcolor          BLUE",
        "pu tfcolor          WHITE",
        "pu tbcolor          BLACK",
        "pu sfcolor          WHITE",
        "pu sbcolor          RED",
        "pu macros           .macros",
        "pu macenab          Yes",
        "pu sound            Yes",
        "pu histlines        2000",
        "pu convf            ",
        "pu convcap          Yes",
        "pu fselw            Yes",
        "pu askdndir         No",
        "pu logfname         pelorin.log",
        "pu logconn          Yes",
        "pu logxfer          Yes",
        "pu multiline        No",
        "pu localecho        No",
        "pu addlinefeed      No",
        "pu linewrap         Yes",
        "pu displayhex       No",
        "pu addcarreturn     No",
        "pu answerback       Pelorin2.7",
    };
    std::string file = saved_config(0);
    ASSERT_EQ(file.substr(0, strlen(user_header)), user_header);
    std::vector<std::string> got;
    for (size_t at = strlen(user_header), nl; (nl = file.find('\n', at)) != std::string::npos;
         at = nl + 1)
        got.push_back(file.substr(at, nl - at));
    // Settings added later follow these.
    ASSERT_GE(got.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        std::string w = want[i];
        if (w.back() == '*')
            EXPECT_EQ(got[i].substr(0, w.size() - 1), w.substr(0, w.size() - 1));
        else
            EXPECT_EQ(got[i], w);
    }
}

TEST_F(Rwconf, SavedFileReadsBackToTheSameSettings) {
    struct {
        int row;
        const char *value;
        const char *back;
    } rows[] = {
        {24, "/dev/ttyUSB0;/dev/ttyUSB1", "/dev/ttyUSB0;/dev/ttyUSB1"},
        {65, "No ", "No"},
        {50, "~~+++~~ATH^M", "~~+++~~ATH^M"},
        {9, "NDNYYfoo bar", "NDNYYfoo bar"},
        {83, "", ""},
        {61, "^B", "^B"},
    };
    std::string big(127, 'q');
    for (const auto &r : rows) {
        snprintf(mpars[r.row].value, sizeof mpars[0].value, "%s", r.value);
        mpars[r.row].flags = FL_CHANGED;
    }
    snprintf(P_ANSWERBACK, sizeof mpars[0].value, "%s", big.c_str());
    mpars[92].flags = FL_CHANGED;
    std::string file = saved_config(0);

    SetUp();
    std::string err = readconf(file);
    EXPECT_EQ(err, "");
    for (const auto &r : rows)
        EXPECT_STREQ(mpars[r.row].value, r.back) << mpars[r.row].desc;
    EXPECT_EQ(std::string(P_ANSWERBACK), big);
    EXPECT_EQ(mpars[83].flags, FL_PERSONAL); // empty log name differs from the default
}

// ---- The macros file ----

TEST_F(Rwconf, MacroLineForms) {
    struct {
        const char *line;
        const char *pmac1; // nullptr: ignored (stays empty and unmarked)
    } cases[] = {
        {"pu pmac1 hello\n", "hello"},
        {"pu pmac1   hello \n", "hello "},
        {"pu\tpmac1\t\tab\tc\t\n", "ab\tc\t"},
        {"pu   pmac1 x", "x"},
        {"pu pmac1 ^M~ATZ^M\n", "^M~ATZ^M"},
        {" pu pmac1 x\n", nullptr},
        {"pr pmac1 x\n", nullptr},
        {"pux pmac1 x\n", nullptr},
        {"pu pmac11 x\n", nullptr},
        {"pu pmac x\n", nullptr},
        {"pu PMAC1 x\n", nullptr},
        {"pu\n", nullptr},
        {"pmac1 x\n", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        SetUp();
        readmacros(c.line);
        EXPECT_STREQ(P_MAC(0), c.pmac1 ? c.pmac1 : "");
        EXPECT_EQ(mmacs[0].flags, c.pmac1 ? FL_PERSONAL : 0);
    }
}

TEST_F(Rwconf, MacroWithoutTextOrWithItsOwnTextClearsTheFlags) {
    mmacs[1].flags = FL_CHANGED;
    snprintf(P_MAC(2), sizeof mmacs[0].value, "%s", "same");
    mmacs[2].flags = FL_CHANGED;
    readmacros("pu pmac2\npu pmac3 same\npu pmac10 ten\n");
    EXPECT_EQ(mmacs[1].flags, 0);
    EXPECT_EQ(mmacs[2].flags, 0);
    EXPECT_STREQ(P_MAC(9), "ten");
    EXPECT_EQ(mmacs[9].flags, FL_PERSONAL);
}

TEST_F(Rwconf, OnlyTheFirstElevenLinesOfTheMacrosFileCount) {
    std::string filler;
    for (int i = 0; i < 10; i++)
        filler += "# filler\n";
    readmacros(filler + "pu pmac1 eleventh\npu pmac2 twelfth\n");
    EXPECT_STREQ(P_MAC(0), "eleventh");
    EXPECT_STREQ(P_MAC(1), "");
}

// A macro longer than a row holds is not used (cut, it would send something
// else); the file's text is written back whole by the next save, and the
// rest of the file reads as before.
TEST_F(Rwconf, OverlongMacroIsRefusedAndSavedBackWhole) {
    std::string text(247, 'a');
    text += "pu pmac2 tail"; // 260 characters on one line
    std::string said = readmacros("pu pmac1 " + text + "\npu pmac3 next\n", "/home/u/.macros");
    EXPECT_EQ(said, "** Line 1 of /home/u/.macros: the value of pmac1 is longer than 256 "
                    "characters; it is not used.\n");
    EXPECT_STREQ(P_MAC(0), "");
    EXPECT_STREQ(P_MAC(1), "");
    EXPECT_STREQ(P_MAC(2), "next");
    EXPECT_EQ(saved_macros(), "pu pmac1            " + text + "\npu pmac3            next\n");

    // Without a place for the messages they go to standard error.
    SetUp();
    std::string path = dir.file("m");
    write_file(path, "pu pmac10 " + std::string(300, 'z') + "\n");
    FILE *fp = fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(readmacs(fp, 0), 0);
    fclose(fp);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "** Line 1 of the macros file: the value of pmac10 is longer than 256 characters; "
              "it is not used.\n");
}

TEST_F(Rwconf, WriteMacsAndReadBack) {
    snprintf(P_MAC(0), sizeof mmacs[0].value, "%s", "hello ");
    mmacs[0].flags = FL_CHANGED;
    snprintf(P_MAC(9), sizeof mmacs[0].value, "%s", "ATDT123^M");
    mmacs[9].flags = FL_PERSONAL;
    snprintf(P_MAC(4), sizeof mmacs[0].value, "%s", "unmarked");

    std::string path = dir.file("m");
    ASSERT_EQ(save_macros_file(path.c_str()), 0);
    EXPECT_EQ(read_file(path), "pu pmac1            hello \n"
                               "pu pmac10           ATDT123^M\n");

    SetUp();
    readmacros(read_file(path));
    EXPECT_STREQ(P_MAC(0), "hello ");
    EXPECT_STREQ(P_MAC(9), "ATDT123^M");
    EXPECT_STREQ(P_MAC(4), "");
}

// Every macro a row can hold comes back byte for byte from a save and a
// reload, however often: the reader takes the whole line the writer wrote.
TEST_F(Rwconf, MacrosSurviveSaveAndReloadByteForByte) {
    const std::string pieces = "ATDT\\u^M~ \t\\bq x!#%";
    std::string mixed;
    for (size_t i = 0; mixed.size() < 250; i++)
        mixed += pieces[i % pieces.size()];
    const std::string texts[MACS_COUNT] = {
        mixed,
        std::string(250, 'b'),
        std::string(256, 'c'),
        std::string(255, 'd') + " ", // a trailing blank is part of the text
        std::string(237, 'e'),
        "short",
        "",
        std::string(256, 'h'),
        std::string(128, 'i'),
        std::string(256, 'j'),
    };
    for (int i = 0; i < MACS_COUNT; i++) {
        snprintf(P_MAC(i), sizeof mmacs[0].value, "%s", texts[i].c_str());
        mmacs[i].flags = FL_CHANGED;
    }
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        std::string file = saved_macros();
        SetUp();
        EXPECT_EQ(readmacros(file), "");
        for (int i = 0; i < MACS_COUNT; i++) {
            EXPECT_EQ(std::string(P_MAC(i)), texts[i]) << i;
            mmacs[i].flags = FL_CHANGED;
        }
    }
}

// ---- Colour names ----

TEST_F(Rwconf, ColourNamesByFirstAndThirdLetter) {
    struct {
        const char *name;
        int colour;
    } cases[] = {
        {"BLACK", 0},  {"bLack", 0}, {"RED", 1},     {"green", 2},   {"Yellow", 3},
        {"blue", 4},   {"BLUE", 4},  {"MAGENTA", 5}, {"cyan", 6},    {"WHITE", 7},
        {"BROWN", -1}, {"B", -1},    {"", -1},       {"orange", -1}, {"W", 7},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Jcolor(c.name), c.colour) << c.name;
    EXPECT_EQ(Jcolor(nullptr), -1);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(Jcolor(J_col[i]), i) << J_col[i];
}

// ---- Replacing a file as a whole ----

std::vector<std::string> dir_entries(const std::string &path) {
    std::vector<std::string> names;
    if (DIR *d = opendir(path.c_str())) {
        while (dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") && strcmp(e->d_name, "..")) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

mode_t mode_of(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(Rwconf, SaveCreatesNewFileWith0644AndLeavesNoTemporaryFile) {
    mode_t old = umask(022);
    std::string path = dir.file(".pelconf.dfl");
    EXPECT_EQ(save_config_file(path.c_str(), 0), 0);
    umask(old);
    EXPECT_EQ(read_file(path), user_header);
    EXPECT_EQ(mode_of(path), 0644u);
    EXPECT_EQ(dir_entries(dir.path), std::vector<std::string>{".pelconf.dfl"});
}

TEST_F(Rwconf, SaveKeepsThePermissionsOfTheOldFile) {
    std::string path = dir.file("conf");
    write_file(path, "old content that is longer than the new one\n");
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(save_config_file(path.c_str(), 1), 0);
    EXPECT_EQ(read_file(path), setup_header);
    EXPECT_EQ(mode_of(path), 0600u);
}

TEST_F(Rwconf, SaveThroughASymbolicLinkReplacesTheFileItPointsTo) {
    std::string real = dir.file("real"), link = dir.file("link");
    write_file(real, "old\n");
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    EXPECT_EQ(save_macros_file(link.c_str()), 0);
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read_file(real), "");
}

TEST_F(Rwconf, FailedWriteLeavesTheOldFileUntouched) {
    std::string path = dir.file("conf");
    write_file(path, "pu baudrate 9600\n");
    auto failing = [](FILE *fp, void *) -> int {
        fputs("half", fp);
        errno = ENOSPC;
        return -1;
    };
    errno = 0;
    EXPECT_EQ(replace_file(path.c_str(), failing, nullptr), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(read_file(path), "pu baudrate 9600\n");
    EXPECT_EQ(dir_entries(dir.path), std::vector<std::string>{"conf"});
}

TEST_F(Rwconf, SaveIntoUnwritableDirectoryFailsAndKeepsTheOldFile) {
    std::string sub = dir.file("etc");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    std::string path = sub + "/pelconf.dfl";
    write_file(path, "pu port /dev/ttyS0\n");
    ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
    mpars[28].flags = FL_CHANGED;

    // The superuser may write anywhere, so the save runs as an ordinary user.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
        int rc = save_config_file(path.c_str(), 1);
        _exit(rc == -1 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    chmod(sub.c_str(), 0755);
    EXPECT_EQ(read_file(path), "pu port /dev/ttyS0\n");
    EXPECT_EQ(dir_entries(sub), std::vector<std::string>{"pelconf.dfl"});
}

// Runs `body` in a child process as an ordinary user: the tests' own user,
// or nobody when they run as root, who may write every file whatever its
// mode. `owned` is handed to that user first. Gives the child's exit status
// (body's result), or -1 when it did not end normally.
int as_ordinary_user(const std::vector<std::string> &owned, const std::function<int()> &body) {
    const uid_t nobody = 65534;
    if (geteuid() == 0) {
        for (const auto &p : owned)
            if (lchown(p.c_str(), nobody, nobody) != 0) return -1;
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(99);
        _exit(body());
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The save replaces the file by a new one; it must never do what the user
// could not have done to the file where it is.
TEST_F(Rwconf, SaveNeverReplacesAFileTheUserCouldNotWriteInPlace) {
    std::string path = dir.file(".pelconf.dfl");
    write_file(path, "pu port /dev/ttyS0\n");
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0); // the directory is the user's to write
    mpars[28].flags = FL_CHANGED;
    EXPECT_EQ(as_ordinary_user({dir.path, path},
                               [&] {
                                   errno = 0;
                                   int rc = save_config_file(path.c_str(), 0);
                                   return rc == -1 && errno == EACCES ? 0 : 1;
                               }),
              0);
    EXPECT_EQ(read_file(path), "pu port /dev/ttyS0\n");
    EXPECT_EQ(mode_of(path), 0444u);
    EXPECT_EQ(dir_entries(dir.path), std::vector<std::string>{".pelconf.dfl"});

    // A link to itself can be written by nobody; it stays as it is.
    std::string loop = dir.file("loop");
    ASSERT_EQ(symlink("loop", loop.c_str()), 0);
    errno = 0;
    EXPECT_EQ(save_macros_file(loop.c_str()), -1);
    EXPECT_EQ(errno, ELOOP);
    char target[16] = "";
    EXPECT_EQ(readlink(loop.c_str(), target, sizeof target - 1), 4);
    EXPECT_STREQ(target, "loop");
    EXPECT_EQ(dir_entries(dir.path), (std::vector<std::string>{".pelconf.dfl", "loop"}));
}

TEST_F(Rwconf, SaveToMissingDirectoryReportsTheError) {
    errno = 0;
    EXPECT_EQ(save_config_file(dir.file("no/such/file").c_str(), 0), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(save_config_file("", 0), -1);
}

} // namespace
