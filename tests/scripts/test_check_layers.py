#!/usr/bin/env python3
"""The layering check on small source trees made for each case."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "..", "scripts", "check_layers.py")
sys.path.insert(0, os.path.dirname(SCRIPT))
sys.dont_write_bytecode = True
import check_layers  # noqa: E402


class Tree:
    """A src/ directory of the given files (path -> text)."""

    def __init__(self, files):
        self.tmp = tempfile.TemporaryDirectory()
        self.src = os.path.join(self.tmp.name, "src")
        for rel, text in files.items():
            path = os.path.join(self.src, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)

    def close(self):
        self.tmp.cleanup()


# Headers of every layer, so that includes resolve.
HEADERS = {
    "base/base.h": "",
    "base/messages.h": "",
    "line/line.h": "",
    "screen/screen.h": "",
    "screen/screen_internal.h": '#include "screen/screen.h"\n',
    "emulator/emulator.h": "",
    "settings/settings.h": "",
    "session/session.h": "",
    "dialing/dialing.h": "",
    "transfers/transfers.h": "",
    "files/files.h": "",
}


def problems(extra, pending=frozenset()):
    tree = Tree({**HEADERS, **extra})
    try:
        return check_layers.check(tree.src, pending=set(pending))
    finally:
        tree.close()


class LayerCheck(unittest.TestCase):
    def test_includes_that_point_down_pass(self):
        found, _ = problems({
            "base/log.cpp": '#include "base/base.h"\n#include "base/messages.h"\n',
            "line/open.cpp": '#include "base/base.h"\n#include "line/line.h"\n',
            "screen/out.cpp": '#include "base/base.h"\n#include "screen/screen_internal.h"\n',
            "emulator/vt.cpp": '#include "screen/screen.h"\n#include "emulator/emulator.h"\n',
            "dialing/dial.cpp": '#include "transfers/transfers.h"\n#include "line/line.h"\n'
                                '#include "settings/settings.h"\n',
            "transfers/run.cpp": '#include "settings/settings.h"\n#include "files/files.h"\n',
            "settings/menu.cpp": '#include "files/files.h"\n#include "screen/screen.h"\n',
            "session/loop.cpp": '#include "dialing/dialing.h"\n#include "emulator/emulator.h"\n',
        })
        self.assertEqual(found, [])

    def test_upward_includes_are_named_with_file_line_and_include(self):
        cases = [
            ("base/log.cpp", '#include "session/session.h"\n', "session/session.h"),
            ("line/open.cpp", '// opening\n#include "screen/screen.h"\n', "screen/screen.h"),
            ("screen/keys.cpp", '#include "line/line.h"\n', "line/line.h"),
            ("screen/out.cpp", '#  include "settings/settings.h"\n', "settings/settings.h"),
            ("emulator/vt.cpp", '#include "session/session.h"\n', "session/session.h"),
            ("line/line_more.h", '#include "emulator/emulator.h"\n', "emulator/emulator.h"),
        ]
        for rel, text, include in cases:
            with self.subTest(rel=rel, include=include):
                found, _ = problems({rel: text})
                self.assertEqual(len(found), 1, found)
                lineno = text.count("\n", 0, text.index("#"))
                self.assertTrue(found[0].startswith('%s:%d: includes "%s"'
                                                    % (rel, lineno + 1, include)), found[0])

    def test_the_upper_folders_include_only_the_ones_below_them(self):
        cases = [
            ("dialing/dial.cpp", "session/session.h"),
            ("settings/menu.cpp", "session/session.h"),
            ("files/pick.cpp", "session/session.h"),
            ("transfers/run.cpp", "dialing/dialing.h"),
            ("settings/menu.cpp", "transfers/transfers.h"),
            ("files/pick.cpp", "settings/settings.h"),
        ]
        for rel, include in cases:
            with self.subTest(rel=rel, include=include):
                found, _ = problems({rel: '#include "%s"\n' % include})
                self.assertEqual(len(found), 1, found)
                self.assertTrue(found[0].startswith('%s:1: includes "%s"' % (rel, include)),
                                found[0])

    def test_a_path_relative_to_the_file_is_followed(self):
        found, _ = problems({"screen/out.cpp": '#include "../session/session.h"\n'})
        self.assertEqual(len(found), 1, found)
        self.assertIn('screen/out.cpp:1: includes "../session/session.h"', found[0])
        found, _ = problems({"screen/out.cpp": '#include "screen_internal.h"\n'})
        self.assertEqual(found, [])

    def test_system_headers_and_unknown_names_are_not_the_programs(self):
        found, _ = problems({"base/log.cpp": '#include <cstdio>\n#include "gtest/gtest.h"\n'})
        self.assertEqual(found, [])

    def test_a_folder_without_a_row_fails(self):
        found, _ = problems({"network/tcp.cpp": '#include "base/base.h"\n'})
        self.assertEqual(len(found), 1, found)
        self.assertIn("network/ has no row", found[0])

    def test_the_companion_programs_share_only_base_and_the_line(self):
        found, _ = problems({"talvo/run.cpp": '#include "base/base.h"\n#include "line/line.h"\n'})
        self.assertEqual(found, [])
        found, _ = problems({"textpump/run.cpp": '#include "base/base.h"\n#include "line/line.h"\n',
                             "talvo/show.cpp": '#include "screen/screen.h"\n'})
        self.assertEqual(len(found), 2, found)
        self.assertIn('talvo/show.cpp:1: includes "screen/screen.h"', found[0])
        self.assertIn('textpump/run.cpp:2: includes "line/line.h"', found[1])

    def test_pending_includes_are_reported_and_a_stale_entry_fails(self):
        pending = {("emulator/vt.cpp", "session/session.h")}
        found, seen = problems({"emulator/vt.cpp": '#include "session/session.h"\n'}, pending)
        self.assertEqual(found, [])
        self.assertEqual(seen, [("emulator/vt.cpp", "session/session.h")])
        found, _ = problems({"emulator/vt.cpp": '#include "screen/screen.h"\n'}, pending)
        self.assertEqual(found, ["emulator/vt.cpp no longer includes session/session.h: "
                                 "remove it from PENDING"])

    def test_the_command_fails_on_an_upward_include_and_says_where(self):
        tree = Tree({**HEADERS, "line/open.cpp": '#include "session/session.h"\n'})
        try:
            run = subprocess.run([sys.executable, SCRIPT, tree.src], capture_output=True,
                                 text=True, timeout=60)
        finally:
            tree.close()
        self.assertEqual(run.returncode, 1)
        self.assertIn('line/open.cpp:1: includes "session/session.h"', run.stderr)


if __name__ == "__main__":
    unittest.main()
