"""vttest on the demo line, its tests of later terminals: the ECMA-48 cursor
movements, colours and other controls and the VT220 screen display, as far
as a VT102 with the controls of today's hosts can pass them. They look in
pelorin as they do in a tmux pane running vttest itself, except where tmux
lacks a control (CHT, HPR, VPR): there pelorin draws what vttest asks for."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import test_vttest as vt  # noqa: E402
from test_emulator import row_text  # noqa: E402


class LaterTerminalsTest(vt.VttestBase):
    # ---- Menu 11 ----

    def test_ecma48_and_vt220_screens(self):
        ref, got = self.choose("11", "Menu 11")
        self.compare("menu 11", ref, got)

        # ECMA-48 cursor movements: CHT, HPR and VPR are missing in tmux.
        self.choose("5", "Menu 11.5")
        for item in "123456789":
            ref, got = self.choose(item, "Push <RETURN>")
            rows = [row_text(r) for r in got]
            if item == "4":
                self.assertEqual(rows[1], rows[7], "CHT lines as normal tabs")
                self.assertEqual(rows[4].replace("+", "*"), rows[7])
            elif item in "59":
                box = [r[19:59] for r in rows[5:18]]
                self.assertEqual(box[0], "*" * 40, "\n".join(rows))
                self.assertEqual(box[12], "*" * 40, "\n".join(rows))
                for r in box[1:12]:
                    self.assertEqual(r, "*" + " " * 38 + "*", "\n".join(rows))
            else:
                self.compare("ECMA-48 cursor movement %s" % item, ref, got)
            self.both("Enter", "Menu 11.5")
        self.choose("0", "Menu 11")

        # ECMA-48 colours: the test pattern, SGR 0, the clears with the
        # background colour (by erasing, and by ECH and indexing).
        self.choose("6", "Menu 11.6")
        for item in "2345":
            ref, got = self.choose(item, "Push <RETURN>")
            self.compare("colours %s" % item, ref, got)
            self.both("Enter", "Menu 11.6")
        # The frame of the cursor movements again on a coloured background:
        # the screen alignment fills with E's in the default colours
        # whatever the pen is.
        self.choose("6", "Menu 11.6.6")
        ref, got = self.choose("1", "Push <RETURN>")
        self.compare("cursor movements with colours", ref, got)
        for n in range(30):
            if "Menu 11.6.6" in row_text(sum(self.both("Enter")[1], [])):
                break
        self.choose("0", "Menu 11.6")
        self.choose("0", "Menu 11")

        # Repeat, scroll down and scroll up.
        self.choose("7", "Menu 11.7")
        for item in "236":
            ref, got = self.choose(item, "Push <RETURN>")
            self.compare("miscellaneous %s" % item, ref, got)
            self.both("Enter", "Menu 11.7")
        self.choose("0", "Menu 11")

        # VT220: the visible cursor and erase character.
        self.choose("1", "Menu 11.1")
        self.choose("2", "Menu 11.1.2")
        for item in "23":
            ref, got = self.choose(item, "Push <RETURN>")
            self.compare("VT220 screen display %s" % item, ref, got)
            self.through_screens("VT220 screen display %s" % item, last="Menu 11.1.2")



if __name__ == "__main__":
    harness.main()
