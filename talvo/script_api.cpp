// The functions a talvo script calls, and running the script.
//
// Every function reports a misuse or a failure of the line with a Lua error,
// which stops the script with "file:line: message" unless the script catches
// it with pcall. Waiting functions keep reading the line, so that show() can
// copy what arrives while the script sleeps.
#include "talvo.h"

#include <lua.hpp>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace talvo {

namespace {

// What the functions work on; the upvalue of each of them.
struct Run {
    Context *ctx;
    Line *line;
    lua_State *L;
    int find_ref; // string.find as it was before the script could change it
};

const char *const pattern_meta = "talvo.pattern";

Run *run_of(lua_State *L) {
    return static_cast<Run *>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Text for the user: the password never shows, lines end in CR LF (the
// messages pass through a terminal emulator).
void tell_user(Run *r, const std::string &text) {
    std::string masked = mask_secret(text, r->ctx->password);
    std::string out;
    out.reserve(masked.size() + 8);
    for (size_t i = 0; i < masked.size(); i++) {
        if (masked[i] == '\n' && (i == 0 || masked[i - 1] != '\r')) out += '\r';
        out += masked[i];
    }
    const char *p = out.data();
    size_t n = out.size();
    while (n > 0) {
        ssize_t w = write(r->line->user, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return; // nobody is listening: the script goes on
        p += w;
        n -= (size_t)w;
    }
}

// A time-out argument in seconds: nil gives the default; math.huge (or
// anything past a billion seconds) waits without limit, returned as -1 ms.
long timeout_ms(lua_State *L, int idx, Run *r, const char *fname) {
    double t = luaL_optnumber(L, idx, r->ctx->timeout);
    if (std::isnan(t) || t < 0) luaL_error(L, "%s: the time-out must be 0 or more seconds", fname);
    if (t > 1e9) return -1;
    return (long)(t * 1000.0 + 0.5);
}

// Waits until `ready` holds, reading the line meanwhile: 1 ready, 0 time-out,
// -1 when the line ended first. What has already arrived is always looked
// at, also with a time-out of 0.
template <typename Ready> int wait_until(Run *r, long ms, Ready ready) {
    double deadline = now_seconds() + (double)ms / 1000.0;
    bool looked = false;
    for (;;) {
        if (ready()) return 1;
        if (r->line->eof) return -1;
        long left = -1;
        if (ms >= 0) {
            double rest = deadline - now_seconds();
            if (rest <= 0 && looked) return 0;
            left = rest > 0 ? (long)(rest * 1000.0 + 0.999) : 0;
        }
        r->line->receive(left);
        looked = true;
    }
}

// Lua-pattern search through string.find, for ReceiveBuffer::find.
int lua_search(void *ctx, const std::string &subject, const std::string &pattern, size_t *start,
               size_t *end, std::string *err) {
    Run *r = static_cast<Run *>(ctx);
    lua_State *L = r->L;
    lua_rawgeti(L, LUA_REGISTRYINDEX, r->find_ref);
    lua_pushlstring(L, subject.data(), subject.size());
    lua_pushlstring(L, pattern.data(), pattern.size());
    if (lua_pcall(L, 2, 2, 0) != LUA_OK) {
        *err = lua_tostring(L, -1) ? lua_tostring(L, -1) : "bad pattern";
        lua_pop(L, 1);
        return -1;
    }
    if (lua_isnil(L, -2)) {
        lua_pop(L, 2);
        return 0;
    }
    *start = (size_t)(lua_tointeger(L, -2) - 1);
    *end = (size_t)lua_tointeger(L, -1);
    lua_pop(L, 2);
    return 1;
}

// ---- Talking to the line ----

// send(text): writes text to the line as it is.
int l_send(lua_State *L) {
    Run *r = run_of(L);
    size_t n = 0;
    const char *s = luaL_checklstring(L, 1, &n);
    if (r->line->send(s, n) < 0)
        return luaL_error(L, "send: cannot write to the line: %s", strerror(errno));
    return 0;
}

// One entry of expect's list: text, or pattern(text).
Pattern pattern_at(lua_State *L, int idx, int pos) {
    Pattern p;
    if (lua_type(L, idx) == LUA_TSTRING || lua_type(L, idx) == LUA_TNUMBER) {
        size_t n = 0;
        const char *s = lua_tolstring(L, idx, &n);
        p.text.assign(s, n);
        return p;
    }
    if (luaL_testudata(L, idx, pattern_meta)) {
        lua_getiuservalue(L, idx, 1);
        size_t n = 0;
        const char *s = lua_tolstring(L, -1, &n);
        p.text.assign(s, n);
        p.lua = true;
        lua_pop(L, 1);
        return p;
    }
    luaL_error(L, "expect: entry %d is a %s; give text or pattern(text)", pos,
               luaL_typename(L, idx));
    return p;
}

// expect(patterns [, timeout]): waits for the first of the patterns (one, or
// a list) in what the line sends. Returns the number of the one that
// matched, everything received up to the end of the match, and the match
// itself; nil on time-out (what came stays for the next expect).
int l_expect(lua_State *L) {
    Run *r = run_of(L);
    std::vector<Pattern> pats;
    if (lua_type(L, 1) == LUA_TTABLE && !luaL_testudata(L, 1, pattern_meta)) {
        lua_Integer n = luaL_len(L, 1);
        for (lua_Integer i = 1; i <= n; i++) {
            lua_geti(L, 1, i);
            pats.push_back(pattern_at(L, lua_gettop(L), (int)i));
            lua_pop(L, 1);
        }
    } else if (!lua_isnoneornil(L, 1)) {
        pats.push_back(pattern_at(L, 1, 1));
    }
    if (pats.empty()) return luaL_error(L, "expect: nothing to wait for");
    long ms = timeout_ms(L, 2, r, "expect");

    // A malformed pattern is the script's mistake: say so at once.
    std::string err;
    for (const Pattern &p : pats) {
        size_t s = 0, e = 0;
        if (p.lua && lua_search(r, "", p.text, &s, &e, &err) < 0)
            return luaL_error(L, "expect: %s", err.c_str());
    }

    Match m;
    int found = 0;
    int got = wait_until(r, ms, [&] {
        found = r->line->rx.find(pats, lua_search, r, &m, &err);
        return found != 0;
    });
    if (found < 0) return luaL_error(L, "expect: %s", err.c_str());
    if (got < 0) {
        return luaL_error(L, "expect: the line ended (end of input) while waiting for \"%s\"%s",
                          pats[0].text.c_str(), pats.size() > 1 ? " or the others" : "");
    }
    if (got == 0) {
        lua_pushnil(L);
        return 1;
    }
    std::string text = r->line->rx.take(m.end);
    lua_pushinteger(L, m.index + 1);
    lua_pushlstring(L, text.data(), text.size());
    lua_pushlstring(L, text.data() + m.start, m.end - m.start);
    return 3;
}

// pattern(text): marks text as a Lua pattern for expect.
int l_pattern(lua_State *L) {
    luaL_checkstring(L, 1);
    lua_newuserdatauv(L, 0, 1);
    lua_pushvalue(L, 1);
    lua_setiuservalue(L, -2, 1);
    luaL_setmetatable(L, pattern_meta);
    return 1;
}

int l_pattern_tostring(lua_State *L) {
    lua_getiuservalue(L, 1, 1);
    lua_pushfstring(L, "pattern(%s)", lua_tostring(L, -1));
    return 1;
}

// read_line([timeout]): the next line from the line, without its line end;
// nil on time-out (a partial line is kept for the next call).
int l_read_line(lua_State *L) {
    Run *r = run_of(L);
    long ms = timeout_ms(L, 1, r, "read_line");
    std::string line;
    int got = wait_until(r, ms, [&] { return r->line->rx.take_line(&line); });
    if (got == 0) {
        lua_pushnil(L);
        return 1;
    }
    if (got < 0) {
        if (r->line->rx.empty()) return luaL_error(L, "read_line: the line ended (end of input)");
        line = r->line->rx.take_all();
    }
    lua_pushlstring(L, line.data(), line.size());
    return 1;
}

// set_timeout(seconds): the default time-out of expect and read_line;
// returns the one before.
int l_set_timeout(lua_State *L) {
    Run *r = run_of(L);
    double t = luaL_checknumber(L, 1);
    if (std::isnan(t) || t < 0) return luaL_error(L, "set_timeout: give 0 or more seconds");
    lua_pushnumber(L, r->ctx->timeout);
    r->ctx->timeout = t;
    return 1;
}

// Waits `t` seconds, still reading the line (so that show() goes on).
void pause_reading(Run *r, double t) {
    double deadline = now_seconds() + t;
    for (;;) {
        double rest = deadline - now_seconds();
        if (rest <= 0) break;
        long ms = (long)(rest * 1000.0 + 0.999);
        if (r->line->eof) {
            struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
            nanosleep(&ts, nullptr);
        } else {
            r->line->receive(ms);
        }
    }
}

// sleep(seconds): waits, still reading the line.
int l_sleep(lua_State *L) {
    Run *r = run_of(L);
    double t = luaL_checknumber(L, 1);
    if (std::isnan(t) || t < 0 || t > 1e9) return luaL_error(L, "sleep: give 0 or more seconds");
    pause_reading(r, t);
    return 0;
}

// show(on): copy what the line sends to the user's screen; returns the
// setting before.
int l_show(lua_State *L) {
    Run *r = run_of(L);
    lua_pushboolean(L, r->line->show);
    r->line->show = lua_isnone(L, 1) ? true : lua_toboolean(L, 1);
    return 1;
}

// ---- Modem lines ----

int modem_error(lua_State *L, const char *fname, const std::string &err) {
    return luaL_error(L, "%s: %s", fname, err.c_str());
}

template <ModemLine which> int l_set_line(lua_State *L) {
    Run *r = run_of(L);
    const char *fname = which == ModemLine::dtr ? "set_dtr" : "set_rts";
    luaL_checkany(L, 1);
    std::string err;
    if (set_modem_line(r->line->out, which, lua_toboolean(L, 1), &err) < 0)
        return modem_error(L, fname, err);
    return 0;
}

// pulse_dtr / pulse_rts([seconds]): turns the line over for that long
// (0.1 s by default), then back as it was.
template <ModemLine which> int l_pulse_line(lua_State *L) {
    Run *r = run_of(L);
    const char *fname = which == ModemLine::dtr ? "pulse_dtr" : "pulse_rts";
    double t = luaL_optnumber(L, 1, 0.1);
    if (std::isnan(t) || t < 0 || t > 3600)
        return luaL_error(L, "%s: give 0 to 3600 seconds", fname);
    std::string err;
    int was = get_modem_line(r->line->out, which, &err);
    if (was < 0 || set_modem_line(r->line->out, which, !was, &err) < 0)
        return modem_error(L, fname, err);
    pause_reading(r, t);
    if (set_modem_line(r->line->out, which, was, &err) < 0) return modem_error(L, fname, err);
    return 0;
}

int l_send_break(lua_State *L) {
    Run *r = run_of(L);
    std::string err;
    if (send_break(r->line->out, &err) < 0) return modem_error(L, "send_break", err);
    return 0;
}

// ---- For the user ----

// print(...): the values, separated by tabs, as a line for the user.
int l_print(lua_State *L) {
    Run *r = run_of(L);
    std::string text;
    int n = lua_gettop(L);
    for (int i = 1; i <= n; i++) {
        size_t len = 0;
        const char *s = luaL_tolstring(L, i, &len);
        if (i > 1) text += '\t';
        text.append(s, len);
        lua_pop(L, 1);
    }
    tell_user(r, text + "\n");
    return 0;
}

// log(text): a line in the activity log, when there is one.
int l_log(lua_State *L) {
    Run *r = run_of(L);
    size_t len = 0;
    const char *s = luaL_tolstring(L, 1, &len);
    const Options &o = r->ctx->opts;
    if (o.logfile.empty()) return 0;
    std::string path = o.logfile;
    if (path[0] != '/' && !o.homedir.empty()) path = o.homedir + "/" + path;
    std::string line =
        log_line((long)time(nullptr), mask_secret(std::string(s, len), r->ctx->password));
    FILE *fp = fopen(path.c_str(), "a");
    if (!fp) return 0; // as pelorin does: a log that cannot be written is skipped
    fputs(line.c_str(), fp);
    fclose(fp);
    return 0;
}

// exit([code]): ends the script (and talvo) with that status; true is 0,
// false is 1.
int l_exit(lua_State *L) {
    int code = 0;
    if (lua_isboolean(L, 1))
        code = lua_toboolean(L, 1) ? 0 : 1;
    else
        code = (int)luaL_optinteger(L, 1, 0);
    exit(code & 0xff);
}

const luaL_Reg api[] = {
    {"send", l_send},
    {"expect", l_expect},
    {"pattern", l_pattern},
    {"read_line", l_read_line},
    {"set_timeout", l_set_timeout},
    {"sleep", l_sleep},
    {"show", l_show},
    {"set_dtr", l_set_line<ModemLine::dtr>},
    {"set_rts", l_set_line<ModemLine::rts>},
    {"pulse_dtr", l_pulse_line<ModemLine::dtr>},
    {"pulse_rts", l_pulse_line<ModemLine::rts>},
    {"send_break", l_send_break},
    {"print", l_print},
    {"log", l_log},
    {"exit", l_exit},
    {nullptr, nullptr},
};

void set_string(lua_State *L, const char *name, const std::string &value) {
    lua_pushlstring(L, value.data(), value.size());
    lua_setglobal(L, name);
}

// The functions and the values a script sees.
void install_api(lua_State *L, Run *r) {
    luaL_newmetatable(L, pattern_meta);
    lua_pushcfunction(L, l_pattern_tostring);
    lua_setfield(L, -2, "__tostring");
    lua_pop(L, 1);

    lua_getglobal(L, "string");
    lua_getfield(L, -1, "find");
    r->find_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pop(L, 1);

    lua_pushglobaltable(L);
    lua_pushlightuserdata(L, r);
    luaL_setfuncs(L, api, 1);
    lua_pop(L, 1);

    const Context &c = *r->ctx;
    set_string(L, "user", c.user);
    set_string(L, "password", c.password);
    char *end = nullptr;
    long n = strtol(c.term_lines.c_str(), &end, 10);
    if (!c.term_lines.empty() && end && *end == '\0' && n > 0 && n < INT_MAX)
        lua_pushinteger(L, n);
    else
        lua_pushnil(L);
    lua_setglobal(L, "terminal_lines");

    // arg[0] is the script, arg[1] ... its arguments, as for the lua command.
    lua_createtable(L, (int)c.opts.script_args.size(), 1);
    lua_pushlstring(L, c.opts.script.data(), c.opts.script.size());
    lua_rawseti(L, -2, 0);
    for (size_t i = 0; i < c.opts.script_args.size(); i++) {
        const std::string &a = c.opts.script_args[i];
        lua_pushlstring(L, a.data(), a.size());
        lua_rawseti(L, -2, (lua_Integer)i + 1);
    }
    lua_setglobal(L, "arg");
}

// The message of the error on top of the stack.
std::string error_text(lua_State *L) {
    size_t n = 0;
    const char *s = luaL_tolstring(L, -1, &n);
    std::string text(s, n);
    lua_pop(L, 1);
    return text;
}

} // namespace

std::string mask_secret(const std::string &text, const std::string &secret) {
    if (secret.empty()) return text;
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t at = text.find(secret, pos);
        if (at == std::string::npos) break;
        out.append(text, pos, at - pos);
        out += "********";
        pos = at + secret.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string log_line(long t, const std::string &text) {
    time_t tt = (time_t)t;
    struct tm tmv;
    localtime_r(&tt, &tmv);
    char stamp[80];
    snprintf(stamp, sizeof stamp, "%04d%02d%02d %02d:%02d:%02d ", tmv.tm_year + 1900,
             tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    std::string line = stamp;
    for (char c : text)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    return line + "\n";
}

int run_script(Context &ctx, Line &line) {
    lua_State *L = luaL_newstate();
    if (!L) {
        const char msg[] = "talvo: out of memory\r\n";
        if (write(line.user, msg, sizeof msg - 1) < 0) return 1;
        return 1;
    }
    luaL_openlibs(L);
    Run run{&ctx, &line, L, LUA_NOREF};
    install_api(L, &run);

    const std::string &script = ctx.opts.script;
    int status = 0;
    // Text only: a precompiled chunk could do what no source shows.
    if (luaL_loadfilex(L, script.c_str(), "t") != LUA_OK) {
        std::string msg = error_text(L);
        // luaL_loadfilex says "cannot open NAME: reason" without our name.
        tell_user(&run, (msg.compare(0, 12, "cannot open ") == 0 ? "talvo: " : "") + msg + "\n");
        status = 1;
    } else if (ctx.opts.check) {
        tell_user(&run, "talvo: " + script + ": no errors found\n");
    } else {
        for (const std::string &a : ctx.opts.script_args)
            lua_pushlstring(L, a.data(), a.size());
        if (lua_pcall(L, (int)ctx.opts.script_args.size(), 0, 0) != LUA_OK) {
            tell_user(&run, error_text(L) + "\n");
            status = 1;
        }
    }
    lua_close(L);
    return status;
}

} // namespace talvo
