// Shell-style wildcard matching for the file selector's name filters.
//
// The matcher walks the pattern and the text together and backtracks only at
// "*". When the text runs out under a "*", no later starting position can
// match either, so the abort result (-1) stops every enclosing "*" at once;
// that keeps patterns with many stars from trying every split of the text.
#include "files/files.h"

namespace {

// A set member at *p: a backslash makes the next character ordinary. Returns
// the member's byte value and leaves p on its last character, or -1 (p on
// the terminator) when the pattern ends first.
int set_member(const char *&p) {
    if (*p == '\\') {
        if (p[1] == '\0') {
            p++;
            return -1;
        }
        p++;
    }
    return (unsigned char)*p;
}

// No member precedes a range that opens the set: such a range matches nothing.
constexpr int NO_MEMBER = 256;

} // namespace

int DoMatch(const char *text, const char *p) {
    for (; *p != '\0'; text++, p++) {
        if (*text == '\0' && *p != '*') return -1;
        switch (*p) {
        case '\\':
            // A backslash at the end of the pattern matches nothing.
            if (*++p == '\0') return 0;
            if (*text != *p) return 0;
            break;
        case '?':
            break;
        case '*': {
            // A run of stars is one star: "**" at the end matches the rest of
            // the text too, also when nothing is left of it.
            while (*++p == '*') {
            }
            if (*p == '\0') return 1;
            while (*text != '\0') {
                int matched = DoMatch(text++, p);
                if (matched != 0) return matched;
            }
            return -1;
        }
        case '[': {
            const int c = (unsigned char)*text;
            const bool reverse = p[1] == '!';
            if (reverse) p++;
            bool matched = false;
            int last = NO_MEMBER;
            bool first = true;
            for (p++; *p != '\0'; p++) {
                // A "]" right after the opening (or "!") is a member; any
                // other unescaped "]" closes the set.
                if (*p == ']' && !first) break;
                first = false;
                if (*p == '-' && p[1] != ']' && p[1] != '\0') {
                    p++;
                    int upper = set_member(p);
                    if (upper < 0) break;
                    if (last != NO_MEMBER && c >= last && c <= upper) matched = true;
                    last = upper;
                    continue;
                }
                if (*p == '-' && last == NO_MEMBER) continue; // a lone leading "-"
                int member = set_member(p);
                if (member < 0) break;
                if (c == member) matched = true;
                last = member;
            }
            if (matched == reverse) return 0;
            // A set without its "]" took the rest of the pattern: step back
            // so that the loop's increment lands on the terminator.
            if (*p == '\0') p--;
            break;
        }
        default:
            if (*text != *p) return 0;
            break;
        }
    }
    return *text == '\0' ? 1 : 0;
}

int wildmat(const char *text, const char *pattern) {
    if (text == nullptr) text = "";
    if (pattern == nullptr) pattern = "";
    // Hidden names need an explicit dot.
    if ((pattern[0] == '?' || pattern[0] == '*') && text[0] == '.') return 0;
    return DoMatch(text, pattern) == 1;
}
