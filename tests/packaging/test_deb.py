"""The Debian package as dpkg-buildpackage built it, twice: byte-identical builds, lintian finds
nothing; unpacked into a throw-away root with dpkg -x: its control fields, every file where it
belongs, a hardened executable on the system's trust store, dates from the changelog, clean desktop
entry and metainfo that name the installed executable and icons, the licences of everything it
carries, and Depends that name a Java runtime and the package of every library the executable
links."""
import email.utils
import gzip
import re
import shutil
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

from packages import BUILDS, SOURCE, VERSION, assert_hardened, extract_deb, files_under, png_size, run, the_deb

EXECUTABLE = "usr/games/quillore-loader"
DOC = "usr/share/doc/quillore-loader"
METAINFO = "usr/share/metainfo/example.quillore.loader.metainfo.xml"
# Icon theme folder -> the file in tools/packaging/icons/ and its size.
ICONS = {f"{n}x{n}": (f"{n}x{n}.png", n) for n in (16, 22, 24, 32, 48, 64, 128)} | {"256x256": ("128x128@2x.png", 256)}
FILES = sorted([
    EXECUTABLE,
    "usr/libexec/quillore-loader/quillore-loader-wait",
    "usr/share/applications/quillore-loader.desktop",
    f"{DOC}/changelog.gz",
    f"{DOC}/copyright",
    "usr/share/icons/hicolor/scalable/apps/quillore-loader.svg",
    "usr/share/man/man6/quillore-loader.6.gz",
    METAINFO,
] + [f"usr/share/icons/hicolor/{folder}/apps/quillore-loader.png" for folder in ICONS])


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

    def test_two_builds_are_byte_identical(self):
        for name in ("quillore-loader", "quillore-loader-dbgsym"):
            with self.subTest(package=name):
                first, second = (the_deb(build, name) for build in BUILDS)
                self.assertEqual(first.name, second.name)
                self.assertTrue(first.read_bytes() == second.read_bytes(), f"{first} and {second} differ")

    def test_lintian_finds_nothing(self):
        # Every tag counts, informational and pedantic ones too; the .changes brings the -dbgsym package.
        changes = next(BUILDS[0].glob("quillore-loader_*.changes"))
        done = run(["lintian", "--allow-root", "-I", "-E", "--pedantic", self.deb, changes], timeout=240)
        self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)

    def test_control_fields(self):
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        self.assertEqual(self.deb.name, f"quillore-loader_{VERSION}_{arch}.deb")
        self.assertEqual(
            {name: field(self.deb, name) for name in ("Package", "Version", "Architecture", "Section", "Maintainer")},
            {"Package": "quillore-loader", "Version": VERSION, "Architecture": arch, "Section": "games",
             "Maintainer": "Quillore Team <team@quillore.example>"})
        self.assertEqual(field(self.deb, "Description").splitlines()[0],
                         "Prepares Java and starts the Quillore launcher")

    def test_files_are_where_they_belong(self):
        self.assertEqual(files_under(self.root), FILES)
        executable = self.root / EXECUTABLE
        self.assertEqual(executable.stat().st_mode & 0o777, 0o755)
        self.assertIn("ELF 64-bit LSB pie executable", run(["file", "-b", executable]).stdout)
        self.assertIn(", stripped", run(["file", "-b", executable]).stdout)

    def test_executable_is_hardened(self):
        assert_hardened(self, self.root / EXECUTABLE)

    def test_executable_trusts_the_system_store_and_carries_no_roots(self):
        data = (self.root / EXECUTABLE).read_bytes()
        self.assertIn(b"/etc/ssl/certs/ca-certificates.crt\0", data)
        self.assertNotIn(b"-----BEGIN CERTIFICATE-----", data)

    def test_dates_follow_the_changelog(self):
        entries = run(["dpkg-parsechangelog", "-l", SOURCE / "debian/changelog", "--all", "--format", "rfc822"]).stdout
        releases = [(re.search(r"^Version: (.+)$", entry, re.M).group(1),
                     email.utils.parsedate_to_datetime(re.search(r"^Date: (.+)$", entry, re.M).group(1)).date().isoformat())
                    for entry in entries.strip().split("\n\n")]
        self.assertEqual(releases[0][0], VERSION)
        metainfo = ElementTree.parse(self.root / METAINFO).getroot()
        self.assertEqual([(r.get("version"), r.get("date")) for r in metainfo.findall("releases/release")], releases)
        manual = gzip.decompress((self.root / "usr/share/man/man6/quillore-loader.6.gz").read_bytes()).decode()
        self.assertEqual(manual.splitlines()[0],
                         f'.TH QUILLORE-LOADER 6 {releases[0][1]} "Quillore Loader {VERSION}" "Games"')
        changelog = gzip.decompress((self.root / DOC / "changelog.gz").read_bytes()).decode()
        self.assertEqual(changelog, (SOURCE / "debian/changelog").read_text())

    def test_icons_in_every_size_and_scalable(self):
        source = SOURCE / "tools/packaging/icons"
        for folder, (name, size) in ICONS.items():
            with self.subTest(folder=folder):
                icon = self.root / f"usr/share/icons/hicolor/{folder}/apps/quillore-loader.png"
                self.assertEqual(png_size(icon), (size, size))
                self.assertEqual(icon.read_bytes(), (source / name).read_bytes())
        svg = ElementTree.parse(self.root / "usr/share/icons/hicolor/scalable/apps/quillore-loader.svg").getroot()
        self.assertEqual((svg.tag, svg.get("viewBox")), ("{http://www.w3.org/2000/svg}svg", "0 0 1024 1024"))

    def test_metainfo_is_valid_and_names_what_is_installed(self):
        validated = run(["appstreamcli", "validate", "--pedantic", "--no-net", self.root / METAINFO])
        # Information lines only: ours is not a reverse domain that appstream knows.
        notes = [line for line in validated.stdout.splitlines() if re.match(r"^[A-Z]: ", line)]
        self.assertEqual((validated.returncode, [n for n in notes if not n.startswith("I: ")]), (0, []),
                         validated.stdout)
        component = ElementTree.parse(self.root / METAINFO).getroot()
        self.assertEqual(component.find("launchable").text, "quillore-loader.desktop")
        self.assertTrue((self.root / "usr/share/applications" / component.find("launchable").text).is_file())
        self.assertTrue((self.root / "usr/games" / component.find("provides/binary").text).is_file())
        self.assertEqual(component.find("releases/release").get("version"), VERSION)

    def test_copyright_holds_every_licence_text(self):
        copyright_file = (self.root / DOC / "copyright").read_text()
        # The licence paragraphs' bodies, unindented, with blank lines where the format has " .".
        body = "\n".join("" if line == " ." else line[1:] for line in copyright_file.splitlines())
        license_text = (SOURCE / "LICENSE").read_text()
        notices = (SOURCE / "THIRD-PARTY-NOTICES").read_text()
        ofl = re.search(r"-+\nSIL OPEN FONT LICENSE.*OTHER DEALINGS IN THE FONT SOFTWARE\.", notices, re.S).group(0)
        self.assertIn(license_text[license_text.index("Permission is hereby granted"):].strip(), body)
        self.assertIn(ofl, body)
        self.assertEqual([line for line in copyright_file.splitlines() if line.startswith("License: ")],
                         ["License: Expat", "License: OFL-1.1", "License: Expat", "License: OFL-1.1"])

    def test_desktop_entry_is_clean_and_names_what_is_installed(self):
        entry = self.root / "usr/share/applications/quillore-loader.desktop"
        validated = run(["desktop-file-validate", entry])
        self.assertEqual((validated.returncode, validated.stdout + validated.stderr), (0, ""))
        keys = dict(line.split("=", 1) for line in entry.read_text().splitlines() if "=" in line)
        self.assertEqual((keys["Exec"], keys["Icon"], keys["Type"], keys["Categories"], keys["StartupNotify"]),
                         ("quillore-loader", "quillore-loader", "Application", "Game;", "true"))
        self.assertEqual((keys["Name[ru]"], keys["Comment[ru]"]),
                         ("Загрузчик Quillore", "Подготавливает Java и запускает лаунчер Quillore"))
        self.assertIn("launcher;", keys["Keywords"])
        self.assertTrue((self.root / "usr/games" / keys["Exec"]).is_file())
        for folder in ICONS:
            self.assertTrue((self.root / f"usr/share/icons/hicolor/{folder}/apps/{keys['Icon']}.png").is_file())

    def test_depends_names_the_package_of_every_linked_library(self):
        depends = field(self.deb, "Depends")
        parts = [part.strip() for part in depends.split(",")]
        # The launcher is a desktop program: a Java runtime of 17 or later with its graphical parts.
        self.assertEqual([part for part in parts if "|" in part], ["default-jre (>= 2:1.17) | java17-runtime"])
        self.assertIn("ca-certificates", parts)
        names = {re.sub(r"\s*\(.*\)$", "", part) for part in parts if "|" not in part} - {"ca-certificates"}
        linked = re.findall(r"=> (/\S+)", run(["ldd", self.root / EXECUTABLE]).stdout)
        needed = run(["objdump", "-p", self.root / EXECUTABLE]).stdout
        direct = set(re.findall(r"NEEDED\s+(\S+)", needed))
        owners = {package_of(path) for path in linked if Path(path).name in direct}
        self.assertTrue(owners, "ldd found none of the NEEDED libraries")
        self.assertEqual(names, owners, depends)
        for library in ("libgtk-3-0", "libwebkit2gtk-4.1-0", "libcurl4", "libsodium23", "libc6"):
            self.assertIn(library, names, depends)
        # Only the self-updater, left out of this build, unpacks tar archives and reads property lists.
        self.assertFalse({"libarchive13", "libplist3"} & names, depends)
        self.assertFalse({"libarchive.so.13", "libplist-2.0.so.3"} & direct, direct)


if __name__ == "__main__":
    unittest.main()
