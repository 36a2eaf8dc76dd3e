"""The real loader under Xvfb: the page comes from the program's scheme, bridge calls round-trip
with their exact answers, events reach page listeners, and the window is the small borderless
one that stays unmapped until the page shows it."""

import json
import platform
import re
import unittest

from harness import WINDOW_TITLE, Display, Loader, wait_until

LABEL = "QuilloreLoader"

# Runs at the end of every document. Each result is one console line "E2E <name> <json>".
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
    log("done", true);
  }
  probe().catch((error) => log("probe-error", String(error)));
})();
"""


def expected_arch():
    return {"x86_64": "x86_64", "amd64": "x86_64", "aarch64": "arm64", "arm64": "arm64",
            "i386": "i386", "i686": "i386"}.get(platform.machine(), platform.machine())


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
        if "done" in cls.results:
            cls.after_show = wait_until(
                lambda: (info := display.window_info(cls.window)).get("Map State") == "IsViewable" and info,
                timeout=10, what="the window to be mapped")
            cls.properties = display.window_properties(cls.window)
            display.screenshot("e2e_host_shown")

    @classmethod
    def tearDownClass(cls):
        cls.loader.close()
        cls.display.close()

    def result(self, name):
        self.assertIn(name, self.results, f"no result {name!r}; output:\n{self.loader.output()}")
        return self.results[name]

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

    def test_window_is_small_borderless_transparent_and_centred(self):
        self.assertEqual(self.result("show"), {"ok": None})
        info, props = self.after_show, self.properties
        self.assertEqual((info.get("Width"), info.get("Height")), ("300", "252"))
        self.assertEqual(info.get("Depth"), "32")  # an RGBA visual
        centre = ((self.display.width - 300) // 2, (self.display.height - 252) // 2)
        self.assertEqual((int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])), centre)
        self.assertEqual(props.get("WM_WINDOW_ROLE"), f'"{LABEL}"')
        # Motif hints: flags "decorations" set, decorations none.
        self.assertEqual(props.get("_MOTIF_WM_HINTS"), "0x2, 0x0, 0x0, 0x0, 0x0")
        hints = props.get("WM_NORMAL_HINTS", "")
        self.assertIn("program specified minimum size: 300 by 252", hints)
        self.assertIn("program specified maximum size: 300 by 252", hints)
        state = props.get("_NET_WM_STATE", "")
        self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
        self.assertIn("_NET_WM_STATE_SKIP_PAGER", state)


if __name__ == "__main__":
    unittest.main()
