"""The real loader under Xvfb: the page comes from the program's scheme, bridge calls round-trip
with their exact answers, events reach page listeners, and the window is the small borderless
one that stays unmapped until the page shows it."""

import json
import platform
import re
import unittest

from harness import WINDOW_TITLE, Display, Loader, wait_until

LABEL = "QuilloreLoader"

# Runs at the start of every document. Each result is one console line "E2E <name> <json>".
PROBE = r"""
(() => {
  const log = (name, value) => console.log("E2E " + name + " " + JSON.stringify(value));
  const settle = (promise) => promise.then((ok) => ({ ok }), (err) => ({ err }));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const service = (module, message) => window.__QUILLORE_INVOKE__("__service", { __module: module, message });

  async function probe() {
    log("href", location.href);
    const fetched = await fetch("/index.html?probe#x");
    log("fetch", { status: fetched.status, type: fetched.headers.get("content-type"),
                   origin: fetched.headers.get("access-control-allow-origin"),
                   doctype: (await fetched.text()).slice(0, 15).toLowerCase() });
    log("local-file", await fetch("quillore-asset://localhost/etc/hostname").then(
      (r) => "served " + r.status, () => "refused"));
    if (typeof window.__QUILLORE_INVOKE__ !== "function") return log("bridge", "missing");

    log("plugin", await settle(window.__QUILLORE_INVOKE__("plugin:x|y", {})));
    log("unknown", await settle(window.__QUILLORE_INVOKE__("nope", {})));
    log("archfinder", await settle(window.__QUILLORE_INVOKE__("archfinder", {})));
    log("group", await settle(service("Nope", { cmd: "x" })));

    let received;
    const heard = new Promise((resolve) => { received = resolve; });
    const handler = window.__QUILLORE_CALLBACK__((event) => received(event), false);
    log("listen", await settle(service("Event", { cmd: "listen", event: "e2e-ping", windowLabel: null, handler })));
    log("emit", await settle(service("Event", { cmd: "emit", event: "e2e-ping", windowLabel: "QuilloreLoader",
                                                payload: { text: "привет \"q\" \\ \u2028", n: 5 } })));
    log("event", await Promise.race([heard, sleep(5000).then(() => "no event within 5 s")]));

    // Leaves the harness time to see the loaded page's window still unmapped.
    await sleep(700);
    log("show", await settle(service("Window", { cmd: "show", label: "QuilloreLoader" })));

    // Neither a foreign frame nor a foreign top document is ever shown: this document stays.
    const frame = document.createElement("iframe");
    frame.src = "data:text/html,<script>console.log('E2E foreign-frame ' + JSON.stringify(typeof window.__QUILLORE_IPC__))</script>";
    document.body.append(frame);
    location.href = "data:text/html,<script>console.log('E2E foreign-top ' + JSON.stringify(typeof window.__QUILLORE_IPC__))</script>";
    await sleep(1500);
    log("stayed", location.href);
    log("done", true);
  }
  probe().catch((error) => log("probe-error", String(error)));
})();
"""


def expected_arch():
    # Linux's names for the page's three architectures; others pass unchanged.
    return {"aarch64": "arm64", "i486": "i386", "i586": "i386", "i686": "i386"}.get(
        platform.machine(), platform.machine())


class LoaderRun(unittest.TestCase):
    """One run of the loader, observed at creation, at load, and after the page shows the window."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.loader = Loader(cls.display, test_script=PROBE)
        try:
            cls.observe()
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def observe(cls):
        display, loader = cls.display, cls.loader
        windows = wait_until(lambda: display.windows_named(WINDOW_TITLE), timeout=30, what="the loader's window")
        cls.window = windows[0]
        cls.window_count = len(windows)
        cls.at_creation = display.window_info(cls.window)
        loader.wait_for_line(r"^load-finished quillore://localhost/ \d+$", timeout=30, stream="stdout")
        cls.at_load = display.window_info(cls.window)
        cls.results = {}
        loader.wait_for_line(r"CONSOLE LOG E2E (done|bridge|probe-error) ", timeout=40)
        for line in loader.texts():
            match = re.search(r"CONSOLE LOG E2E (\S+) (.*)$", line)
            if match:
                cls.results[match.group(1)] = json.loads(match.group(2))
        cls.after_show = {}
        cls.properties = {}
        cls.focused = None
        if "done" in cls.results:
            cls.after_show = wait_until(
                lambda: (info := display.window_info(cls.window)).get("Map State") == "IsViewable" and info,
                timeout=10, what="the window to be mapped")
            cls.properties = display.window_properties(cls.window)
            cls.focused = wait_until(lambda: display.run(["xdotool", "getwindowfocus"]).strip(), timeout=5,
                                     what="a focused window")
            display.screenshot("e2e_host_shown")

    @classmethod
    def tearDownClass(cls):
        cls.loader.close()
        cls.display.close()

    def result(self, name):
        self.assertIn(name, self.results, f"no result {name!r}; output:\n{self.loader.output()}")
        return self.results[name]

    def test_foreign_documents_are_refused_and_never_get_the_bridge(self):
        self.assertEqual(self.result("stayed"), "quillore://localhost/")
        self.assertEqual([r for r in self.results if r.startswith("foreign")], [])
        self.assertEqual(self.results.get("href"), "quillore://localhost/")
        refused = [t for t in self.loader.texts("stderr") if t.startswith("refused to show data:text/html")]
        self.assertEqual(len(refused), 2, self.loader.output())

    def test_page_is_served_from_the_program_scheme(self):
        self.assertEqual(self.result("href"), "quillore://localhost/")
        self.assertEqual(self.result("fetch"), {"status": 200, "type": "text/html", "origin": "quillore://localhost",
                                                "doctype": "<!doctype html>"})
        self.assertEqual(self.result("local-file"), "refused")

    def test_calls_round_trip_with_their_exact_answers(self):
        self.assertEqual(self.result("plugin"), {"err": "plugin x not found"})
        self.assertEqual(self.result("unknown"), {"err": "command nope not found"})
        self.assertEqual(self.result("archfinder"), {"ok": expected_arch()})
        self.assertEqual(self.result("group"), {
            "err": "The `Nope` module is not enabled. You must enable one of its APIs in the allowlist."})

    def test_an_emitted_event_reaches_the_page_listener(self):
        listener = self.result("listen")
        self.assertIn("ok", listener)
        self.assertEqual(self.result("emit"), {"ok": None})
        self.assertEqual(self.result("event"), {"event": "e2e-ping", "windowLabel": LABEL, "id": listener["ok"],
                                                "payload": {"text": "привет \"q\" \\ \u2028", "n": 5}})

    def test_window_is_hidden_until_the_page_shows_it(self):
        self.assertEqual(self.window_count, 1)
        self.assertEqual(self.at_creation.get("Map State"), "IsUnMapped")
        self.assertEqual(self.at_load.get("Map State"), "IsUnMapped")
        self.assertEqual(self.result("show"), {"ok": None})
        self.assertEqual(self.after_show.get("Map State"), "IsViewable")
        self.assertEqual(self.focused, str(self.window))  # focus on show

    def test_window_is_small_borderless_transparent_and_centred(self):
        self.assertEqual(self.result("show"), {"ok": None})
        info, props = self.after_show, self.properties
        self.assertEqual((info.get("Width"), info.get("Height")), ("300", "252"))
        self.assertEqual(info.get("Depth"), "32")  # an RGBA visual
        centre = ((self.display.width - 300) // 2, (self.display.height - 252) // 2)
        self.assertEqual((int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])), centre)
        self.assertEqual(props.get("WM_WINDOW_ROLE"), f'"{LABEL}"')
        # Motif hints: flags, functions, decorations, ...: the "decorations" flag set, decorations none
        # (GTK 4 also names the functions, all of them).
        flags, functions, decorations = (int(v, 16) for v in props.get("_MOTIF_WM_HINTS", "").split(", ")[:3])
        self.assertTrue(flags & 0x2)
        self.assertEqual(decorations, 0)
        if flags & 0x1:
            self.assertEqual(functions, 0x1)  # every function: moving, closing, ... all stay
        hints = props.get("WM_NORMAL_HINTS", "")
        self.assertIn("program specified minimum size: 300 by 252", hints)
        self.assertIn("program specified maximum size: 300 by 252", hints)
        state = props.get("_NET_WM_STATE", "")
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
        self.assertIn("_NET_WM_STATE_SKIP_PAGER", state)


class ProcessEnd(unittest.TestCase):
    """The page's exit request and closing the window both end the process, with their codes."""

    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.close)

    def start(self, test_script=None):
        loader = Loader(self.display, test_script=test_script)
        self.addCleanup(loader.close)
        return loader

    def test_exit_request_ends_the_process_with_the_page_code(self):
        loader = self.start(r"""
          window.__QUILLORE_INVOKE__("__service", { __module: "Process", message: { cmd: "exit", exitCode: 7 } });
        """)
        self.assertEqual(loader.wait_exit(30), 7, loader.output())

    def test_a_start_up_failure_exits_1_with_one_line(self):
        # A test build's missing test script is a failure while the window is being built.
        loader = Loader(self.display, extra_env={"QUILLORE_TEST_SCRIPT": "/nonexistent/script.js"})
        self.addCleanup(loader.close)
        self.assertEqual(loader.wait_exit(20), 1, loader.output())
        self.assertEqual(loader.texts("stderr"), ["error while running the application (web-view shell): test script "
                                                  "/nonexistent/script.js: No such file or directory (os error 2)"])

    def test_closing_the_window_ends_the_process(self):
        loader = self.start()
        window = wait_until(lambda: self.display.windows_named(WINDOW_TITLE), timeout=30, what="the window")[0]
        loader.wait_for_line(r"^load-finished quillore://localhost/ ", timeout=30, stream="stdout")
        self.display.close_window(window)
        # Well before the page would end the process itself (its sequence ends some seconds later).
        self.assertEqual(loader.wait_exit(5), 0, loader.output())


# A drag region along the top 40 pixels of the window (the page's own has no size).
DRAG_REGION = r"""
  document.addEventListener("DOMContentLoaded", () => {
    const region = document.createElement("div");
    region.setAttribute("data-quillore-drag-region", "");
    region.style.cssText = "position: fixed; left: 0; top: 0; width: 300px; height: 40px; z-index: 99999";
    document.documentElement.append(region);
    console.log("E2E region");
  });
"""


class PointerDrag(unittest.TestCase):
    """A primary-button press on a drag region moves the window with the pointer; elsewhere it does not."""

    # A fresh run per test: the page ends the process on its own some seconds after start.
    def setUp(self):
        self.display = Display()
        self.addCleanup(self.display.close)
        self.loader = Loader(self.display, test_script=DRAG_REGION)
        self.addCleanup(self.loader.close)
        self.window = wait_until(lambda: self.display.windows_named(WINDOW_TITLE), timeout=30, what="the window")[0]
        wait_until(lambda: self.display.window_info(self.window).get("Map State") == "IsViewable", timeout=30,
                   what="the page to show the window")
        self.loader.wait_for_line(r"CONSOLE LOG E2E region", timeout=30)

    def position(self):
        info = self.display.window_info(self.window)
        if "Absolute upper-left X" not in info:
            raise AssertionError(f"the window is gone; output:\n{self.loader.output()}")
        return int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])

    def press(self, x, y):
        """Moves the pointer to window point (x, y) and holds button 1 until release()."""
        left, top = self.position()
        self.pointer = [left + x, top + y]
        self.move_pointer(0, 0)
        self.display.run(["xdotool", "mousedown", "1"])
        self.addCleanup(self.display.run, ["xdotool", "mouseup", "1"])

    def move_pointer(self, dx, dy):
        self.pointer = [self.pointer[0] + dx, self.pointer[1] + dy]
        self.display.run(["xdotool", "mousemove", str(self.pointer[0]), str(self.pointer[1])])

    def nudge_until_moved(self, start, timeout):
        """Moves the pointer one pixel right at a time until the window leaves `start`; whether it did."""
        try:
            return wait_until(lambda: self.move_pointer(1, 0) or self.position() != start, timeout=timeout,
                              interval=0.05, what="the window to follow the pointer")
        except AssertionError:
            return False

    def test_press_outside_the_region_leaves_the_window_in_place(self):
        before = self.position()
        self.press(150, 200)
        self.assertFalse(self.nudge_until_moved(before, timeout=2))
        self.assertEqual(self.position(), before)

    def test_press_on_the_region_moves_the_window_with_the_pointer(self):
        before = self.position()
        self.press(150, 20)
        # The page asks for the move when it sees the press; from then on the window follows.
        self.assertTrue(self.nudge_until_moved(before, timeout=15), self.loader.output())
        followed = self.position()
        self.move_pointer(100, 50)
        expected = (followed[0] + 100, followed[1] + 50)
        wait_until(lambda: self.position() == expected, timeout=10, what=f"the window at {expected}")
        self.assertEqual(self.position(), expected)

if __name__ == "__main__":
    unittest.main()
