"""The loader of the Debian package (dpkg -x into a throw-away root), run under Xvfb on what the
system maintains: it checks and starts the system's java, which runs a stand-in launcher JAR, and
it reaches the download server through the system's trust store, to which a throw-away CA was added
the Debian way (update-ca-certificates, in a mount namespace of the loader's own, over the real
/etc/ssl/certs). The package's own server names lead to a local server through that namespace's
/etc/hosts. It fetches only the JAR: no runtime, no update request; and its window carries the
startup id the desktop gave it, which lets the desktop entry ask for startup notification."""
import shutil
import struct
import subprocess
import tempfile
import unittest
import zipfile
from pathlib import Path

from packages import SOURCE, SYSTEM_JAVA, extract_deb, harness, help_text, run, servers, the_deb

STARTUP_ID = "quillore-test_TIME4242"
SERVER_NAMES = ("download.quillore.example", "updates.quillore.example")

# Runs the loader (its one argument) in a mount namespace where ROOT's files stand in for the
# system's certificate folders, its update hooks and /etc/hosts.
IN_THROWAWAY_SYSTEM = """#!/bin/sh
exec unshare --mount sh -ec '
  mount --bind "$1/certs" /etc/ssl/certs
  mount --bind "$1/local" /usr/local/share/ca-certificates
  mount --bind "$1/hooks" /etc/ca-certificates/update.d
  update-ca-certificates --fresh >/dev/null
  mount --bind "$1/hosts" /etc/hosts
  exec "$2"' sh {root} {loader}
"""


def launcher_class():
    """The class file of `class Launcher { main: print java.home; sleep 4 s }`, as javac would
    write it for Java 8 (there is no compiler on a system with only a runtime)."""
    pool = [
        (1, "Launcher"), (7, 1), (1, "java/lang/Object"), (7, 3), (1, "main"), (1, "([Ljava/lang/String;)V"),
        (1, "Code"), (1, "java/lang/System"), (7, 8), (1, "out"), (1, "Ljava/io/PrintStream;"), (12, 10, 11),
        (9, 9, 12), (1, "java.home"), (8, 14), (1, "getProperty"), (1, "(Ljava/lang/String;)Ljava/lang/String;"),
        (12, 16, 17), (10, 9, 18), (1, "java/io/PrintStream"), (7, 20), (1, "println"), (1, "(Ljava/lang/String;)V"),
        (12, 22, 23), (10, 21, 24), (1, "java/lang/Thread"), (7, 26), (1, "sleep"), (1, "(J)V"), (12, 28, 29),
        (10, 27, 30), (5, 4000),
    ]
    entries = b""
    for tag, *values in pool:
        if tag == 1:
            text = values[0].encode()
            entries += struct.pack(">BH", 1, len(text)) + text
        elif tag == 5:
            entries += struct.pack(">Bq", 5, values[0])
        else:
            entries += struct.pack(">B" + "H" * len(values), tag, *values)
    # getstatic out; ldc "java.home"; invokestatic getProperty; invokevirtual println;
    # ldc2_w 4000; invokestatic sleep; return
    code = bytes.fromhex("b2000d 120f b80013 b60019 140020 b8001f b1")
    body = struct.pack(">HHI", 2, 1, len(code)) + code + struct.pack(">HH", 0, 0)
    method = struct.pack(">HHHH", 0x0009, 5, 6, 1) + struct.pack(">HI", 7, len(body)) + body
    # The long constant takes two slots.
    return (struct.pack(">IHHH", 0xCAFEBABE, 0, 52, len(pool) + 2) + entries
            + struct.pack(">HHHHHH", 0x0021, 2, 4, 0, 0, 1) + method + struct.pack(">H", 0))


def make_launcher_jar(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w") as jar:
        jar.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\nMain-Class: Launcher\n")
        jar.writestr("Launcher.class", launcher_class())


class OnTheSystem(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = extract_deb(the_deb())
        cls.work = Path(tempfile.mkdtemp(prefix="ql-pkg-system-"))
        keys = cls.work / "keys"
        subprocess.run(["bash", SOURCE / "tools/make_test_ca.sh", keys, *SERVER_NAMES], check=True)
        system = cls.work / "system"
        for folder in ("certs", "local", "hooks"):
            (system / folder).mkdir(parents=True)
        shutil.copy(keys / "ca.pem", system / "local/quillore-test-ca.crt")
        (system / "hosts").write_text("127.0.0.1 localhost " + " ".join(SERVER_NAMES) + "\n")
        cls.wrapper = cls.work / "loader-on-the-system"
        cls.wrapper.write_text(IN_THROWAWAY_SYSTEM.format(root=system, loader=cls.root / "usr/games/quillore-loader"))
        cls.wrapper.chmod(0o755)
        cls.served = cls.work / "served"
        make_launcher_jar(cls.served / "Quillore.jar")
        cls.server = servers.Server(443, cls.served, keys=keys)
        cls.display = harness.Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        cls.server.close()
        shutil.rmtree(cls.root, ignore_errors=True)
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_help_names_the_system_java_and_no_self_update(self):
        done = run([self.root / "usr/games/quillore-loader", "--help"])
        self.assertEqual((done.returncode, done.stdout, done.stderr),
                         (0, help_text("This build does not update itself: new versions come as package updates.",
                                       SYSTEM_JAVA), ""))

    def test_first_run_starts_the_launcher_with_the_system_java(self):
        java_home = str(Path(shutil.which("java")).resolve().parents[1])
        loader = harness.Loader(self.display, executable=self.wrapper, extra_env={"DESKTOP_STARTUP_ID": STARTUP_ID})
        try:
            window = self.display.wait_for_window(harness.WINDOW_TITLE, timeout=60)
            leader = self.display.window_properties(window).get("WM_CLIENT_LEADER", "").split()[-1:]
            startup_ids = [self.display.window_properties(w).get("_NET_STARTUP_ID") for w in [window] + leader]
            code = loader.wait_exit(90)
            output = loader.output()
            jar = loader.home / "Quillore/launcher/Quillore Launcher.jar"
            jar = jar.read_bytes() if jar.exists() else None
            private_java = (loader.home / "Quillore/java").exists()
        finally:
            loader.close()
        self.assertEqual(code, 0, output)
        self.assertIn(java_home, loader.texts("stdout"), output)
        self.assertEqual(jar, (self.served / "Quillore.jar").read_bytes())
        # Only the JAR was fetched: no runtime archive, no update request, nothing made for a runtime.
        self.assertEqual(self.server.paths(), ["/Quillore.jar"], output)
        self.assertFalse(private_java)
        # On the window itself or on its group's leader, where the toolkit puts it.
        self.assertIn(f'"{STARTUP_ID}"', startup_ids, output)


if __name__ == "__main__":
    unittest.main()
