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
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace talvo {

namespace {

// What the functions work on; the upvalue of each of them.
struct Run {
    Context *ctx;
    Line *line;
    lua_State *L;
    std::string before;     // what came before the match of the last expect
    size_t dropped = 0;     // bytes cut from the front of the last expect's text
    bool timed_out = false; // the last wait ended by its time-out
    std::string transcript; // the transcript's file, "" for none
};

const char *const pattern_meta = "talvo.pattern";

Run *run_of(lua_State *L) {
    return static_cast<Run *>(lua_touserdata(L, lua_upvalueindex(1)));
}

// Text for the user: the password never shows.
void tell_user(Run *r, const std::string &text) {
    r->line->tell(text);
}

// A time-out argument in seconds: nil gives the default; math.huge (or
// anything past a billion seconds) waits without limit, returned as -1 ms.
long timeout_ms(lua_State *L, int idx, Run *r, const char *fname) {
    double t = luaL_optnumber(L, idx, r->ctx->timeout);
    if (std::isnan(t) || t < 0) luaL_error(L, "%s: the time-out must be 0 or more seconds", fname);
    if (t > 1e9) return -1;
    return (long)(t * 1000.0 + 0.5);
}

// Raises the error that stops a script a signal interrupted.
void check_interrupted(lua_State *L) {
    if (interrupted_by) luaL_error(L, "interrupted");
}

// Waits until `ready` holds, reading the line meanwhile: 1 ready, 0 time-out,
// -1 when the line ended first. What has already arrived is always looked
// at, also with a time-out of 0. `ready` is given the deadline (negative:
// none) and says 1 ready, 0 not yet, -1 out of time.
template <typename Ready> int wait_until(Run *r, long ms, Ready ready) {
    double deadline = ms >= 0 ? now_seconds() + (double)ms / 1000.0 : -1;
    bool looked = false;
    r->timed_out = false;
    for (;;) {
        int state = ready(deadline);
        if (state > 0) return 1;
        if (state < 0) break;
        if (r->line->eof) return -1;
        check_interrupted(r->L);
        long left = -1;
        if (ms >= 0) {
            double rest = deadline - now_seconds();
            if (rest <= 0 && looked) break;
            left = rest > 0 ? (long)(rest * 1000.0 + 0.999) : 0;
        }
        r->line->receive(left);
        looked = true;
    }
    r->timed_out = true;
    return 0;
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

// Pushes the captures of a match in buf: texts, and positions (from 1) for
// "()". Their count.
int push_captures(lua_State *L, const std::string &buf, const Match &m) {
    luaL_checkstack(L, (int)m.captures.size(), "too many captures");
    for (const Capture &c : m.captures) {
        if (c.position)
            lua_pushinteger(L, (lua_Integer)c.start + 1);
        else
            lua_pushlstring(L, buf.data() + c.start, c.len);
    }
    return (int)m.captures.size();
}

// expect(patterns [, timeout]): waits for the first of the patterns (one, or
// a list) in what the line sends. Returns the number of the one that
// matched, everything received up to the end of the match, the match
// itself and the pattern's captures; nil on time-out (what came stays for
// the next expect). The time-out also ends a search that takes too long.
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
        Match none;
        if (p.lua && pattern_find("", p.text, -1, &none, &err) == pattern_malformed)
            return luaL_error(L, "expect: %s", err.c_str());
    }

    Match m;
    int found = 0;
    int got = wait_until(r, ms, [&](double deadline) {
        found = r->line->rx.find(pats, deadline, &m, &err);
        return found == pattern_out_of_time ? -1 : found == 1 ? 1 : 0;
    });
    if (found == pattern_malformed) return luaL_error(L, "expect: %s", err.c_str());
    if (got < 0) {
        return luaL_error(L, "expect: the line ended (end of input) while waiting for \"%s\"%s",
                          pats[0].text.c_str(), pats.size() > 1 ? " or the others" : "");
    }
    if (got == 0) {
        lua_pushnil(L);
        return 1;
    }
    r->dropped = r->line->rx.dropped();
    std::string text = r->line->rx.take(m.end);
    r->before.assign(text, 0, m.start);
    lua_pushinteger(L, m.index + 1);
    lua_pushlstring(L, text.data(), text.size());
    lua_pushlstring(L, text.data() + m.start, m.end - m.start);
    return 3 + push_captures(L, text, m);
}

// before(): what came before the match of the last expect.
int l_before(lua_State *L) {
    Run *r = run_of(L);
    lua_pushlstring(L, r->before.data(), r->before.size());
    return 1;
}

// dropped(): how many bytes were cut from the front of the last expect's
// text because more than the buffer's size arrived before the match.
int l_dropped(lua_State *L) {
    lua_pushinteger(L, (lua_Integer)run_of(L)->dropped);
    return 1;
}

// set_buffer_size(bytes): how much expect keeps of what has not matched yet;
// returns the size before.
int l_set_buffer_size(lua_State *L) {
    Run *r = run_of(L);
    lua_Integer n = luaL_checkinteger(L, 1);
    if (n < (lua_Integer)ReceiveBuffer::min_limit || n > (lua_Integer)ReceiveBuffer::max_limit)
        return luaL_error(L, "set_buffer_size: give %d to %d bytes", (int)ReceiveBuffer::min_limit,
                          (int)ReceiveBuffer::max_limit);
    lua_pushinteger(L, (lua_Integer)r->line->rx.limit());
    r->line->rx.set_limit((size_t)n);
    return 1;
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
    int got = wait_until(r, ms, [&](double) { return r->line->rx.take_line(&line) ? 1 : 0; });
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

// Waits `t` seconds (math.huge: for good), still reading the line (so that
// show() goes on).
void pause_reading(Run *r, double t) {
    const bool forever = std::isinf(t) || t > 1e9;
    double deadline = now_seconds() + (forever ? 0 : t);
    for (;;) {
        check_interrupted(r->L);
        double rest = forever ? 1e6 : deadline - now_seconds();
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
    if (std::isnan(t) || t < 0) return luaL_error(L, "sleep: give 0 or more seconds");
    pause_reading(r, t);
    return 0;
}

// clock(): seconds on a clock that only goes forward, with fractions.
int l_clock(lua_State *L) {
    lua_pushnumber(L, now_seconds());
    return 1;
}

// flush(): drops what has arrived so far, also what is still on its way
// into talvo.
int l_flush(lua_State *L) {
    Run *r = run_of(L);
    r->line->receive_pending();
    r->line->rx.clear();
    return 0;
}

// quiet(seconds [, timeout]): waits until the line has sent nothing for
// that long; true then, nil when the time-out came first. What arrives
// meanwhile stays for expect and read_line.
int l_quiet(lua_State *L) {
    Run *r = run_of(L);
    double need = luaL_checknumber(L, 1);
    if (std::isnan(need) || need < 0 || need > 1e9)
        return luaL_error(L, "quiet: give 0 or more seconds of silence");
    long ms = timeout_ms(L, 2, r, "quiet");
    double until = ms >= 0 ? now_seconds() + (double)ms / 1000.0 : -1;
    double silent_since = now_seconds();
    r->timed_out = false;
    for (;;) {
        check_interrupted(L);
        double now = now_seconds();
        if (now - silent_since >= need) break;
        if (r->line->eof) return luaL_error(L, "quiet: the line ended (end of input)");
        double wait = silent_since + need - now;
        if (until >= 0) {
            if (now >= until) {
                r->timed_out = true;
                lua_pushnil(L);
                return 1;
            }
            if (until - now < wait) wait = until - now;
        }
        if (r->line->receive((long)(wait * 1000.0 + 0.999)) > 0) silent_since = now_seconds();
    }
    lua_pushboolean(L, 1);
    return 1;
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

// modem_lines(): a table of the modem lines (cd, cts, dsr, ri, dtr, rts,
// each true or false), nil on a line without them.
int l_modem_lines(lua_State *L) {
    Run *r = run_of(L);
    std::string err;
    int bits = 0;
    if (get_modem_bits(r->line->out, &bits, &err) < 0) {
        lua_pushnil(L);
        return 1;
    }
    static const struct {
        const char *name;
        int bit;
    } names[] = {{"cd", TIOCM_CAR}, {"cts", TIOCM_CTS}, {"dsr", TIOCM_DSR},
                 {"ri", TIOCM_RNG}, {"dtr", TIOCM_DTR}, {"rts", TIOCM_RTS}};
    lua_createtable(L, 0, 6);
    for (const auto &n : names) {
        lua_pushboolean(L, (bits & n.bit) != 0);
        lua_setfield(L, -2, n.name);
    }
    return 1;
}

// ---- Line settings ----

// set_speed(n): the line's speed in bit/s from now on.
int l_set_speed(lua_State *L) {
    Run *r = run_of(L);
    std::string speed;
    if (lua_type(L, 1) == LUA_TNUMBER && lua_isinteger(L, 1))
        speed = std::to_string(lua_tointeger(L, 1));
    else
        speed = luaL_checkstring(L, 1);
    std::string err;
    if (check_speed(speed, &err) < 0) return luaL_error(L, "set_speed: %s", err.c_str());
    if (set_line_speed(r->line->out, speed, &err) < 0)
        return luaL_error(L, "set_speed: %s", err.c_str());
    return 0;
}

// set_format(text): data bits, parity and stop bits from now on ("8N1").
int l_set_format(lua_State *L) {
    Run *r = run_of(L);
    LineFormat f;
    std::string err;
    if (parse_format(luaL_checkstring(L, 1), &f, &err) < 0)
        return luaL_error(L, "set_format: %s", err.c_str());
    if (set_line_format(r->line->out, f, &err) < 0)
        return luaL_error(L, "set_format: %s", err.c_str());
    r->line->soft_parity = soft_parity_of(f);
    return 0;
}

// ---- The transcript ----

// Starts keeping what is received and sent in `path` (appended, mode 0600),
// or stops with nil. Returns the file kept before, or nil.
int open_transcript(Run *r, const std::string &path, std::string *err) {
    if (r->line->transcript >= 0) close(r->line->transcript);
    r->line->transcript = -1;
    r->transcript.clear();
    if (path.empty()) return 0;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        *err = "cannot open " + path + ": " + strerror(errno);
        return -1;
    }
    r->line->transcript = fd;
    r->transcript = path;
    return 0;
}

int l_transcript(lua_State *L) {
    Run *r = run_of(L);
    std::string path = lua_isnoneornil(L, 1) ? "" : luaL_checkstring(L, 1);
    if (lua_isnoneornil(L, 1) == false && path.empty())
        return luaL_error(L, "transcript: give a file name, or nil to stop");
    std::string old = r->transcript;
    std::string err;
    if (open_transcript(r, path, &err) < 0) return luaL_error(L, "transcript: %s", err.c_str());
    if (old.empty())
        lua_pushnil(L);
    else
        lua_pushlstring(L, old.data(), old.size());
    return 1;
}

// ---- For the user ----

// ask(prompt [, hidden]): the user's answer, or nil when nobody can be
// asked or the user declined.
int l_ask(lua_State *L) {
    Run *r = run_of(L);
    std::string prompt = luaL_checkstring(L, 1);
    bool hidden = lua_toboolean(L, 2);
    std::string answer;
    int got = ask_user(*r->ctx, r->line->mask(prompt), hidden, &answer);
    check_interrupted(L);
    if (got <= 0) {
        lua_pushnil(L);
        return 1;
    }
    // An answer that was not to be seen is kept out of sight as the
    // password is.
    if (hidden && !answer.empty()) r->line->secrets.push_back(answer);
    lua_pushlstring(L, answer.data(), answer.size());
    return 1;
}

// interact([escape]): the user's keyboard talks to the line until the
// escape (Ctrl-] by default) is typed: true then, nil when the line ended.
int l_interact(lua_State *L) {
    Run *r = run_of(L);
    if (r->ctx->ask_fd >= 0)
        return luaL_error(L, "interact: under pelorin the keyboard reaches the line already");
    size_t n = 0;
    const char *esc = luaL_optlstring(L, 1, "\x1d", &n);
    if (n != 1) return luaL_error(L, "interact: the escape is one character");
    std::string err;
    int got = interact_user(*r->line, esc[0], &err);
    check_interrupted(L);
    if (got < 0) return luaL_error(L, "interact: %s", err.c_str());
    if (got == 0)
        lua_pushnil(L);
    else
        lua_pushboolean(L, 1);
    return 1;
}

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
    r->line->tell(text + "\n", true);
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
    std::string line = log_line((long)time(nullptr), r->line->mask(std::string(s, len)));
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
    {"modem_lines", l_modem_lines},
    {"set_speed", l_set_speed},
    {"set_format", l_set_format},
    {"transcript", l_transcript},
    {"before", l_before},
    {"dropped", l_dropped},
    {"set_buffer_size", l_set_buffer_size},
    {"clock", l_clock},
    {"flush", l_flush},
    {"quiet", l_quiet},
    {"ask", l_ask},
    {"interact", l_interact},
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

// io.stderr as the script sees it: what it writes reaches the user with the
// password masked, as everything else talvo shows.
ssize_t masked_stderr_write(void *cookie, const char *buf, size_t n) {
    Line *line = static_cast<Line *>(cookie);
    std::string masked = line->mask(std::string(buf, n));
    if (write_all(line->user, masked.data(), masked.size()) < 0) return -1;
    return (ssize_t)n;
}

// Puts the masking stream in io.stderr's place; returns it (null when it
// could not be made: io.stderr then stays as it was).
FILE *mask_io_stderr(lua_State *L, Line *line) {
    cookie_io_functions_t io = {nullptr, masked_stderr_write, nullptr, nullptr};
    FILE *f = fopencookie(line, "w", io);
    if (!f) return nullptr;
    setvbuf(f, nullptr, _IONBF, 0);
    lua_getglobal(L, "io");
    lua_getfield(L, -1, "stderr");
    luaL_Stream *stream = static_cast<luaL_Stream *>(luaL_testudata(L, -1, LUA_FILEHANDLE));
    if (stream && stream->f == stderr) {
        stream->f = f;
    } else {
        fclose(f);
        f = nullptr;
    }
    lua_pop(L, 2);
    return f;
}

// The state being run, for the signal handler.
lua_State *running_state = nullptr;

void stop_hook(lua_State *L, lua_Debug *) {
    lua_sethook(L, nullptr, 0, 0);
    luaL_error(L, "interrupted");
}

// Runs the function on top of the stack with the script's arguments: 0, or
// 1 after an error (which the user is told).
int run_chunk(Run *r, int nargs) {
    if (lua_pcall(r->L, nargs, 0, 0) != LUA_OK) {
        tell_user(r, error_text(r->L) + "\n");
        return 1;
    }
    return 0;
}

} // namespace

volatile sig_atomic_t interrupted_by = 0;

void interrupt_script(int sig) {
    interrupted_by = sig;
    // Safe in a signal handler: the next instruction of the script stops.
    if (running_state)
        lua_sethook(running_state, stop_hook, LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT, 1);
}

std::string mask_secret(const std::string &text, const std::string &secret) {
    if (secret.empty() || text.size() < secret.size()) return text;
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        if (text.size() - pos >= secret.size() &&
            strncasecmp(text.data() + pos, secret.data(), secret.size()) == 0) {
            out += "********";
            pos += secret.size();
        } else {
            out += text[pos++];
        }
    }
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
    line.secrets.clear();
    if (!ctx.password.empty()) line.secrets.push_back(ctx.password);
    Run run{&ctx, &line, L, "", 0, false, ""};
    install_api(L, &run);
    FILE *masked_stderr = mask_io_stderr(L, &line);
    running_state = L;

    const Options &o = ctx.opts;
    int status = 0;
    std::string err;
    if (!o.transcript.empty() && open_transcript(&run, o.transcript, &err) < 0) {
        tell_user(&run, "talvo: --transcript: " + err + "\n");
        status = 2;
    }
    for (size_t i = 0; status == 0 && i < o.chunks.size(); i++) {
        // Text only, as the script: a precompiled chunk could do what no
        // source shows.
        const std::string &chunk = o.chunks[i];
        if (luaL_loadbufferx(L, chunk.data(), chunk.size(), "=(command line)", "t") != LUA_OK) {
            tell_user(&run, error_text(L) + "\n");
            status = 1;
        } else if (!o.check) {
            status = run_chunk(&run, 0);
        } else {
            lua_pop(L, 1);
        }
    }
    if (status == 0 && !o.script.empty()) {
        if (luaL_loadfilex(L, o.script.c_str(), "t") != LUA_OK) {
            std::string msg = error_text(L);
            // luaL_loadfilex says "cannot open NAME: reason" without our name.
            tell_user(&run,
                      (msg.compare(0, 12, "cannot open ") == 0 ? "talvo: " : "") + msg + "\n");
            status = 1;
        } else if (o.check) {
            tell_user(&run, "talvo: " + o.script + ": no errors found\n");
        } else {
            for (const std::string &a : o.script_args)
                lua_pushlstring(L, a.data(), a.size());
            status = run_chunk(&run, (int)o.script_args.size());
        }
    } else if (status == 0 && o.check) {
        tell_user(&run, "talvo: (command line): no errors found\n");
    }
    // Chunks alone are one command and its answer: a wait that ran out of
    // time at the end of them fails the command.
    if (status == 0 && o.script.empty() && run.timed_out) status = 1;
    running_state = nullptr;
    lua_close(L);
    if (masked_stderr) fclose(masked_stderr);
    if (line.transcript >= 0) close(line.transcript);
    line.transcript = -1;
    return status;
}

} // namespace talvo
