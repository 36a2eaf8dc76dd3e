"""Paths and helpers shared by the packaging tests; the Xvfb harness and the local servers come
from tests/e2e."""
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

SOURCE = Path(os.environ.get("QUILLORE_SOURCE_DIR", Path(__file__).resolve().parents[2]))
TEST_TREE = Path(os.environ.get("QUILLORE_TEST_TREE", SOURCE / "build/test"))
# The two builds of the Debian package (build_debs.sh).
DEBS = Path(os.environ.get("QUILLORE_DEBS", TEST_TREE / "packaging/debs"))
BUILDS = (DEBS / "first", DEBS / "second/elsewhere")
# The project's one version source: the project() line of the top CMakeLists.txt.
VERSION = re.search(r"project\(\S+ VERSION (\S+)", (SOURCE / "CMakeLists.txt").read_text()).group(1)

sys.path.insert(0, str(SOURCE / "tests/e2e"))
import harness  # noqa: E402,F401  (re-exported for the tests)
import servers  # noqa: E402,F401

PRIVATE_JAVA = "It installs its private Java runtime under ~/Quillore when that cannot be started."
SYSTEM_JAVA = "It runs the launcher on the system's Java (java found through PATH)."


def help_text(update_line, java_line):
    """What `--help` prints, with the build's lines about updating itself and about its Java."""
    return ("Usage: quillore-loader [--version] [--help]\n"
            "Quillore Loader prepares and starts the game launcher.\n"
            f"{update_line}\n{java_line}\n"
            "It fetches the launcher when the server's copy differs, starts it and ends when it ends. A small\n"
            "status window shows each step and any failure. It needs a graphical session and takes no options\n"
            "besides these two; other arguments are ignored.\n")


def run(argv, timeout=60, **kwargs):
    """Runs a tool to its end within `timeout` seconds; its CompletedProcess with text output."""
    return subprocess.run([str(a) for a in argv], capture_output=True, text=True, timeout=timeout, **kwargs)


def assert_hardened(test, executable):
    """hardening-check passes on `executable`, and its code carries the control-flow markers.

    hardening-check's own control-flow test looks for the CET property note, which the linker
    drops here because Debian 12's C start-up files carry none; the compiler's end-branch
    instructions show that -fcf-protection was used."""
    checked = run(["hardening-check", "--nocfprotection", executable])
    test.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
    for feature in ("Position Independent Executable", "Stack protected", "Fortify Source functions",
                    "Read-only relocations", "Immediate binding", "Stack clash protection"):
        test.assertRegex(checked.stdout, rf"{feature}: yes", checked.stdout)
    code = run(["objdump", "-d", "--no-show-raw-insn", executable], timeout=120).stdout
    test.assertIn("endbr64", code)


def the_deb(build=BUILDS[0], name="quillore-loader"):
    """The one .deb of package `name` that the `build` of the packaging fixture made."""
    debs = sorted(build.glob(f"{name}_*.deb"))
    if len(debs) != 1:
        raise AssertionError(f"expected one {name} .deb in {build}, found {[d.name for d in debs]}")
    return debs[0]


def extract_deb(deb):
    """The package's files unpacked (dpkg -x) into a fresh folder, which is returned."""
    root = Path(tempfile.mkdtemp(prefix="ql-deb-root-"))
    done = run(["dpkg", "-x", deb, root])
    if done.returncode != 0:
        raise AssertionError(f"dpkg -x failed: {done.stderr}")
    return root


def png_size(path):
    """(width, height) from a PNG's IHDR chunk."""
    data = Path(path).read_bytes()[:24]
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def files_under(root):
    """Every regular file and link beneath `root`, as sorted relative paths."""
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.relpath(os.path.join(folder, name), root) for name in names]
    return sorted(found)


def without_progress(statuses):
    return [s for s in statuses if " - " not in s]


def serve_first_run(root):
    """A server folder with the stand-in Java runtime archive and a launcher JAR."""
    servers.make_runtime_zip(Path(root) / servers.RUNTIME_PATH)
    servers.make_jar(Path(root) / "Quillore.jar")


def answer_yes(display, title, timeout=60):
    """Waits for the question dialog titled `title` and answers Yes (its _Yes mnemonic)."""
    window = harness.wait_until(lambda: display.windows_named(title, only_visible=True), timeout=timeout,
                                what=f"the dialog {title!r}")[0]
    # No window manager gives the dialog the focus under Xvfb: the keys go where the focus is.
    display.run(["xdotool", "windowfocus", "--sync", str(window)])
    display.run(["xdotool", "key", "--clearmodifiers", "alt+y"])
    return window
