// The page's client library: what each call sends over the bridge, and how update answers are awaited.
import { afterEach, beforeEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import { FakeBridge } from "./fake_bridge.js";
import { errorText, invoke } from "../../page/api/core.js";
import { emit, listen } from "../../page/api/event.js";
import * as fs from "../../page/api/fs.js";
import * as os from "../../page/api/os.js";
import * as path from "../../page/api/path.js";
import * as proc from "../../page/api/process.js";
import * as win from "../../page/api/window.js";
import { checkUpdate, installUpdate } from "../../page/api/updater.js";

const flush = () => new Promise((resolve) => setImmediate(resolve));

let bridge;
let onEmit;
beforeEach(() => {
  onEmit = () => {};
  bridge = new FakeBridge({ reply: () => ({ ok: null }), onEmit: (...args) => onEmit(...args) });
  bridge.install();
});
afterEach(() => bridge.uninstall());

describe("service calls", () => {
  const cases = [
    ["os.type", () => os.type(), "Os", { cmd: "osType" }],
    ["path.homeDir", () => path.homeDir(), "Path", { cmd: "resolvePath", path: "", directory: "home" }],
    ["path.dataDir", () => path.dataDir(), "Path", { cmd: "resolvePath", path: "", directory: "data" }],
    ["path.appDir", () => path.appDir(), "Path", { cmd: "resolvePath", path: "", directory: "app" }],
    ["fs.createDir defaults", () => fs.createDir("/a/b"), "Fs",
      { cmd: "createDir", path: "/a/b", options: { recursive: false, dir: null } }],
    ["fs.createDir on a base folder", () => fs.createDir("java", { recursive: true, dir: fs.BaseDirectory.App }), "Fs",
      { cmd: "createDir", path: "java", options: { recursive: true, dir: "app" } }],
    ["fs.removeFile", () => fs.removeFile("x.zip", { dir: "home" }), "Fs",
      { cmd: "removeFile", path: "x.zip", options: { dir: "home" } }],
    ["fs.renameFile keeps the old path first", () => fs.renameFile("old.jar", "new.jar", { dir: "data" }), "Fs",
      { cmd: "renameFile", oldPath: "old.jar", newPath: "new.jar", options: { dir: "data" } }],
    ["process.exit defaults to 0", () => proc.exit(), "Process", { cmd: "exit", exitCode: 0 }],
    ["process.exit with a code", () => proc.exit(3), "Process", { cmd: "exit", exitCode: 3 }],
    ["process.relaunch", () => proc.relaunch(), "Process", { cmd: "relaunch" }],
    ["window.show", () => win.show(), "Window", { cmd: "show", label: "QuilloreLoader" }],
    ["window.hide", () => win.hide(), "Window", { cmd: "hide", label: "QuilloreLoader" }],
    ["window.setFocus", () => win.setFocus(), "Window", { cmd: "setFocus", label: "QuilloreLoader" }],
    ["window.setDecorations", () => win.setDecorations(false), "Window",
      { cmd: "setDecorations", label: "QuilloreLoader", value: false }],
    ["emit without payload", () => emit("quillore://update"), "Event",
      { cmd: "emit", event: "quillore://update", windowLabel: null, payload: null }],
  ];
  for (const [name, call, group, message] of cases) {
    test(name, async () => {
      await call();
      assert.deepEqual(bridge.calls.map(({ cmd, args }) => ({ cmd, args })),
        [{ cmd: "__service", args: { __module: group, message } }]);
    });
  }

  test("window calls name the window the host announced", async () => {
    globalThis.__QUILLORE_WINDOWS__ = { labels: ["Main", "Other"], current: "Other" };
    await win.show();
    assert.deepEqual(bridge.calls[0].args.message, { cmd: "show", label: "Other" });
  });

  test("a command gets an empty argument object by default and its error text unchanged", async () => {
    bridge.reply = () => ({ error: "command archfinder not found" });
    await assert.rejects(invoke("archfinder"), (error) => error === "command archfinder not found");
    assert.deepEqual(bridge.calls[0].args, {});
  });
});

describe("listen", () => {
  test("registers the handler as a callback and ends with the listener id it was given", async () => {
    const seen = [];
    const unlisten = await listen("downloadProcent", (message) => seen.push(message.payload));
    const { message } = bridge.calls[0].args;
    assert.deepEqual({ ...message, handler: typeof message.handler },
      { cmd: "listen", event: "downloadProcent", windowLabel: null, handler: "number" });
    bridge.deliver("downloadProcent", 7);
    await unlisten();
    bridge.deliver("downloadProcent", 8);
    assert.deepEqual(seen, [7]);
    assert.deepEqual(bridge.calls[1].args.message, { cmd: "unlisten", event: "downloadProcent", eventId: 100 });
  });
});

describe("errorText", () => {
  const cases = [
    ["Failed to GET from ''", "Failed to GET from ''"],
    [new Error("bridge missing"), "bridge missing"],
    [{ code: 5 }, '{"code":5}'],
  ];
  for (const [error, text] of cases) {
    test(`of ${JSON.stringify(text)}`, () => assert.equal(errorText(error), text));
  }
});

const AVAILABLE = "quillore://update-available";
const STATUS = "quillore://update-status";
const notice = { version: "3.5.0", date: "2020-06-22 19:25:57.0 +00:00:00", body: "" };

describe("checkUpdate", () => {
  const cases = [
    { name: "a notice answers that an update should be installed", notices: [[AVAILABLE, notice]],
      outcome: { value: { shouldUpdate: true, manifest: notice } } },
    { name: "UPTODATE answers no update", notices: [[STATUS, { status: "UPTODATE", error: null }]],
      outcome: { value: { shouldUpdate: false } } },
    { name: "a status with an error fails with its text",
      notices: [[STATUS, { status: "ERROR", error: "Could not fetch a valid release JSON from the remote" }]],
      outcome: { error: "Could not fetch a valid release JSON from the remote" } },
    { name: "other statuses are ignored while waiting",
      notices: [[STATUS, { status: "PENDING", error: null }], [STATUS, { status: "DOWNLOADED", error: null }],
        [STATUS, { status: "DONE", error: null }], [AVAILABLE, notice]],
      outcome: { value: { shouldUpdate: true, manifest: notice } } },
    { name: "the first fitting notice wins", notices: [[STATUS, { status: "UPTODATE", error: null }], [AVAILABLE, notice],
      [STATUS, { status: "ERROR", error: "late" }]],
      outcome: { value: { shouldUpdate: false } } },
  ];
  for (const { name, notices, outcome } of cases) {
    test(name, async () => {
      onEmit = (event) => {
        assert.equal(event, "quillore://update");
        for (const [name, payload] of notices) bridge.deliver(name, payload);
      };
      const check = checkUpdate();
      if (outcome.error) await assert.rejects(check, (error) => error === outcome.error);
      else assert.deepEqual(await check, outcome.value);
      await flush();
      assert.deepEqual(bridge.liveListeners(), [], "stopped listening");
    });
  }

  test("subscribes to both notices before asking, then keeps waiting without an answer", async () => {
    let settled = false;
    checkUpdate().then(() => (settled = true), () => (settled = true));
    await flush();
    assert.deepEqual(bridge.journal, [
      "Event.listen quillore://update-available", "Event.listen quillore://update-status",
      'Event.emit "quillore://update" null null',
    ]);
    assert.equal(settled, false);
    assert.deepEqual(bridge.liveListeners().sort(), [AVAILABLE, STATUS]);
  });

  test("a failed request fails the check and ends the subscriptions", async () => {
    const serve = bridge.serveEvent.bind(bridge);
    bridge.serveEvent = (call) => (call.key === "Event.emit" ? Promise.reject("The `Event` module is not enabled.") : serve(call));
    await assert.rejects(checkUpdate(), (error) => error === "The `Event` module is not enabled.");
    await flush();
    assert.deepEqual(bridge.liveListeners(), []);
  });
});

describe("installUpdate", () => {
  const cases = [
    { name: "DONE completes", statuses: [{ status: "DOWNLOADED", error: null }, { status: "DONE", error: null }],
      outcome: { value: undefined } },
    { name: "an error fails with its text", statuses: [{ status: "ERROR", error: "signature mismatch" }],
      outcome: { error: "signature mismatch" } },
    { name: "no other status is an answer", statuses: [{ status: "UPTODATE", error: null }, { status: "PENDING", error: null }],
      outcome: { pending: true } },
  ];
  for (const { name, statuses, outcome } of cases) {
    test(name, async () => {
      onEmit = (event) => {
        assert.equal(event, "quillore://update-install");
        for (const payload of statuses) bridge.deliver(STATUS, payload);
      };
      const install = installUpdate();
      if (outcome.pending) {
        let settled = false;
        install.then(() => (settled = true), () => (settled = true));
        await flush();
        assert.equal(settled, false);
        assert.deepEqual(bridge.liveListeners(), [STATUS]);
        return;
      }
      if (outcome.error) await assert.rejects(install, (error) => error === outcome.error);
      else assert.equal(await install, outcome.value);
      await flush();
      assert.deepEqual(bridge.liveListeners(), []);
    });
  }
});
