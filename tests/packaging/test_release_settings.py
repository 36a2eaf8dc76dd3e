"""The release settings file is what the builds for players carry: tools/make_packages.sh
configures both trees from it, after a version bump (which configures them afresh) as before, and
follows an edit of it; an empty runtime URL for the build machine's platform stops the configure
step unless the file says "none published". Runs on a copy of the source tree, configuring only."""
import re
import shutil
import tempfile
import unittest
from pathlib import Path

from packages import SOURCE, VERSION, run

JAVA = "https://download.quillore.example/java/jre18.0.2+10-linux-amd64-full.zip"


def settings_of(tree):
    """The values a configured tree compiled in: the page's runtime URLs, the update URL and key."""
    config = (tree / "page-config/config.js").read_text()
    header = (tree / "generated/build_settings.hpp").read_text()
    plist = (tree / "Info.plist").read_text()
    return {
        "linux64": re.search(r'linux64 = "([^"]*)"', config).group(1),
        "linux32": re.search(r'linux32 = "([^"]*)"', config).group(1),
        "update": re.search(r'QUILLORE_UPDATE_BASE_URL_TEXT "([^"]*)"', header).group(1),
        "pubkey": re.search(r'QUILLORE_UPDATE_PUBKEY_TEXT "([^"]*)"', header).group(1),
        "version": re.search(r"<key>CFBundleShortVersionString</key><string>([^<]*)", plist).group(1),
    }


class ReleaseSettings(unittest.TestCase):
    def setUp(self):
        self.source = Path(tempfile.mkdtemp(prefix="ql-release-settings-")) / "src"
        self.addCleanup(shutil.rmtree, self.source.parent, ignore_errors=True)
        shutil.copytree(SOURCE, self.source, symlinks=True,
                        ignore=shutil.ignore_patterns("build", ".git", "node_modules", "__pycache__"))
        self.settings_file = self.source / "tools/release_settings.conf"
        self.committed = self.settings_file.read_text()
        self.pubkey = re.search(r"^QUILLORE_UPDATE_PUBKEY=(\S+)$", self.committed, re.M).group(1)

    def configure(self):
        return run([self.source / "tools/make_packages.sh", "--configure-only"], timeout=300, cwd=self.source)

    def set_setting(self, name, value):
        text = re.sub(rf"^{name}=.*$", f"{name}={value}", self.settings_file.read_text(), flags=re.M)
        self.settings_file.write_text(text)

    def assert_trees(self, **expected):
        for preset in ("release", "deb"):
            got = settings_of(self.source / "build" / preset)
            self.assertEqual({key: got[key] for key in expected}, expected, preset)

    def test_a_version_bump_keeps_the_settings_and_an_edit_reaches_the_trees(self):
        done = self.configure()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(f"  QUILLORE_LINUX64_JAVA_URL={JAVA}\n", done.stdout)
        kept = dict(linux64=JAVA, linux32="", update="https://updates.quillore.example", pubkey=self.pubkey)
        self.assert_trees(version=VERSION, **kept)

        major, minor, patch = VERSION.split(".")
        bumped = f"{major}.{minor}.{int(patch) + 1}"
        cmakelists = self.source / "CMakeLists.txt"
        cmakelists.write_text(cmakelists.read_text().replace(f"VERSION {VERSION} ", f"VERSION {bumped} ", 1))
        changelog = self.source / "debian/changelog"
        changelog.write_text(f"quillore-loader ({bumped}) stable; urgency=medium\n\n  * Faster start-up.\n\n"
                             f" -- Quillore Team <team@quillore.example>  Sat, 19 Dec 2026 12:00:00 +0000\n\n"
                             + changelog.read_text())
        done = self.configure()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_trees(version=bumped, **kept)

        self.set_setting("QUILLORE_LINUX64_JAVA_URL", "https://cdn.example/jre-linux-x64.zip")
        done = self.configure()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assert_trees(version=bumped, linux64="https://cdn.example/jre-linux-x64.zip")

    def test_the_own_platforms_runtime_must_be_published_or_said_to_be_none(self):
        cases = [
            ("", 1, "QUILLORE_LINUX64_JAVA_URL is empty: a loader built so can never install Java."),
            ("none published", 0, "QUILLORE_LINUX64_JAVA_URL=none published: this build can never install Java"),
        ]
        for value, status, message in cases:
            with self.subTest(value=value):
                self.set_setting("QUILLORE_LINUX64_JAVA_URL", value)
                done = self.configure()
                self.assertEqual(done.returncode, status, done.stdout + done.stderr)
                self.assertIn(message, " ".join(done.stderr.split()))
        self.assert_trees(linux64="")


if __name__ == "__main__":
    unittest.main()
