// talvo's command line: options before the script, the script's own
// arguments after it, and the two arguments pelorin appends.
#include "talvo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::string>;

// Each row goes through parse_args with its own trailing count. In the row with "-c" and "2", the
// last words l and h become log file and home, and only a is left for the script.
TEST(TalvoArgs, ScriptArgumentsAndTheCallersTrailingPair) {
    struct Case {
        Args args;
        // "2" takes two words off the end, log file first and home second. With null or "0" every
        // word after the script stays the script's.
        const char *trailing; // TALVO_TRAILING, null when unset
        std::string script;
        Args script_args;
        std::string logfile, homedir;
        bool check;
    } cases[] = {
        {{"s.lua"}, nullptr, "s.lua", {}, "", "", false},
        {{"s.lua", "a", "b"}, nullptr, "s.lua", {"a", "b"}, "", "", false},
        // Started by pelorin: the last two are its log file and home.
        {{"s.lua", "a", "b", "pelorin.log", "/home/u"},
         "2",
         "s.lua",
         {"a", "b"},
         "pelorin.log",
         "/home/u",
         false},
        {{"s.lua", "pelorin.log", "/home/u"}, "2", "s.lua", {}, "pelorin.log", "/home/u", false},
        // Without the marker the same words all belong to the script...
        {{"s.lua", "pelorin.log", "/home/u"},
         nullptr,
         "s.lua",
         {"pelorin.log", "/home/u"},
         "",
         "",
         false},
        // ... and with it, script arguments that look like them stay the
        // script's.
        {{"s.lua", "pelorin.log", "/home/u", "pelorin.log", "/home/u"},
         "2",
         "s.lua",
         {"pelorin.log", "/home/u"},
         "pelorin.log",
         "/home/u",
         false},
        {{"s.lua", "x"}, "0", "s.lua", {"x"}, "", "", false},
        {{"s.lua", "x"}, "", "s.lua", {"x"}, "", "", false},
        // Options come before the script; after it everything is the
        // script's, options included.
        {{"--log", "my.log", "--home=/h", "s.lua", "--log", "-v"},
         nullptr,
         "s.lua",
         {"--log", "-v"},
         "my.log",
         "/h",
         false},
        {{"--check", "s.lua"}, nullptr, "s.lua", {}, "", "", true},
        {{"-c", "s.lua", "a", "l", "h"}, "2", "s.lua", {"a"}, "l", "h", true},
        {{"--", "-odd.lua", "a"}, nullptr, "-odd.lua", {"a"}, "", "", false},
        // Empty arguments keep their place.
        {{"s.lua", "", "l", ""}, "2", "s.lua", {""}, "l", "", false},
    };
    for (const Case &c : cases) {
        // The brackets keep empty arguments visible in a failure message: the last row prints as
        // [s.lua][][l][].
        std::string label;
        for (const auto &a : c.args)
            label += "[" + a + "]";
        // A fresh Options for each row, so no value left by an earlier row can satisfy a later
        // one.
        talvo::Options o;
        std::string err;
        // ASSERT ends the whole test at the first row that fails to parse, because the fields
        // checked below mean nothing then.
        ASSERT_EQ(talvo::parse_args(c.args, c.trailing, &o, &err), 0) << label << ": " << err;
        EXPECT_EQ(o.script, c.script) << label;
        EXPECT_EQ(o.script_args, c.script_args) << label;
        EXPECT_EQ(o.logfile, c.logfile) << label;
        EXPECT_EQ(o.homedir, c.homedir) << label;
        EXPECT_EQ(o.check, c.check) << label;
    }
}

TEST(TalvoArgs, ALineOfItsOwnAndChunks) {
    // One Options goes through all four calls, so the later checks hold only if parse_args resets
    // it. The format is 7e1 after the first call and must be 8N1 again after the last.
    talvo::Options o;
    std::string err;
    // A value may be the next word (-D), be joined to a short option (-b115200) or follow an
    // equals sign (--format=7e1). All three forms are mixed here.
    ASSERT_EQ(talvo::parse_args({"-D", "/dev/ttyUSB0", "-b115200", "--format=7e1", "--flow", "hard",
                                 "--lock", "/tmp/l", "-e", "send('x')", "--execute=y()",
                                 "--transcript", "t.txt"},
                                nullptr, &o, &err),
              0)
        << err;
    EXPECT_EQ(o.device, "/dev/ttyUSB0");
    EXPECT_EQ(o.speed, "115200");
    // The format is kept as typed, with its small e, and the speed above stays a string.
    EXPECT_EQ(o.format, "7e1");
    EXPECT_EQ(o.flow, "hard");
    EXPECT_EQ(o.lockdir, "/tmp/l");
    EXPECT_EQ(o.transcript, "t.txt");
    // -e and --execute fill one list, in the order of the command line.
    EXPECT_EQ(o.chunks, Args({"send('x')", "y()"}));
    EXPECT_EQ(o.script, "") << "chunks need no script";
    // Chunks, then a script with its arguments; under pelorin the two
    // trailing words are still pelorin's.
    ASSERT_EQ(talvo::parse_args({"-e", "x=1", "s.lua", "a", "l", "h"}, "2", &o, &err), 0);
    EXPECT_EQ(o.script, "s.lua");
    EXPECT_EQ(o.script_args, Args({"a"}));
    // The trailing pair comes off first, which leaves no word for a script. That is accepted
    // because there is a chunk; {"s.lua"} with "2" is an error in MistakesAreNamed.
    ASSERT_EQ(talvo::parse_args({"-e", "x=1", "l", "h"}, "2", &o, &err), 0);
    EXPECT_EQ(o.script, "");
    EXPECT_EQ(o.logfile, "l");
    // The defaults: 8N1, no flow control, the system's lock directory.
    ASSERT_EQ(talvo::parse_args({"s.lua"}, nullptr, &o, &err), 0);
    EXPECT_EQ(o.format, "8N1");
    EXPECT_EQ(o.flow, "none");
    EXPECT_EQ(o.lockdir, "/var/lock");
}

TEST(TalvoArgs, MistakesAreNamed) {
    struct Case {
        Args args;
        const char *trailing;
        // Only a part of the message, so the wording around it may change. It also labels the row
        // when the return value is wrong.
        const char *says;
    } cases[] = {
        {{}, nullptr, "no script"},
        {{"--check"}, nullptr, "no script"},
        {{"s.lua"}, "2", "do not follow the script"},
        {{"s.lua", "only-one"}, "2", "do not follow the script"},
        {{"--bogus", "s.lua"}, nullptr, "unknown option --bogus"},
        {{"--log"}, nullptr, "--log needs a value"},
        {{"s.lua", "a", "b"}, "3", "must be 0 or 2"},
        {{"-D"}, nullptr, "-D needs a value"},
        {{"-e"}, nullptr, "-e needs a value"},
        {{"-b", "fast", "-e", "x"}, nullptr, "cannot run at \"fast\" bit/s"},
        {{"-b", "0", "-e", "x"}, nullptr, "cannot run at \"0\" bit/s"},
        {{"-b", "99999999999999999999", "-e", "x"}, nullptr, "cannot run at"},
        {{"-f", "8N", "-e", "x"}, nullptr, "is not data bits, parity and stop bits"},
        {{"-f", "4N1", "-e", "x"}, nullptr, "give 5 to 8"},
        {{"-f", "8N3", "-e", "x"}, nullptr, "give 1 or 2"},
        {{"--flow", "rts", "-e", "x"}, nullptr, "none, hard or soft"},
    };
    for (const Case &c : cases) {
        talvo::Options o;
        std::string err;
        EXPECT_EQ(talvo::parse_args(c.args, c.trailing, &o, &err), -1) << c.says;
        // On failure this prints the whole message that came instead of the expected part.
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

// Both options must parse without the "no script" error that an empty command line gives, and a
// script named after --help does no harm.
TEST(TalvoArgs, HelpAndVersion) {
    talvo::Options o;
    std::string err;
    ASSERT_EQ(talvo::parse_args({"--help", "s.lua"}, nullptr, &o, &err), 0);
    EXPECT_TRUE(o.help);
    // The same Options is used again, but only the flag of the latest call is checked.
    ASSERT_EQ(talvo::parse_args({"-V"}, nullptr, &o, &err), 0);
    EXPECT_TRUE(o.version);
}

} // namespace
