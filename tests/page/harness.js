// Runs the bootstrap sequence against the fake bridge in mocked time and records what it did.
import { mock } from "node:test";
import { FakeBridge } from "./fake_bridge.js";
import { startSequence } from "../../page/sequence.js";

export const BASE = "https://dl.test";
export const CONFIG = Object.freeze({
  macOSARM: BASE + "/java/jre18.0.2+10-macos-aarch64-full.zip",
  macOS64: BASE + "/java/jre18.0.2+10-macos-amd64-full.zip",
  windows32: BASE + "/java/jre18.0.2+10-windows-i586-full.zip",
  windows64: BASE + "/java/jre18.0.2+10-windows-amd64-full.zip",
  linux32: "",
  linux64: "",
  launcherJar: BASE + "/Quillore.jar",
  testBuild: false,
  updaterEnabled: true,
  systemJava: false,
});

async function settle() {
  for (let round = 0; round < 3; round++) await new Promise((resolve) => setImmediate(resolve));
}

// Mocked time that knows when the next timer is due, so a run can jump from one to the next.
class Clock {
  constructor() {
    this.now = 0;
    this.due = [];
  }

  later(callback, ms) {
    const at = this.now + ms;
    this.due.push(at);
    setTimeout(() => {
      this.due.splice(this.due.indexOf(at), 1);
      callback();
    }, ms);
  }

  /** Advances to the next due timer; answers false when none is left. */
  advance() {
    if (this.due.length === 0) return false;
    const next = Math.min(...this.due);
    mock.timers.tick(next - this.now);
    this.now = next;
    return true;
  }
}

/**
 * Runs the sequence from its start timer until the process would end (an exit request) or nothing
 * is left to wait for. Answers {journal, bridge}: requests, "status …", "hide", "timer N" / "fire N"
 * for the sequence's own timers and "console.error …" lines, in the order they happened. `config`
 * replaces the config module (CONFIG).
 */
export async function runScenario({ reply, onEmit, config = CONFIG }) {
  mock.timers.enable({ apis: ["setTimeout"] });
  const journal = [];
  const clock = new Clock();
  const bridge = new FakeBridge({ reply, onEmit: (event, payload) => onEmit(bridge, event, payload), journal, clock });
  bridge.install();
  try {
    startSequence({
      config,
      setPost: (post) => journal.push("status " + post),
      setHide: (hide) => journal.push(hide ? "hide" : "show"),
      setTimeout: (callback, ms) => {
        journal.push(`timer ${ms}`);
        clock.later(() => {
          journal.push(`fire ${ms}`);
          callback();
        }, ms);
      },
      console: { error: (error) => journal.push("console.error " + error) },
    });
    const exited = () => bridge.calls.some((call) => call.key === "Process.exit");
    do {
      await settle();
    } while (!exited() && clock.advance());
    return { journal, bridge };
  } finally {
    bridge.uninstall();
    mock.timers.reset();
  }
}
