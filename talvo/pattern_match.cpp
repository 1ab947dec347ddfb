// Lua patterns, matched the way string.find matches them, but with a time
// limit: a pattern such as "a-a-a-a-a-a-b" backtracks for minutes over a few
// hundred bytes, and expect's time-out has to end the wait all the same.
// string.find runs in C, where no Lua hook can stop it, so talvo has its own
// matcher that counts its steps and looks at the clock now and then.
#include "talvo.h"

#include <cctype>
#include <cstring>

namespace talvo {

namespace {

constexpr int max_captures = 32;      // as Lua's LUA_MAXCAPTURES
constexpr int max_depth = 200;        // nested calls, as Lua's MAXCCALLS
constexpr long steps_per_look = 4096; // steps between looks at the clock
constexpr char esc = '%';

// Both marks are negative, so neither can be taken for a real capture length, which is 0 or more.
constexpr long cap_unfinished = -1;
constexpr long cap_position = -2;

// Why a match was abandoned.
struct Malformed {
    // pattern_find hands this text to its caller in *err.
    std::string what;
};
struct OutOfTime {};

// One search's state. steps runs on across all starting points, so many short failed attempts
// still reach a look at the clock; level and depth start afresh for each one.
struct MatchState {
    // Ends are compared as pointers, so zero bytes may stand in both text and pattern. The
    // caller's strings must outlive the search.
    const char *src_init, *src_end, *p_end;
    double deadline; // < 0: none
    long steps = 0;
    int depth = max_depth;
    int level = 0;
    // Entries below level are in use; len holds a length or one of the two marks above.
    struct {
        const char *init;
        long len;
    } capture[max_captures];

    void step() {
        if (++steps % steps_per_look == 0 && deadline >= 0 && now_seconds() > deadline)
            throw OutOfTime{};
    }
};

// l is the digit's character: '1' becomes index 0, and "%0" gives -1 and is refused. A capture
// still open is refused too, as in "(a%1)", because it has no length yet.
int check_capture(MatchState *ms, int l) {
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == cap_unfinished)
        throw Malformed{"invalid capture index %" + std::to_string(l + 1)};
    return l;
}

// Searches from the newest capture down, so parentheses nest: in "((a)b)" the first ')' closes
// index 1 and the second, finding that one closed, index 0.
int capture_to_close(MatchState *ms) {
    for (int level = ms->level - 1; level >= 0; level--)
        if (ms->capture[level].len == cap_unfinished) return level;
    throw Malformed{"invalid pattern capture"};
}

// Returns the place just past one item, where a repetition sign may stand: for "%d+" that is the
// '+'. p must be before p_end on entry.
const char *class_end(MatchState *ms, const char *p) {
    switch (*p++) {
    case esc:
        if (p == ms->p_end) throw Malformed{"malformed pattern (ends with '%')"};
        return p + 1;
    case '[':
        if (p < ms->p_end && *p == '^') p++;
        // The first character is consumed before any test for ']', so "[]]" is a set holding ']'.
        // At the pattern's end the loop goes round once more to reach the error instead of reading
        // *p.
        do { // look for the closing ']'
            if (p == ms->p_end) throw Malformed{"malformed pattern (missing ']')"};
            if (*(p++) == esc && p < ms->p_end) p++; // an escape such as "%]"
        } while (p == ms->p_end || *p != ']');
        return p + 1;
    default:
        return p;
    }
}

// c must be 0 to 255, as the is... functions require. An upper-case class letter inverts the
// result (%D is any non-digit); any other character, as in "%.", stands for itself.
bool match_class(int c, int cl) {
    bool res;
    switch (tolower(cl)) {
    case 'a':
        res = isalpha(c);
        break;
    case 'c':
        res = iscntrl(c);
        break;
    case 'd':
        res = isdigit(c);
        break;
    case 'g':
        res = isgraph(c);
        break;
    case 'l':
        res = islower(c);
        break;
    case 'p':
        res = ispunct(c);
        break;
    case 's':
        res = isspace(c);
        break;
    case 'u':
        res = isupper(c);
        break;
    case 'w':
        res = isalnum(c);
        break;
    case 'x':
        res = isxdigit(c);
        break;
    default:
        return cl == c;
    }
    return isupper(cl) ? !res : res;
}

// p at '[', ec at the closing ']'.
bool match_bracket_class(int c, const char *p, const char *ec) {
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == esc) {
            p++;
            if (match_class(c, (unsigned char)*p)) return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            // For "a-z" p moves on to 'z' and p - 2 is 'a'. A '-' just before the closing ']'
            // fails the test above and counts as a plain character.
            p += 2;
            if ((unsigned char)*(p - 2) <= c && c <= (unsigned char)*p) return sig;
        } else if ((unsigned char)*p == c) {
            return sig;
        }
    }
    return !sig;
}

// Fails at the end of the text, so the repetition loops stop there without a test of their own.
bool single_match(MatchState *ms, const char *s, const char *p, const char *ep) {
    if (s >= ms->src_end) return false;
    int c = (unsigned char)*s;
    switch (*p) {
    case '.':
        return true;
    case esc:
        return match_class(c, (unsigned char)*(p + 1));
    case '[':
        return match_bracket_class(c, p, ep - 1);
    default:
        return (unsigned char)*p == c;
    }
}

const char *match(MatchState *ms, const char *s, const char *p);

// p is at the two delimiters. With "%b()" on "(a(b)c)d", cont runs 1, 2, 1, 0 and the result
// points at 'd'.
const char *match_balance(MatchState *ms, const char *s, const char *p) {
    if (p >= ms->p_end - 1) throw Malformed{"malformed pattern (missing arguments to '%b')"};
    if (s >= ms->src_end || *s != *p) return nullptr;
    char b = *p, e = *(p + 1);
    int cont = 1;
    while (++s < ms->src_end) {
        ms->step();
        // The closing character is tested first, so with equal delimiters, as in "%b||", the
        // second one closes.
        if (*s == e) {
            if (--cont == 0) return s + 1;
        } else if (*s == b) {
            cont++;
        }
    }
    return nullptr;
}

// Takes as many as possible, then gives back one at a time until the rest matches: "a*ab" on
// "aaab" counts 3, fails there, and succeeds with 2.
const char *max_expand(MatchState *ms, const char *s, const char *p, const char *ep) {
    long i = 0;
    while (single_match(ms, s + i, p, ep)) {
        // This loop calls no match, so it must count its own steps or a long run would pass the
        // deadline unseen.
        ms->step();
        i++;
    }
    for (; i >= 0; i--) {
        const char *res = match(ms, s + i, ep + 1);
        if (res) return res;
    }
    return nullptr;
}

// Tries the rest of the pattern first and takes one more character only when that fails, so the
// shortest run wins.
const char *min_expand(MatchState *ms, const char *s, const char *p, const char *ep) {
    for (;;) {
        const char *res = match(ms, s, ep + 1);
        if (res) return res;
        if (!single_match(ms, s, p, ep)) return nullptr;
        s++;
    }
}

const char *start_capture(MatchState *ms, const char *s, const char *p, long what) {
    if (ms->level >= max_captures) throw Malformed{"too many captures"};
    ms->capture[ms->level].init = s;
    ms->capture[ms->level].len = what;
    ms->level++;
    const char *res = match(ms, s, p);
    // Undone on failure, so that the caller's next attempt finds the captures as they were.
    if (!res) ms->level--;
    return res;
}

const char *end_capture(MatchState *ms, const char *s, const char *p) {
    int l = capture_to_close(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char *res = match(ms, s, p);
    // Opened again, so that backtracking can close it at another place, as "(a*)ab" needs on
    // "aab".
    if (!res) ms->capture[l].len = cap_unfinished;
    return res;
}

const char *match_capture(MatchState *ms, const char *s, int l) {
    l = check_capture(ms, l);
    // The mark of a "()" capture turns into a huge size here, so the length test fails and a
    // reference to it matches nothing.
    size_t len = (size_t)ms->capture[l].len;
    if ((size_t)(ms->src_end - s) >= len && memcmp(ms->capture[l].init, s, len) == 0)
        return s + len;
    return nullptr;
}

// The default case of match: a single character class and its repetition.
const char *match_class_item(MatchState *ms, const char *s, const char **pp, bool *again) {
    const char *p = *pp;
    const char *ep = class_end(ms, p);
    *again = false;
    if (!single_match(ms, s, p, ep)) {
        // With none present, '*', '?' and '-' are still satisfied, while '+' or a single item
        // fails.
        if (ep < ms->p_end && (*ep == '*' || *ep == '?' || *ep == '-')) {
            *pp = ep + 1; // the item may be absent
            *again = true;
            return s;
        }
        return nullptr;
    }
    switch (ep < ms->p_end ? *ep : '\0') {
    case '?': {
        // Tries with the character taken first; if the rest then fails, match goes on without it.
        const char *res = match(ms, s + 1, ep + 1);
        if (res) return res;
        *pp = ep + 1;
        *again = true;
        return s;
    }
    case '+':
        // One character has already matched, so the greedy count starts after it.
        return max_expand(ms, s + 1, p, ep);
    case '*':
        return max_expand(ms, s, p, ep);
    case '-':
        return min_expand(ms, s, p, ep);
    default:
        *pp = ep;
        *again = true;
        // match's loop goes on from here without a nested call, so long plain stretches use up no
        // depth.
        return s + 1;
    }
}

// Matches the pattern from p on at s and returns the end of the match, or null. Helpers that
// recurse match the whole rest themselves, so again stays false and their result is final;
// otherwise the loop goes on.
const char *match(MatchState *ms, const char *s, const char *p) {
    if (ms->depth-- == 0) throw Malformed{"pattern too complex"};
    for (bool again = true; again && p != ms->p_end;) {
        ms->step();
        again = false;
        switch (*p) {
        case '(':
            if (p + 1 < ms->p_end && *(p + 1) == ')')
                s = start_capture(ms, s, p + 2, cap_position);
            else
                s = start_capture(ms, s, p + 1, cap_unfinished);
            break;
        case ')':
            s = end_capture(ms, s, p + 1);
            break;
        case '$':
            // '$' is an anchor only as the last character; elsewhere it is an ordinary one.
            if (p + 1 == ms->p_end) {
                s = s == ms->src_end ? s : nullptr;
                break;
            }
            s = match_class_item(ms, s, &p, &again);
            break;
        case esc:
            if (p + 1 < ms->p_end && *(p + 1) == 'b') {
                s = match_balance(ms, s, p + 2);
                if (s) {
                    // Skips "%b" and its two delimiters.
                    p += 4;
                    again = true;
                }
            } else if (p + 1 < ms->p_end && *(p + 1) == 'f') {
                p += 2;
                if (p >= ms->p_end || *p != '[')
                    throw Malformed{"missing '[' after '%f' in pattern"};
                const char *ep = class_end(ms, p);
                // Text start and end count as a zero byte, so "%f[%w]" can match before a word at
                // the very start. The test takes no characters: s stays.
                int previous = s == ms->src_init ? 0 : (unsigned char)*(s - 1);
                int current = s < ms->src_end ? (unsigned char)*s : 0;
                if (!match_bracket_class(previous, p, ep - 1) &&
                    match_bracket_class(current, p, ep - 1)) {
                    p = ep;
                    again = true;
                } else {
                    s = nullptr;
                }
            } else if (p + 1 < ms->p_end && isdigit((unsigned char)*(p + 1))) {
                s = match_capture(ms, s, (unsigned char)*(p + 1));
                if (s) {
                    p += 2;
                    again = true;
                }
            } else {
                s = match_class_item(ms, s, &p, &again);
            }
            break;
        default:
            s = match_class_item(ms, s, &p, &again);
            break;
        }
        if (!s) break;
    }
    ms->depth++;
    return s;
}

} // namespace

int pattern_find(const std::string &subject, const std::string &pattern, double deadline, Match *m,
                 std::string *err) {
    // Without special characters a pattern is plain text, as for string.find.
    if (pattern.find_first_of("^$*+?.([%-") == std::string::npos) {
        // This path has no captures and never looks at the deadline. An empty pattern is found at
        // 0.
        size_t at = subject.find(pattern);
        if (at == std::string::npos) return 0;
        m->start = at;
        m->end = at + pattern.size();
        m->captures.clear();
        return 1;
    }
    MatchState ms;
    ms.src_init = subject.data();
    ms.src_end = subject.data() + subject.size();
    const char *p = pattern.data();
    ms.p_end = pattern.data() + pattern.size();
    ms.deadline = deadline;
    bool anchor = p < ms.p_end && *p == '^';
    if (anchor) p++;
    try {
        const char *s1 = ms.src_init;
        // The end of the text is tried as a start too, so an empty subject gets one attempt and
        // "$" can match. An anchored pattern is tried once.
        do {
            ms.level = 0;
            ms.depth = max_depth;
            const char *e = match(&ms, s1, p);
            if (e) {
                m->start = (size_t)(s1 - ms.src_init);
                m->end = (size_t)(e - ms.src_init);
                m->captures.clear();
                // An unclosed "(a" gets through match and is noticed only here, when the lengths
                // are read.
                for (int i = 0; i < ms.level; i++) {
                    Capture c;
                    c.start = (size_t)(ms.capture[i].init - ms.src_init);
                    if (ms.capture[i].len == cap_position)
                        c.position = true;
                    else if (ms.capture[i].len == cap_unfinished)
                        throw Malformed{"unfinished capture"};
                    else
                        c.len = (size_t)ms.capture[i].len;
                    m->captures.push_back(c);
                }
                return 1;
            }
        } while (s1++ < ms.src_end && !anchor);
    } catch (const Malformed &e) {
        *err = e.what;
        return pattern_malformed;
    } catch (const OutOfTime &) {
        return pattern_out_of_time;
    }
    return 0;
}

} // namespace talvo
