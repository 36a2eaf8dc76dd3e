"""A release hosted on Debian's nginx with the configuration in docs/nginx-quillore.conf: the next
version packed, signed and published with quillore-release, the tree served unchanged; an old
loader in its bundle finds the new one, installs it through the questions and runs as the new
build. The same module is the last step of scripts/rehearse-release (with that script's builds)."""

import http.client
import os
import plistlib
import shutil
import ssl
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

import servers
from harness import LOADER, REPO, Display, HarnessError, Loader, wait_until
from test_self_update import (EXECUTABLE, FIRST_RUN_STATUSES, INFO_PLIST, INSTALL_TITLE, NEXT_INFO_PLIST, NEXT_LOADER, RELEASE_TOOL,
                              RESTART_TITLE, AnswersQuestions, digest, make_bundle, release, without_progress)

NGINX = Path(shutil.which("nginx") or "/usr/sbin/nginx")
SITE = REPO / "docs/nginx-quillore.conf"
MACHINE = os.uname().machine
PLATFORM = f"linux-{MACHINE}"

# nginx of its own: foreground, its own prefix, logs and temporary folders; the request log has the
# file server's "GET /path user-agent" form.
MAIN_CONF = """daemon off;
worker_processes 1;
{user}pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 64; }}
http {{
    log_format requests '$request_method $request_uri $http_user_agent';
    access_log {prefix}/requests.log requests;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    include {prefix}/quillore.conf;
}}
"""


def minisign(args, password):
    done = subprocess.run(["minisign", *map(str, args)], input=password, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise HarnessError(f"minisign {args[0]} failed: {done.stderr}")


def version_of(info_plist):
    return plistlib.loads(Path(info_plist).read_bytes())["CFBundleShortVersionString"]


class Nginx:
    """Debian's nginx serving `download_root` and `update_root` on the test build's ports."""

    def __init__(self, prefix, download_root, update_root, busy_wait=60):
        self.prefix = Path(prefix)
        self.prefix.mkdir(parents=True)
        values = {"DOWNLOAD_HOST": "localhost", "DOWNLOAD_PORT": servers.DOWNLOAD_PORT,
                  "DOWNLOAD_ROOT": download_root, "UPDATE_HOST": "localhost", "UPDATE_PORT": servers.UPDATE_PORT,
                  "UPDATE_ROOT": update_root, "CERTIFICATE": servers.KEYS / "server.pem",
                  "CERTIFICATE_KEY": servers.KEYS / "server.key"}
        site = SITE.read_text()
        for name, value in values.items():
            site = site.replace(f"@{name}@", str(value))
        (self.prefix / "quillore.conf").write_text(site)
        # As root, the workers would become "nobody", who may not read the test's private folders.
        user = "user root;\n" if os.geteuid() == 0 else ""
        (self.prefix / "nginx.conf").write_text(MAIN_CONF.format(prefix=self.prefix, user=user))
        # The ports are fixed: another run may still hold one for a while, and nginx then ends.
        deadline = time.monotonic() + busy_wait
        while True:
            self.process = subprocess.Popen(
                [str(NGINX), "-p", str(self.prefix), "-c", str(self.prefix / "nginx.conf"), "-e",
                 str(self.prefix / "error.log")], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                if wait_until(self.state, timeout=10, what="nginx to answer") == "up":
                    return
            except HarnessError:
                self.close()
                raise
            if time.monotonic() > deadline:
                raise HarnessError(f"nginx did not start: {(self.prefix / 'error.log').read_text()}")
            time.sleep(1)

    def state(self):
        """'up' once it answers, 'ended' when it stopped, else None."""
        if self.process.poll() is not None:
            return "ended"
        try:
            self.get(servers.UPDATE_PORT, "/")
            return "up"
        except OSError:
            return None

    def get(self, port, path, headers=None):
        """(status, headers, body) of a GET over TLS 1.3 that trusts only the test CA."""
        context = ssl.create_default_context(cafile=str(servers.KEYS / "ca.pem"))
        context.minimum_version = ssl.TLSVersion.TLSv1_3
        connection = http.client.HTTPSConnection("localhost", port, context=context, timeout=10)
        try:
            connection.request("GET", path, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def requests(self):
        log = self.prefix / "requests.log"
        return log.read_text().splitlines() if log.exists() else []

    def close(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class ReleaseHosting(AnswersQuestions, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for needed in (NEXT_LOADER, NEXT_INFO_PLIST, INFO_PLIST, RELEASE_TOOL, NGINX):
            if not needed.exists():
                raise HarnessError(f"{needed} is missing (the e2e_self_update_build test makes the next build)")
        cls.old, cls.new = version_of(INFO_PLIST), version_of(NEXT_INFO_PLIST)
        cls.work = Path(tempfile.mkdtemp(prefix="ql-e2e-hosting-"))
        cls.work.chmod(0o755)
        try:
            cls.download_root = cls.work / "download"
            servers.make_runtime_zip(cls.download_root / servers.RUNTIME_PATH)
            cls.jar = servers.make_jar(cls.download_root / "Quillore.jar")
            cls.archive = cls.publish_next_version()
            cls.nginx = Nginx(cls.work / "nginx", cls.download_root, cls.work / "tree")
            cls.display = Display()
        except Exception:
            if hasattr(cls, "nginx"):
                cls.nginx.close()
            shutil.rmtree(cls.work, ignore_errors=True)
            raise

    @classmethod
    def publish_next_version(cls):
        """The release steps on the next build: its bundle packed and signed into the version's
        folder, then published with the release settings and the changelog."""
        packages = cls.work / "packages" / cls.new
        packages.mkdir(parents=True)
        next_bundle = make_bundle(cls.work / "next", NEXT_LOADER, NEXT_INFO_PLIST)
        archive = packages / f"quillore-loader-{cls.new}-{PLATFORM}.update.tar.gz"
        release("pack", next_bundle, archive)
        # Signed as the README says for a password-protected key: the minisign tool asks for it.
        key = cls.work / "release.key"
        shutil.copy(servers.KEYS / "update.key", key)
        minisign(["-C", "-s", key], "rehearsal password\nrehearsal password\n")
        minisign(["-S", "-s", key, "-m", archive, "-t", f"quillore-loader {cls.new}"], "rehearsal password\n")
        settings = cls.work / "release_settings.conf"
        settings.write_text(f"QUILLORE_UPDATE_BASE_URL=https://localhost:{servers.UPDATE_PORT}\n"
                            f"QUILLORE_UPDATE_PUBKEY={(servers.KEYS / 'update.pub.b64').read_text().strip()}\n")
        changelog = cls.work / "changelog"
        changelog.write_text(f"quillore-loader ({cls.new}) stable; urgency=medium\n\n  * Faster start-up.\n\n"
                             " -- Quillore Team <team@quillore.example>  Sat, 19 Dec 2026 12:00:00 +0000\n")
        release("publish", "--settings", settings, "--changelog", changelog, "--platform", PLATFORM, archive,
                cls.work / "tree")
        return archive

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        cls.nginx.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_the_host_serves_files_as_they_are(self):
        announcement = (self.work / "tree/update/linux/latest.json").read_bytes()
        name = self.archive.name
        cases = [
            # Every version path, of either architecture, gets the one announcement.
            (servers.UPDATE_PORT, f"/update/linux/{self.old}", 200, announcement),
            (servers.UPDATE_PORT, "/update/linux/3.4.1%2B7", 200, announcement),
            (servers.UPDATE_PORT, f"/update/{PLATFORM}/{self.old}", 404, None),
            (servers.UPDATE_PORT, f"/files/{self.new}/{name}", 200, self.archive.read_bytes()),
            (servers.UPDATE_PORT, f"/files/{self.new}/{name}.minisig", 200,
             Path(f"{self.archive}.minisig").read_bytes()),
            (servers.DOWNLOAD_PORT, "/Quillore.jar", 200, self.jar.read_bytes()),
            (servers.DOWNLOAD_PORT, "/" + servers.RUNTIME_PATH, 200,
             (self.download_root / servers.RUNTIME_PATH).read_bytes()),
        ]
        for port, path, status, body in cases:
            with self.subTest(path=path):
                got_status, headers, got_body = self.nginx.get(port, path, {"Accept-Encoding": "gzip, br"})
                self.assertEqual(got_status, status)
                if body is not None:
                    self.assertEqual(got_body, body)
                    self.assertEqual(headers.get("Content-Length"), str(len(body)))
                    self.assertNotIn("Content-Encoding", headers)

    def test_an_old_loader_updates_itself_from_the_hosted_tree(self):
        run = Path(tempfile.mkdtemp(prefix="update-", dir=self.work))
        bundle = make_bundle(run / "apps", LOADER, INFO_PLIST)
        executable = bundle / EXECUTABLE
        loader = Loader(self.display, executable=executable, extra_env={"QL_LAUNCHER_SECONDS": "3"})
        self.addCleanup(loader.close)
        self.answer(INSTALL_TITLE, "alt+y", f"release-hosting-{self.old}-install-question")
        window = self.display.wait_for_window(RESTART_TITLE, timeout=120)
        self.display.screenshot(f"release-hosting-{self.old}-restart-question")
        self.press_until_closed(window, RESTART_TITLE, "alt+y")

        self.assertEqual(loader.wait_exit(30), 0, loader.output())
        loader.wait_for_line(r"\[status\] Запуск лаунчера", timeout=120)
        self.display.screenshot(f"release-hosting-{self.new}-running")
        loader.wait_closed(timeout=60)
        output = loader.output()
        info = plistlib.loads((bundle / "Contents/Info.plist").read_bytes())
        self.assertEqual(info["CFBundleShortVersionString"], self.new)
        self.assertEqual(digest(executable), digest(NEXT_LOADER))
        self.assertEqual((loader.home / "launcher-args.txt").read_text().splitlines(),
                         ["-jar", str(loader.home / "Quillore/launcher/Quillore Launcher.jar")])
        # The new build ran the whole first-run sequence after the old one stopped at its update check.
        statuses = without_progress(loader.statuses())
        self.assertEqual(statuses[-len(FIRST_RUN_STATUSES):], FIRST_RUN_STATUSES, output)
        # The old build asked and fetched the archive; the new build asked and found nothing newer.
        requests = [line for line in self.nginx.requests() if "quillore-updater" in line]
        self.assertEqual(list(dict.fromkeys(requests)), [
            f"GET /update/linux/{self.old} quillore-updater/{self.old}",
            f"GET /files/{self.new}/{self.archive.name} quillore-updater/{self.old}",
            f"GET /update/linux/{self.new} quillore-updater/{self.new}",
        ], output)


if __name__ == "__main__":
    unittest.main()
