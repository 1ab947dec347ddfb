"""The seeded fuzz tests are named after what each run is (seed, emulation,
kind of input), so that their names, which ctest shows and selects by, are
the same in every build."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FUZZ = os.path.join(os.environ.get("PELORIN_BUILD", os.getcwd()), "tests", "fuzz",
                    "test_vt100_fuzz")


class FuzzNamesTest(harness.E2ETest):

    def test_names_say_what_each_run_is(self):
        out = subprocess.run([FUZZ, "--gtest_list_tests", "--gtest_filter=Seeds/*"],
                             capture_output=True, text=True, timeout=30, check=True).stdout
        names = [l.split("#")[0].strip() for l in out.splitlines() if l.startswith("  ")]
        self.assertEqual(names, ["SurvivesAndStaysInsideTheWindow/" + n for n in (
            "seed1_VT102_text", "seed2_VT102_escapes", "seed3_ANSI_escapes",
            "seed4_MINIX_escapes", "seed5_ANSI_text", "seed6_VT102_escapes")])
        # The parameter is printed by its fields, never as raw bytes.
        self.assertNotIn("byte object", out)
        self.assertIn("seed 1, VT102, text", out)


if __name__ == "__main__":
    harness.main()
