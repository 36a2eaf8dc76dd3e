"""Runs the real loader under a private Xvfb display and observes it from outside.

Everything here is bounded in time: every wait has a timeout, and teardown kills whatever is
left (the loader's whole process group, then Xvfb), so a broken build can fail a test but never
hang it.
"""

import ctypes
import os
import random
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
LOADER = Path(os.environ.get("QUILLORE_LOADER", REPO / "build/test/src/app/quillore-loader"))
ARTIFACTS = Path(os.environ.get("QUILLORE_ARTIFACTS", REPO / "build/test/artifacts"))
WINDOW_TITLE = "Quillore Loader"


class HarnessError(AssertionError):
    pass


class Display:
    """An Xvfb server on a free display number drawn at random from a high range.

    Runs in private network namespaces share /tmp/.X11-unix: two servers there that both took
    the first free number would replace each other's socket file, and a client that connects
    through the file (the sandboxed web process of WebKitGTK 6.0 does) would reach the other one."""

    def __init__(self, width=1280, height=1024, timeout=15):
        self.width, self.height = width, height
        for _ in range(20):
            number = random.randrange(100, 30000)
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            read_end, write_end = os.pipe()
            self.process = subprocess.Popen(
                ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write_end)
            try:
                reported = _read_line(read_end, timeout)
            finally:
                os.close(read_end)
            if reported.strip() == str(number):
                break
            _stop(self.process, signal.SIGKILL, 5)  # taken meanwhile: another number
        else:
            raise HarnessError("Xvfb did not start on any of 20 display numbers")
        self.name = f":{number}"
        self.bus, self.bus_address = _start_session_bus(timeout)

    def env(self):
        # A session bus of our own: without one, GLib autolaunches a bus (and the accessibility bus
        # with it) for every run, and those outlive the run.
        return {"DISPLAY": self.name, "DBUS_SESSION_BUS_ADDRESS": self.bus_address}

    def run(self, argv, timeout=10):
        """Runs an X client against this display; its standard output."""
        env = dict(os.environ, DISPLAY=self.name)
        done = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout)
        return done.stdout if done.returncode == 0 else ""

    def windows_named(self, title, only_visible=False):
        argv = ["xdotool", "search"] + (["--onlyvisible"] if only_visible else []) + ["--name", f"^{re.escape(title)}$"]
        return [int(w) for w in self.run(argv).split()]

    def window_info(self, window_id):
        """xwininfo's fields as a dict: 'Width', 'Height', 'Map State', 'Absolute upper-left X', ..."""
        info = {}
        for line in self.run(["xwininfo", "-id", str(window_id)]).splitlines():
            key, sep, value = line.strip().partition(": ")
            if sep:
                info[key] = value.strip()
        return info

    def window_properties(self, window_id):
        """xprop's output for the window: property name -> text after '=' or ':'."""
        props, current = {}, None
        for line in self.run(["xprop", "-id", str(window_id)]).splitlines():
            if line.startswith(("\t", " ")) and current:
                props[current] += "\n" + line.strip()
                continue
            match = re.match(r"^([A-Z_a-z0-9]+)(\([A-Z_0-9]+\))?\s*(=|:)\s*(.*)$", line)
            if match:
                current = match.group(1)
                props[current] = match.group(4)
        return props

    def transient_for(self, window_id):
        """The window that WM_TRANSIENT_FOR names, or None."""
        match = re.search(r"0x[0-9a-fA-F]+", self.window_properties(window_id).get("WM_TRANSIENT_FOR", ""))
        return int(match.group(0), 16) if match else None

    def stacking(self):
        """The top-level windows from the bottom of the stacking order to its top (XQueryTree's order;
        with no window manager the loader's windows are the root's own children)."""
        x11 = _xlib()
        display = x11.XOpenDisplay(self.name.encode())
        if not display:
            raise HarnessError(f"cannot open display {self.name}")
        try:
            root, parent, count = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_uint()
            children = ctypes.POINTER(ctypes.c_ulong)()
            if not x11.XQueryTree(display, x11.XDefaultRootWindow(display), ctypes.byref(root), ctypes.byref(parent),
                                  ctypes.byref(children), ctypes.byref(count)):
                raise HarnessError("XQueryTree failed")
            order = [children[i] for i in range(count.value)]
            if children:
                x11.XFree(children)
            return order
        finally:
            x11.XCloseDisplay(display)

    def wait_for_window(self, title, timeout=30):
        """The id of the first visible window titled exactly `title`; fails after `timeout`."""
        return wait_until(lambda: self.windows_named(title, only_visible=True), timeout=timeout,
                          what=f"a window titled {title!r}")[0]

    def press(self, window_id, keys):
        """Gives the window the input focus, then types `keys` (xdotool key names) as real key
        events, which reach it as a user's would."""
        self.run(["xdotool", "windowfocus", "--sync", str(window_id)])
        self.run(["xdotool", "key", "--clearmodifiers", keys])

    def close_window(self, window_id):
        """Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW)."""
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(self.name.encode())
        if not display:
            raise HarnessError(f"cannot open display {self.name}")
        try:
            event = _ClientMessage(type=33, send_event=1, window=window_id,
                                   message_type=x11.XInternAtom(display, b"WM_PROTOCOLS", 0), format=32)
            event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            x11.XSendEvent(display, window_id, 0, 0, ctypes.byref(event))
            x11.XFlush(display)
        finally:
            x11.XCloseDisplay(display)

    def screenshot(self, name):
        """Saves the whole screen as ARTIFACTS/name.png and returns the path."""
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        path = ARTIFACTS / f"{name}.png"
        self.run(["import", "-window", "root", str(path)], timeout=20)
        return path

    def close(self):
        _stop(self.bus, signal.SIGKILL, 5)
        _stop(self.process, signal.SIGKILL, 5)


class WaylandDisplay:
    """A headless weston compositor with its own runtime folder and socket; the loader runs as its
    native Wayland client. Its pixman renderer draws real pixels, and --debug lets a client (weston's
    screenshooter) read them back. Nothing here can tell window ids or map states: a Wayland client
    sees only its own surfaces, so tests look at the screen."""

    def __init__(self, width=1280, height=1024, timeout=15):
        self.width, self.height = width, height
        self.runtime = Path(tempfile.mkdtemp(prefix="ql-e2e-wayland-"))
        self.runtime.chmod(0o700)
        self.socket = "ql-wayland-0"
        self.log = open(self.runtime / "weston.log", "wb")
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", "--no-config", f"--socket={self.socket}",
             f"--width={width}", f"--height={height}", "--idle-time=0", "--debug"],
            env=dict(os.environ, XDG_RUNTIME_DIR=str(self.runtime)), stdin=subprocess.DEVNULL,
            stdout=self.log, stderr=subprocess.STDOUT)
        try:
            wait_until(lambda: (self.runtime / self.socket).exists() or self.process.poll() is not None,
                       timeout=timeout, what="weston's socket")
            if self.process.poll() is not None:
                raise HarnessError("weston did not start:\n" + (self.runtime / "weston.log").read_text())
            self.bus, self.bus_address = _start_session_bus(timeout)
        except BaseException:
            self.close()
            raise

    def env(self):
        # The loader's runtime folder is the compositor's: the socket lies there, and WebKit's
        # sandbox hands it on to the web process from there.
        return {"WAYLAND_DISPLAY": self.socket, "XDG_RUNTIME_DIR": str(self.runtime), "GDK_BACKEND": "wayland",
                "DBUS_SESSION_BUS_ADDRESS": self.bus_address}

    def screenshot(self, name):
        """Saves the whole output as ARTIFACTS/name.png and returns the path."""
        ARTIFACTS.mkdir(parents=True, exist_ok=True)
        folder = Path(tempfile.mkdtemp(prefix="ql-e2e-shot-"))
        try:
            subprocess.run(["weston-screenshooter"], cwd=folder, env=dict(os.environ, **self.env()),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=20, check=True)
            shot = next(folder.glob("*.png"))
            path = ARTIFACTS / f"{name}.png"
            shutil.move(shot, path)
            return path
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def close(self):
        if getattr(self, "bus", None):
            _stop(self.bus, signal.SIGKILL, 5)
        _stop(self.process, signal.SIGKILL, 5)
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


class ClickCatcher:
    """A plain X window over the whole screen, mapped now (so windows mapped later lie above it),
    that records the button presses that reach it."""

    _BUTTON_PRESS_MASK = 1 << 2

    def __init__(self, display):
        self.x11 = x11 = _xlib()
        self.display = x11.XOpenDisplay(display.name.encode())
        if not self.display:
            raise HarnessError(f"cannot open display {display.name}")
        root = x11.XDefaultRootWindow(self.display)
        self.window = x11.XCreateSimpleWindow(self.display, root, 0, 0, display.width, display.height, 0, 0, 0)
        x11.XSelectInput(self.display, self.window, self._BUTTON_PRESS_MASK)
        x11.XMapWindow(self.display, self.window)
        x11.XSync(self.display, 0)

    def presses(self):
        """How many button presses reached the window since the last call."""
        count, event = 0, (ctypes.c_long * 24)()
        while self.x11.XCheckWindowEvent(self.display, self.window, self._BUTTON_PRESS_MASK, ctypes.byref(event)):
            count += 1
        return count

    def close(self):
        self.x11.XDestroyWindow(self.display, self.window)
        self.x11.XCloseDisplay(self.display)


def click(display, x, y):
    """A real primary-button click at screen point (x, y)."""
    display.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])


def _xlib():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x11.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XCheckWindowEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long, ctypes.c_void_p]
    x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
                               ctypes.c_void_p]
    x11.XFree.argtypes = [ctypes.c_void_p]
    return x11


class _ClientMessage(ctypes.Structure):
    """XClientMessageEvent, padded to the size of an XEvent."""
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


class Loader:
    """One run of the loader (or of another `executable`) with a temporary HOME and XDG folders, its
    output read line by line."""

    def __init__(self, display, test_script=None, extra_env=None, home=None, executable=None):
        # A given home is the caller's (kept across runs); otherwise a fresh one, removed at close.
        self.own_home = home is None
        self.home = Path(tempfile.mkdtemp(prefix="ql-e2e-home-")) if home is None else Path(home)
        runtime = self.home / "run"
        runtime.mkdir(mode=0o700, exist_ok=True)
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": str(self.home),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_RUNTIME_DIR": str(runtime),
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "LANG": "C.UTF-8",
        }
        env.update(display.env())
        if test_script is not None:
            script = self.home / "test-script.js"
            script.write_text(test_script, encoding="utf-8")
            env["QUILLORE_TEST_SCRIPT"] = str(script)
        env.update(extra_env or {})
        self.lines = []  # (stream name, text), in arrival order
        self._changed = threading.Condition()
        self.started = time.monotonic()
        # A session of its own, so teardown reaches the WebKit helper processes too.
        self.executable = Path(executable or LOADER)
        self.process = subprocess.Popen([str(self.executable)], env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        start_new_session=True)
        self._readers = [threading.Thread(target=self._read, args=(stream, name), daemon=True)
                         for stream, name in ((self.process.stdout, "stdout"), (self.process.stderr, "stderr"))]
        for reader in self._readers:
            reader.start()

    def _read(self, stream, name):
        for raw in iter(stream.readline, b""):
            with self._changed:
                self.lines.append((name, raw.decode("utf-8", "replace").rstrip("\n")))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def texts(self, stream=None):
        """Every line read so far (split at line feeds only: page text may hold U+2028)."""
        with self._changed:
            return [text for name, text in self.lines if stream is None or name == stream]

    def output(self):
        with self._changed:
            return "\n".join(f"[{name}] {text}" for name, text in self.lines)

    def wait_for_line(self, pattern, timeout=20, stream=None):
        """The first line (from the start of the run) that matches `pattern`; fails after `timeout`."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for name, text in self.lines:
                    if (stream is None or name == stream) and regex.search(text):
                        return text
                remaining = deadline - time.monotonic()
                if remaining <= 0 or (self.process.poll() is not None and not any(r.is_alive() for r in self._readers)):
                    raise HarnessError(f"no line matching {pattern!r} within {timeout} s; output so far:\n"
                                       + "\n".join(f"[{n}] {t}" for n, t in self.lines))
                self._changed.wait(min(remaining, 0.2))

    def wait_closed(self, timeout=30):
        """Waits until every writer of the output has gone: the loader, its helpers and whatever it
        started with the same output (a relaunched build)."""
        deadline = time.monotonic() + timeout
        for reader in self._readers:
            reader.join(max(0.0, deadline - time.monotonic()))
            if reader.is_alive():
                raise HarnessError(f"the output stayed open for more than {timeout} s")

    def group_processes(self):
        """{pid: executable path} of the live processes in the loader's process group."""
        found = {}
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
                if fields[0] != "Z" and int(fields[2]) == self.process.pid:
                    found[int(entry.name)] = os.readlink(entry / "exe")
            except (OSError, IndexError, ValueError):
                continue
        return found

    def wait_exit(self, timeout=20):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired as error:
            raise HarnessError(f"the loader did not exit within {timeout} s") from error

    def close(self):
        # The WebKit helpers may outlive the loader for a moment: the whole group goes.
        _signal_group(self.process.pid, signal.SIGTERM)
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            pass
        _signal_group(self.process.pid, signal.SIGKILL)
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            pass
        for reader in self._readers:
            reader.join(5)
        self.process.stdout.close()
        self.process.stderr.close()
        if self.own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def statuses(self):
        """The status texts the page drew, in order (test builds log each one)."""
        marker = "[status] "
        return [text.split(marker, 1)[1] for text in self.texts() if marker in text]

    def hidden(self):
        """Whether the page hid its view."""
        return any("[hide]" in text for text in self.texts())


def wait_until(predicate, timeout=10, interval=0.05, what="condition"):
    """Polls `predicate` until it returns a true value, which is returned; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def _start_session_bus(timeout):
    """A private D-Bus session bus and its address."""
    read_end, write_end = os.pipe()
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", f"--print-address={write_end}"],
                           pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    try:
        address = _read_line(read_end, timeout).strip()
    finally:
        os.close(read_end)
    if not address:
        _stop(bus, signal.SIGKILL, 5)
        raise HarnessError("dbus-daemon did not report its address")
    return bus, address


def _read_line(fd, timeout):
    deadline = time.monotonic() + timeout
    data = b""
    os.set_blocking(fd, False)
    while b"\n" not in data and time.monotonic() < deadline:
        try:
            chunk = os.read(fd, 64)
            if not chunk:
                break
            data += chunk
        except BlockingIOError:
            time.sleep(0.02)
    return data.decode(errors="replace")


def _signal_group(pid, sig):
    try:
        os.killpg(pid, sig)
    except (ProcessLookupError, PermissionError):
        pass


def _stop(process, last_signal, timeout):
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(timeout)
        return
    except subprocess.TimeoutExpired:
        process.send_signal(last_signal)
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        pass
