// Wildcard matching of file names.
#include "files/files.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char *text;
    const char *pattern;
    bool match;
};

const Case cases[] = {
    // Literal text and "?".
    {"abc", "abc", true},
    {"abc", "abd", false},
    {"abc", "ab", false},
    {"ab", "abc", false},
    {"Abc", "abc", false},
    {"abc", "a?c", true},
    {"ac", "a?c", false},
    {"", "", true},
    {"a", "", false},
    // "*".
    {"a", "*", true},
    {"", "*", true},
    {"x.c", "*.c", true},
    {"x.cc", "*.c", false},
    {".c", "*.c", false},
    {"aXbYc", "a*b*c", true},
    {"aXbYcZ", "a*b*c", false},
    {"abc", "a*", true},
    {"abc", "*c", true},
    {"abc", "*b", false},
    {"a", "a*", true},
    {"abcabd", "*abd", true},
    {"ab", "a*b*c", false},
    // A run of stars is one star, at the end of the pattern too.
    {"x.txt", "*.txt**", true},
    {"", "**", true},
    {"abc", "a**", true},
    {"abc", "a**c", true},
    {"ab", "a***c", false},
    {".profile", "**", false},
    // Hidden names need an explicit dot.
    {".profile", "*", false},
    {".profile", "?profile", false},
    {".profile", ".*", true},
    {".profile", "[.]profile", true},
    {"a.profile", "*profile", true},
    // Sets and ranges.
    {"bx", "[a-c]x", true},
    {"dx", "[a-c]x", false},
    {"ax", "[a-c]x", true},
    {"cx", "[a-c]x", true},
    {"dx", "[!a-c]x", true},
    {"bx", "[!a-c]x", false},
    {"b", "[abc]", true},
    {"d", "[abc]", false},
    {"]", "[]]", true},
    {"a", "[]]", false},
    {"]", "[!]]", false},
    {"a", "[!]]", true},
    {"]", "[\\]]", true},
    {"\\", "[\\]]", false},
    {"-", "[a-]", true},
    {"b", "[a-]", false},
    {"-", "[-]", false},  // a leading "-" has no member before it
    {"a", "[-a]", false}, // nor does a range that opens the set
    {"^", "[]-a]", true}, // "]" to "a" takes in "^"
    {"d", "[a-ce-g]", false},
    {"f", "[a-ce-g]", true},
    {"[", "[", false},
    {"a", "[a", true}, // an open set takes the rest of the pattern
    {"ab", "[a", false},
    {"b", "[!a", true},
    // Backslash escapes.
    {"*", "\\*", true},
    {"a", "\\*", false},
    {"?", "\\?", true},
    {"x", "\\?", false},
    {"a", "a\\", false}, // a backslash at the end matches nothing
    {"a\\", "a\\", false},
    {"a*b", "a\\*b", true},
    // Bytes above 127 compare as themselves and order unsigned.
    {"\xe9t\xe9", "*t?", true},
    {"\xe9", "[\x80-\xff]", true},
    {"a", "[\x80-\xff]", false},
};

} // namespace

TEST(Wildmat, ClassicTable) {
    for (const auto &c : cases)
        EXPECT_EQ(wildmat(c.text, c.pattern) != 0, c.match)
            << "text \"" << c.text << "\" pattern \"" << c.pattern << "\"";
}

TEST(Wildmat, DoMatchAbortsWhenTheTextRunsOut) {
    EXPECT_EQ(DoMatch("", "a"), -1);
    EXPECT_EQ(DoMatch("ab", "abc"), -1);
    EXPECT_EQ(DoMatch("abc", "*x"), -1);
    EXPECT_EQ(DoMatch("abc", "abd"), 0);
    EXPECT_EQ(DoMatch("abcd", "abc"), 0);
    EXPECT_EQ(DoMatch("", "*"), 1);
    EXPECT_EQ(DoMatch("", "**"), 1); // stars alone match the empty rest
    EXPECT_EQ(DoMatch("", "**a"), -1);
}

// Many stars against a long name that does not match must end quickly: the
// abort result stops the enclosing stars instead of trying every split.
TEST(Wildmat, ManyStarsDoNotBacktrackForever) {
    std::string text(255, 'a');
    std::string pattern;
    for (int i = 0; i < 40; i++)
        pattern += "*a";
    pattern += "*b";
    EXPECT_FALSE(wildmat(text.c_str(), pattern.c_str()));
}

TEST(Wildmat, NullArgumentsAreEmpty) {
    EXPECT_TRUE(wildmat(nullptr, nullptr));
    EXPECT_TRUE(wildmat("x", "*") && !wildmat("x", nullptr));
}
