"""debian/changelog as the one source of the release dates: what a build of a version takes from
it (cmake/Changelog.cmake in script mode), and the refusal of a version it does not start with."""
import tempfile
import unittest
from pathlib import Path

from packages import SOURCE, run

CHANGELOG = """quillore-loader (3.5.0) stable; urgency=medium

  * Release 3.5.0.

 -- Quillore Team <team@quillore.example>  Tue,  5 Jan 2027 09:30:00 +0100

quillore-loader (3.4.1) stable; urgency=medium

  * Release 3.4.1.

 -- Quillore Team <team@quillore.example>  Fri, 18 Dec 2026 23:59:59 -0800
"""


class ReleaseDates(unittest.TestCase):
    def test_a_version_gets_its_entry_or_is_refused(self):
        cases = [
            ("3.5.0", 0, "2027-01-05\n    <release version=\"3.5.0\" date=\"2027-01-05\"/>\n"
                         "    <release version=\"3.4.1\" date=\"2026-12-18\"/>"),
            ("3.6.0", 1, "version 3.6.0 has no entry in debian/changelog: add one (dch -v 3.6.0)"),
            ("3.4.1", 1, "debian/changelog's newest entry is 3.5.0, the project is 3.4.1"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            changelog = Path(folder) / "changelog"
            changelog.write_text(CHANGELOG)
            for version, code, text in cases:
                with self.subTest(version=version):
                    done = run(["cmake", f"-DCHANGELOG={changelog}", f"-DVERSION={version}",
                                "-P", SOURCE / "cmake/Changelog.cmake"])
                    # CMake wraps an error's text over indented lines.
                    said = done.stderr if code == 0 else " ".join(done.stderr.split("(message):", 1)[-1].split())
                    self.assertEqual(done.returncode, code, done.stderr)
                    self.assertIn(text, said)


if __name__ == "__main__":
    unittest.main()
