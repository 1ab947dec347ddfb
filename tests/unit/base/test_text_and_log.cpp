// The activity log, the home-directory helper, character-set conversion and
// the multibyte helpers.
#include "base/base.h"
#include "session/session.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sys/stat.h>

namespace {

// Points homedir at a fresh temporary directory for each test, so relative log names land there.
// Clearing logfname afterwards keeps the log name from carrying over into later tests.
struct LogTest : ::testing::Test {
    TempDir home;
    void SetUp() override { snprintf(homedir, sizeof(homedir), "%s", home.path.c_str()); }
    void TearDown() override { logfname[0] = '\0'; }
};

TEST_F(LogTest, RelativeNameGoesToHomeWithTimeStamp) {
    snprintf(logfname, sizeof(logfname), "pelorin.log");
    do_log("Hangup (%ld:%02ld:%02ld)", 1L, 2L, 3L);
    do_log("%s", "second");
    std::string text = read_file(home.file("pelorin.log"));
    // regex_match has to cover the whole text, so this also proves that the second call appended
    // to the first and that nothing else was written.
    std::regex line("\\d{8} \\d\\d:\\d\\d:\\d\\d Hangup \\(1:02:03\\)\n"
                    "\\d{8} \\d\\d:\\d\\d:\\d\\d second\n");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(LogTest, AbsoluteNameIsUsedAsItIs) {
    TempDir other;
    snprintf(logfname, sizeof(logfname), "%s", other.file("act.log").c_str());
    do_log("x");
    EXPECT_NE(read_file(other.file("act.log")).find(" x\n"), std::string::npos);
    EXPECT_EQ(read_file(home.file("act.log")), "");
}

TEST_F(LogTest, EmptyNameAndUnwritablePlaceWriteNothingAndReportNothing) {
    logfname[0] = '\0';
    testing::internal::CaptureStderr();
    do_log("nothing");
    snprintf(logfname, sizeof(logfname), "no/such/dir/pelorin.log");
    do_log("nothing either");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The relative name was resolved under homedir, so a missing first component shows that
    // logging does not create directories.
    struct stat sb;
    EXPECT_NE(stat(home.file("no").c_str(), &sb), 0);
}

TEST(PfixHome, RelativeAbsoluteAndNone) {
    snprintf(homedir, sizeof(homedir), "/home/u");
    EXPECT_STREQ(pfix_home("pelorin.log"), "/home/u/pelorin.log");
    // A tilde gets no expansion: only a leading slash keeps a name from being put under homedir.
    EXPECT_STREQ(pfix_home("~/x"), "/home/u/~/x");
    EXPECT_STREQ(pfix_home("/var/log/p.log"), "/var/log/p.log");
    EXPECT_EQ(pfix_home(nullptr), nullptr);
    // Longer results are cut to the buffer, never overrun it.
    std::string longname(5000, 'a');
    // 4095 characters plus the terminating NUL make 4096 bytes, although the full path would need
    // more than 5000.
    EXPECT_EQ(strlen(pfix_home(longname.c_str())), 4095u);
}

// Multibyte decoding follows LC_CTYPE, so these cases need a UTF-8 locale; the C locale is put
// back for the tests that follow.
struct Utf8 : ::testing::Test {
    void SetUp() override { ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr); }
    void TearDown() override { setlocale(LC_CTYPE, "C"); }
};

TEST_F(Utf8, OneMbtowcNeverFails) {
    struct {
        const char *s;
        size_t n;
        int count;
        wchar_t wc;
    } cases[] = {
        {"A", 1, 1, L'A'},
        {"\xc3\xa9x", 3, 2, 0xe9},
        {"\xe2\x82\xac", 3, 3, 0x20ac},
        {"\xff", 1, 1, 0xff},         // invalid: its first byte
        {"\xc3", 1, 1, 0xc3},         // incomplete: its first byte
        {"\xe2\x82\xac", 2, 1, 0xe2}, // cut short by n
        {"", 1, 1, 0},                // the terminating zero counts 1
    };
    for (auto &c : cases) {
        // A start value that no case expects, so a call that leaves wc unset is noticed.
        wchar_t wc = 12345;
        EXPECT_EQ(one_mbtowc(&wc, c.s, c.n), c.count) << c.s;
        EXPECT_EQ((unsigned)wc, (unsigned)c.wc) << c.s;
    }
}

TEST_F(Utf8, OneWctombAndMbslen) {
    char buf[16];
    EXPECT_EQ(one_wctomb(buf, 0xe9), 2);
    EXPECT_EQ(std::string(buf, 2), "\xc3\xa9");
    EXPECT_EQ(one_wctomb(buf, 'z'), 1);
    // A surrogate cannot be encoded: its low 8 bits, one byte.
    EXPECT_EQ(one_wctomb(buf, 0xd812), 1);
    // 0xd812 & 0xff is 0x12.
    EXPECT_EQ((unsigned char)buf[0], 0x12);

    EXPECT_EQ(mbslen(""), 0u);
    EXPECT_EQ(mbslen("abc"), 3u);
    EXPECT_EQ(mbslen("caf\xc3\xa9"), 4u);
    // The literal is split because a hex escape takes every hex digit after it, and b is one. The
    // invalid byte counts as one character, giving 3.
    EXPECT_EQ(mbslen("a\xff"
                     "b"),
              3u);
}

TEST(OneWctombInCLocale, UnencodableGivesOneByte) {
    setlocale(LC_CTYPE, "C");
    char buf[16];
    EXPECT_EQ(one_wctomb(buf, 0x20ac), 1);
    EXPECT_EQ((unsigned char)buf[0], 0xac);
}

// Runs the converter on a received chunk with plenty of output room.
std::string convert(const std::string &in, size_t outroom = 128, size_t *left = nullptr) {
    // do_iconv takes a writable pointer and moves it along, so it works on a copy. It also
    // advances op, which makes op - out the number of bytes produced; outroom must stay within the
    // 256 bytes of out.
    std::string src = in;
    char out[256];
    char *ip = src.data(), *op = out;
    size_t il = src.size(), ol = outroom;
    do_iconv(&ip, &il, &op, &ol);
    if (left) *left = il;
    return std::string(out, op - out);
}

// The conversion target comes from the locale variables, so each test starts with all three unset
// and sets just what it needs. Closing the converter afterwards stops one test's conversion from
// reaching the next.
struct Conversion : ::testing::Test {
    void SetUp() override {
        unsetenv("LC_CTYPE");
        unsetenv("LC_ALL");
        unsetenv("LANG");
    }
    void TearDown() override {
        close_iconv();
        unsetenv("LC_CTYPE");
        unsetenv("LC_ALL");
        unsetenv("LANG");
    }
};

TEST_F(Conversion, InactivePassesBytesThrough) {
    EXPECT_EQ(using_iconv(), 0);
    EXPECT_EQ(convert("a\xe9\xff"), "a\xe9\xff");
    size_t left = 0;
    EXPECT_EQ(convert("abcdef", 4, &left), "abcd");
    // Six bytes in and room for four leave two unconsumed.
    EXPECT_EQ(left, 2u);
}

TEST_F(Conversion, Latin1ToUtf8) {
    setenv("LANG", "en_US.UTF-8", 1);
    ASSERT_EQ(open_iconv("ISO-8859-1"), 0);
    EXPECT_EQ(using_iconv(), 1);
    EXPECT_EQ(convert("caf\xe9"), "caf\xc3\xa9");
}

TEST_F(Conversion, InvalidRemoteBytesShownByteForByteThenConversionGoesOn) {
    setenv("LC_CTYPE", "C.UTF-8", 1);
    ASSERT_EQ(open_iconv("UTF-8"), 0);
    EXPECT_EQ(convert("ok\xff\xfe"), "ok\xff\xfe");
    // A second call with valid input shows that the bad bytes did not leave the converter stuck.
    EXPECT_EQ(convert("\xc3\xa9"), "\xc3\xa9");
}

TEST_F(Conversion, NoLocaleVariablesTargetAscii) {
    ASSERT_EQ(open_iconv("ISO-8859-1"), 0);
    std::string out = convert("\xe9t\xe9");
    // The bytes are read as unsigned char because a plain char may be signed, and 0xe9 would then
    // be negative and pass the comparison.
    for (unsigned char ch : out)
        EXPECT_LT(ch, 0x80) << out;
    // What stands in for the accented letters is left open; only the plain t must survive.
    EXPECT_NE(out.find('t'), std::string::npos);
}

TEST_F(Conversion, UnknownCharsetReportsAndStaysOff) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_iconv("NO-SUCH-CHARSET-42"), -1);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "pelorin: cannot convert from NO-SUCH-CHARSET-42 (-R): Invalid argument\n");
    // A failed open must leave conversion inactive, so received bytes still pass through
    // unchanged.
    EXPECT_EQ(using_iconv(), 0);
}

} // namespace
