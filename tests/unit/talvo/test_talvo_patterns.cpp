// talvo's own Lua-pattern matcher: it finds what string.find finds (the
// same range and captures, the same complaints about malformed patterns),
// and it gives up at its deadline on patterns that backtrack for minutes.
#include "talvo.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

namespace {

// What Lua's own string.find says: "start end cap..." (1-based), "nil", or
// "error".
std::string lua_find(const std::string &subject, const std::string &pattern) {
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    lua_getglobal(L, "string");
    lua_getfield(L, -1, "find");
    lua_pushlstring(L, subject.data(), subject.size());
    lua_pushlstring(L, pattern.data(), pattern.size());
    std::string out;
    int base = lua_gettop(L) - 3;
    if (lua_pcall(L, 2, LUA_MULTRET, 0) != LUA_OK) {
        out = "error";
    } else if (lua_isnil(L, base + 1)) {
        out = "nil";
    } else {
        for (int i = base + 1; i <= lua_gettop(L); i++) {
            if (!out.empty()) out += ' ';
            out += lua_isinteger(L, i) ? std::to_string(lua_tointeger(L, i))
                                       : "'" + std::string(lua_tostring(L, i)) + "'";
        }
    }
    lua_close(L);
    return out;
}

std::string ours(const std::string &subject, const std::string &pattern) {
    talvo::Match m;
    std::string err;
    int r = talvo::pattern_find(subject, pattern, -1, &m, &err);
    if (r == talvo::pattern_malformed) return "error";
    if (r == 0) return "nil";
    std::string out = std::to_string(m.start + 1) + " " + std::to_string(m.end);
    for (const talvo::Capture &c : m.captures)
        out += c.position ? " " + std::to_string(c.start + 1)
                          : " '" + subject.substr(c.start, c.len) + "'";
    return out;
}

TEST(PatternFind, FindsWhatStringFindFinds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"testhost login: ", "login:"},
        {"testhost$ ", "[%$#>] $"},
        {"a$b", "a$b"},
        {"Linux version 6.1.0 (gcc)", "version (%d+)%.(%d+)%.(%d+)"},
        {"key=value; other=2", "(%w+)=(%w+)"},
        {"  indented", "^%s*()(%a+)()"},
        {"no start", "^start"},
        {"x [nested (brackets)] y", "%b[]"},
        {"THE (quick) fox", "%f[%a]%a+"},
        {"abab", "(ab)%1"},
        {"aaa", "a-b"},
        {"aaab", "a-b"},
        {"aaab", "a*"},
        {"baaa", "a+"},
        {"colour color", "colou?r"},
        {"]x", "[]]"},
        {"a-z", "[a%-]+"},
        {"0x1F!", "%x+"},
        {"tab\there", "%c"},
        {"UPPER lower", "%u+%s%l+"},
        {"", "^$"},
        {"end", "d$"},
        {"abc", ".-()c"},
        {"abc", "[^%a]"},
        {"a.b", "%."},
        // Malformed: both say so.
        {"x", "[a"},
        {"x", "%"},
        {"x", "(x"},
        {"x", "x)"},
        {"x", "%1"},
        {"x", "%f"},
        {"x", "%b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ours(c.first, c.second), lua_find(c.first, c.second))
            << "\"" << c.first << "\" with \"" << c.second << "\"";
}

TEST(PatternFind, GivesUpAtItsDeadline) {
    // Backtracking that would take minutes: given a tenth of a second, the
    // search stops in about that time and says why.
    struct Case {
        std::string subject, pattern;
    } cases[] = {
        {std::string(200, 'a'),
         [] {
             std::string p;
             for (int i = 0; i < 12; i++)
                 p += "a-";
             return p + "b";
         }()},
        {std::string(64 * 1024, 'x'), ".-.-NEVER"},
    };
    for (const Case &c : cases) {
        talvo::Match m;
        std::string err;
        double t0 = talvo::now_seconds();
        int r = talvo::pattern_find(c.subject, c.pattern, t0 + 0.1, &m, &err);
        double took = talvo::now_seconds() - t0;
        EXPECT_EQ(r, talvo::pattern_out_of_time) << c.pattern;
        EXPECT_LT(took, 1.0) << c.pattern;
    }
    // Without a deadline an easy search simply ends.
    talvo::Match m;
    std::string err;
    EXPECT_EQ(talvo::pattern_find(std::string(1000, 'a') + "b", "a-b", -1, &m, &err), 1);
}

} // namespace
