"""The Debian package, unpacked into a throw-away root with dpkg -x: its control fields, every
file where it belongs, a clean desktop entry that names the installed executable and icons, and
Depends that name the package of every library the executable links."""
import re
import shutil
import unittest
from pathlib import Path

from packages import SOURCE, VERSION, extract_deb, files_under, png_size, run, the_deb

FILES = [
    "usr/bin/quillore-loader",
    "usr/share/applications/quillore-loader.desktop",
    "usr/share/icons/hicolor/128x128/apps/quillore-loader.png",
    "usr/share/icons/hicolor/256x256/apps/quillore-loader.png",
]


def field(deb, name):
    return run(["dpkg-deb", "-f", deb, name]).stdout.strip()


def package_of(path):
    """The installed package that owns a library path (the /lib and /usr/lib spellings alike)."""
    for candidate in (path, re.sub(r"^/usr/lib/", "/lib/", path), re.sub(r"^/lib/", "/usr/lib/", path)):
        done = run(["dpkg", "-S", candidate])
        if done.returncode == 0:
            return done.stdout.split(":", 1)[0]
    raise AssertionError(f"no installed package owns {path}")


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = the_deb()
        cls.root = extract_deb(cls.deb)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def test_control_fields(self):
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(self.deb.name, f"quillore-loader_{VERSION}_{arch}.deb")
        self.assertEqual(
            {name: field(self.deb, name) for name in ("Package", "Version", "Architecture", "Section", "Maintainer")},
            {"Package": "quillore-loader", "Version": VERSION, "Architecture": arch, "Section": "games",
             "Maintainer": "Quillore Team <team@quillore.example>"})
        self.assertEqual(field(self.deb, "Description").splitlines()[0],
                         "Prepares a private Java runtime and starts the Quillore launcher")

    def test_files_are_where_they_belong(self):
        self.assertEqual(files_under(self.root), FILES)
        executable = self.root / "usr/bin/quillore-loader"
        self.assertEqual(executable.stat().st_mode & 0o777, 0o755)
        self.assertIn("ELF 64-bit LSB pie executable", run(["file", "-b", executable]).stdout)
        self.assertIn(", stripped", run(["file", "-b", executable]).stdout)
        self.assertEqual(png_size(self.root / FILES[2]), (128, 128))
        self.assertEqual(png_size(self.root / FILES[3]), (256, 256))
        self.assertEqual((self.root / FILES[2]).read_bytes(), (SOURCE / "tools/packaging/icons/128x128.png").read_bytes())
        self.assertEqual((self.root / FILES[3]).read_bytes(), (SOURCE / "tools/packaging/icons/128x128@2x.png").read_bytes())

    def test_desktop_entry_is_clean_and_names_what_is_installed(self):
        entry = self.root / "usr/share/applications/quillore-loader.desktop"
        validated = run(["desktop-file-validate", entry])
        self.assertEqual((validated.returncode, validated.stdout + validated.stderr), (0, ""))
        keys = dict(line.split("=", 1) for line in entry.read_text().splitlines() if "=" in line)
        self.assertEqual((keys["Exec"], keys["Icon"], keys["Type"], keys["Categories"]),
                         ("quillore-loader", "quillore-loader", "Application", "Game;"))
        self.assertTrue((self.root / "usr/bin" / keys["Exec"]).is_file())
        for size in ("128x128", "256x256"):
            self.assertTrue((self.root / f"usr/share/icons/hicolor/{size}/apps/{keys['Icon']}.png").is_file())

    def test_depends_names_the_package_of_every_linked_library(self):
        depends = field(self.deb, "Depends")
        names = {re.sub(r"\s*\(.*\)$", "", part.strip()) for part in depends.split(",")}
        linked = re.findall(r"=> (/\S+)", run(["ldd", self.root / "usr/bin/quillore-loader"]).stdout)
        needed = run(["objdump", "-p", self.root / "usr/bin/quillore-loader"]).stdout
        direct = set(re.findall(r"NEEDED\s+(\S+)", needed))
        owners = {package_of(path) for path in linked if Path(path).name in direct}
        self.assertTrue(owners, "ldd found none of the NEEDED libraries")
        self.assertEqual(names, owners, depends)
        for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4", "libsodium23", "libc6"):
            self.assertIn(library, names, depends)


if __name__ == "__main__":
    unittest.main()
