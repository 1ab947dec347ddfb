#!/usr/bin/env python3
"""Checks that the includes of the program only point down its layers.

Every folder under src/ is one subsystem. The lower layers stand alone; the
upper folders have a declared order (files, settings, transfers, dialing,
session), each including only the ones below it, so that nothing but the
session includes session/ and no two upper folders include each other. The
table below says which folders the files of each folder may include (with #include "folder/file.h", or a
path relative to the including file); a file including a header of a folder
that is not allowed is reported with the file and the include, and the
check fails.

    check_layers.py [SRC_DIR]      (default: the src/ beside this script)
"""

import os
import re
import sys

# The subsystems, lowest first, and what each may include besides itself.
# The lower layers stand alone: base needs nothing; the line and the screen
# only base; the emulator draws through the screen. The companion programs
# share only base, and the script interpreter the line too, which it opens
# itself.
LOWER = {
    "base": set(),
    "line": {"base"},
    "screen": {"base"},
    "emulator": {"base", "screen"},
    "talvo": {"base", "line"},
    "textpump": {"base"},
}
# The upper folders in their order, lowest first: each may include the ones
# before it and every lower layer of the program. The file selector stands
# on the lower layers alone; the settings use it; the transfers and scripts
# read the settings; the dialing runs a login script after a connection; the
# session is on top, and nothing below it includes session/: what the
# features need of the session is handed to them through an interface of
# their own folder.
UPPER = ["files", "settings", "transfers", "dialing", "session"]
PROGRAM_LOWER = set(LOWER) - {"talvo", "textpump"}
ALLOWED = {name: deps | {name} for name, deps in LOWER.items()}
for i, name in enumerate(UPPER):
    ALLOWED[name] = PROGRAM_LOWER | set(UPPER[:i + 1])

# Upward includes that are known and being removed. They are reported but
# do not fail the check; an entry that no longer matches an include fails it,
# so that the list can only shrink. It is empty: every include points down.
PENDING = set()

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_SUFFIXES = (".cpp", ".cc", ".c", ".h", ".hpp")


def folder_of(src, path):
    """The subsystem folder of a path below src, or None outside it."""
    rel = os.path.relpath(path, src)
    if rel.startswith(".."):
        return None
    parts = rel.split(os.sep)
    return parts[0] if len(parts) > 1 else None


def target_of(src, including, include):
    """The file an include names, relative to src (as a '/' path), or None
    when it is no file of the program."""
    here = os.path.normpath(os.path.join(os.path.dirname(including), include))
    for candidate in (here, os.path.normpath(os.path.join(src, include))):
        if os.path.isfile(candidate) and folder_of(src, candidate) is not None:
            return os.path.relpath(candidate, src).replace(os.sep, "/")
    return None


def check(src, allowed=None, pending=None):
    """Problems found below src (a list of texts) and the pending upward
    includes still present (a list of (file, include) pairs)."""
    allowed = ALLOWED if allowed is None else allowed
    pending = PENDING if pending is None else pending
    problems, seen_pending = [], []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            folder = folder_of(src, path)
            if folder is None:
                problems.append("%s: a file outside every subsystem folder" % rel)
                continue
            if folder not in allowed:
                problems.append("%s: folder %s/ has no row in the layer table of %s"
                                % (rel, folder, os.path.basename(__file__)))
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = target_of(src, path, m.group(1))
                    if target is None:
                        continue
                    to = target.split("/")[0]
                    if to in allowed[folder]:
                        continue
                    if (rel, target) in pending:
                        seen_pending.append((rel, target))
                        continue
                    problems.append('%s:%d: includes "%s": %s/ may include only %s'
                                    % (rel, lineno, m.group(1), folder,
                                       ", ".join(sorted(allowed[folder]))))
    for rel, target in sorted(set(pending) - set(seen_pending)):
        problems.append("%s no longer includes %s: remove it from PENDING" % (rel, target))
    return problems, seen_pending


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    src = argv[1] if len(argv) > 1 else os.path.join(here, "..", "src")
    src = os.path.normpath(src)
    if not os.path.isdir(src):
        print("check_layers: no directory %s" % src, file=sys.stderr)
        return 2
    problems, seen_pending = check(src)
    for rel, target in seen_pending:
        print("pending: %s includes %s (being removed)" % (rel, target))
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print("check_layers: %d upward include(s) or table problem(s)" % len(problems),
              file=sys.stderr)
        return 1
    print("check_layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
