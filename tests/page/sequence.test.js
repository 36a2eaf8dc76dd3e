// The bootstrap sequence against a fake bridge: every request, status text, timer and exit, in order.
import { test } from "node:test";
import assert from "node:assert/strict";
import { BASE, CONFIG, runScenario } from "./harness.js";

const H = "/home/ann/";
const D = "C:\\Users\\ann\\AppData\\Roaming\\";
const JAR_URL = "https://dl.test/Quillore.jar";
const HOME = 'Path.resolvePath "" "home"';
const DATA = 'Path.resolvePath "" "data"';

const command = (name, args) => `${name} ${JSON.stringify(args)}`;
const status = (...texts) => texts.map((text) => "status " + text);
const progress = (prefix) => status(`${prefix} - 0%`, `${prefix} - 42%`, `${prefix} - 100%`);

const START = ["timer 1000", "fire 1000", "Os.osType", "archfinder {}"];
const UPDATE_REQUEST = [
  ...status("Проверка обновлений"),
  "Event.listen quillore://update-available",
  "Event.listen quillore://update-status",
  'Event.emit "quillore://update" null null',
];
const UPDATE_ANSWERED = ["Event.unlisten quillore://update-available", "Event.unlisten quillore://update-status"];
const UP_TO_DATE = [...UPDATE_REQUEST, ...UPDATE_ANSWERED];
const JAVA_DOWNLOAD_BEGIN = ['Fs.createDir "java" {"recursive":true,"dir":"app"}', "status Загрузка Java", "Event.listen downloadProcent"];
const HIDDEN_EXIT = ["fire 3000", "hide", "Process.exit 0"];
// A failure that ends the sequence: its text stays 10 s, then the exit with the failure's code.
const FAILED_EXIT = ["timer 10000", "fire 10000", "Process.exit 4"];
// No runtime for this machine: the text stays 1 s, then the exit with code 3.
const UNSUPPORTED = ["status К сожалению, Ваша платформа не поддерживается", "timer 1000", "fire 1000", "Process.exit 3"];
// A build that publishes a runtime archive for Linux x86_64 (the default one publishes none).
const LINUX_URL = BASE + "/java/jre18.0.2+10-linux-amd64-full.zip";
const WITH_LINUX = { ...CONFIG, linux64: LINUX_URL };
const LOCKED = ["status Закройте лаунчер и перезапусите лоадер", "timer 10000", "fire 10000", "Process.exit 5"];

// Journal pieces for a system other than Windows with the home folder `home`.
function unix(home = H) {
  const jar = home + "Quillore/launcher/Quillore Launcher.jar";
  const java = home + "Quillore/java/jre-18.0.2-full.jre/bin/java";
  const archive = home + "Quillore/java/java-quillore.zip";
  return {
    javaCheck: ["status Проверка Java", HOME, command("java_check", { java })],
    javaRecheck: [HOME, command("java_check", { java })],
    javaFolder: [HOME, `Fs.createDir ${JSON.stringify(home + "Quillore/java")} {"recursive":true,"dir":null}`],
    archiveDownload: (url) => [HOME, command("download", { url, path: archive }), ...progress("Загрузка Java")],
    unzip: ["Event.unlisten downloadProcent", "status Установка Java", HOME, HOME,
      command("unzip", { path: archive, output: home + "Quillore/java" })],
    unzipped: ['Fs.removeFile "Quillore/java/java-quillore.zip" {"dir":"home"}', HOME,
      command("chmod", { path: home + "Quillore" })],
    probe: ["status Проверка лаунчера",
      'Fs.renameFile "Quillore/launcher/Quillore Launcher.jar" "Quillore/launcher/Quillore Launcher.jar" {"dir":"home"}'],
    sizes: [HOME, command("getfilesize", { path: jar }), command("checkfilesize", { url: JAR_URL })],
    launcherDownload: ["Event.listen downloadProcent", HOME,
      `Fs.createDir ${JSON.stringify(home + "Quillore/launcher")} {"recursive":true,"dir":null}`,
      HOME, command("download", { url: JAR_URL, path: jar })],
    launcherDownloaded: [...progress("Загрузка Лаунчера"), "Event.unlisten downloadProcent"],
    jarOnDisk: [HOME, command("getfilesize", { path: jar })],
    launch: ["status Запуск лаунчера", "timer 3000", HOME, HOME, command("executelauncher", { path: jar, java })],
  };
}

const U = unix();
const W = (() => {
  const jar = D + "Quillore/launcher/Quillore Launcher.jar";
  const java = D + "Quillore/java/jre-18.0.2-full/bin/javaw.exe";
  const archive = D + "Quillore/java/java-quillore.zip";
  return {
    javaCheck: ["status Проверка Java", DATA, command("java_check", { java })],
    javaRecheck: [DATA, command("java_check", { java })],
    archiveDownload: (url) => [DATA, command("download", { url, path: archive }), ...progress("Загрузка Java")],
    unzip: ["Event.unlisten downloadProcent", "status Установка Java", DATA, DATA,
      command("unzip", { path: archive, output: D + "Quillore/java" })],
    unzipped: ['Fs.removeFile "java/java-quillore.zip" {"dir":"app"}'],
    probe: ["status Проверка лаунчера",
      'Fs.renameFile "launcher/Quillore Launcher.jar" "launcher/Quillore Launcher.jar" {"dir":"app"}'],
    sizes: [DATA, command("getfilesize", { path: jar }), command("checkfilesize", { url: JAR_URL })],
    launcherDownload: ["Event.listen downloadProcent", 'Fs.createDir "launcher" {"recursive":true,"dir":"app"}',
      DATA, command("download", { url: JAR_URL, path: jar })],
    launcherDownloaded: [...progress("Загрузка Лаунчера"), "Event.unlisten downloadProcent"],
    launch: ["status Запуск лаунчера", "timer 3000", DATA, DATA, command("executelauncher", { path: jar, java })],
  };
})();

// A distribution package: no updater, the system's java from PATH.
const SYSTEM_JAVA = { ...CONFIG, updaterEnabled: false, systemJava: true };
const SYS = {
  javaCheck: ["status Проверка Java", command("java_check", { java: "java" })],
  launch: ["status Запуск лаунчера", "timer 3000", HOME,
    command("executelauncher", { path: H + "Quillore/launcher/Quillore Launcher.jar", java: "java" })],
};

const JAVA_MISSING = "Ошибка при запуске: No such file or directory (os error 2)";
const NO_ARCHIVE = "Failed to open '/home/ann/Quillore/java/java-quillore.zip': No such file or directory (os error 2)";
const LINUX_GET_FAILED = `Failed to GET from '${LINUX_URL}'`;
const JAR_MISSING = (home) =>
  `old: ${home}Quillore/launcher/Quillore Launcher.jar, new: ${home}Quillore/launcher/Quillore Launcher.jar: ` +
  "No such file or directory (os error 2)";
const JAR_LOCKED =
  `old: ${D}Quillore\\launcher/Quillore Launcher.jar, new: ${D}Quillore\\launcher/Quillore Launcher.jar: ` +
  "The process cannot access the file because it is being used by another process. (os error 32)";
const JAR_GET_FAILED = "Failed to GET from 'https://dl.test/Quillore.jar'";

function upToDate(bridge, event) {
  if (event === "quillore://update") bridge.deliver("quillore://update-status", { status: "UPTODATE", error: null });
}

function replies({ os, arch, home = H, overrides = {} }) {
  const table = {
    "Os.osType": { ok: os },
    archfinder: { ok: arch },
    "Path.resolvePath": (call) => ({ ok: { home, data: D, app: D + "Quillore\\" }[call.args.message.directory] }),
    java_check: { ok: 0 },
    "Fs.createDir": { ok: null },
    "Fs.removeFile": { ok: null },
    "Fs.renameFile": { ok: null },
    download: { ok: 1, events: [0, 42, 100] },
    unzip: { ok: null },
    chmod: { ok: 0 },
    getfilesize: { ok: 1234 },
    checkfilesize: { ok: "1234" },
    executelauncher: { ok: 0, after: 5000 },
    "Process.exit": { never: true },
    "Process.relaunch": { never: true },
    ...overrides,
  };
  const counts = {};
  return (call) => {
    const entry = table[call.key];
    counts[call.key] = (counts[call.key] ?? 0) + 1;
    // An array answers successive calls of one request in turn.
    if (Array.isArray(entry)) return entry[Math.min(counts[call.key], entry.length) - 1];
    return typeof entry === "function" ? entry(call) : entry;
  };
}

const scenarios = [
  {
    name: "an unsupported architecture says so for 1 s and exits 3, asking nothing else",
    os: "Linux", arch: "armv7l",
    journal: [...START, ...UNSUPPORTED],
  },
  {
    name: "a present Java skips the installation; equal sizes skip the download; hidden after 3 s",
    os: "Linux", arch: "x86_64",
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...U.probe, ...U.sizes, ...U.launch, ...HIDDEN_EXIT],
  },
  {
    name: "Darwin x86_64 without Java downloads the amd64 archive, unpacks, removes it unawaited and chmods",
    os: "Darwin", arch: "x86_64", overrides: { java_check: { error: JAVA_MISSING }, "Fs.removeFile": { never: true } },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...JAVA_DOWNLOAD_BEGIN, ...U.javaFolder,
      ...U.archiveDownload(CONFIG.macOS64), ...U.unzip, ...U.unzipped,
      ...U.probe, ...U.sizes, ...U.launch, ...HIDDEN_EXIT],
  },
  {
    name: "Darwin arm64 without Java downloads the aarch64 archive",
    os: "Darwin", arch: "arm64", overrides: { java_check: { error: JAVA_MISSING } },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...JAVA_DOWNLOAD_BEGIN, ...U.javaFolder,
      ...U.archiveDownload(CONFIG.macOSARM), ...U.unzip, ...U.unzipped,
      ...U.probe, ...U.sizes, ...U.launch, ...HIDDEN_EXIT],
  },
  // Without a runtime and without an archive for the machine there is nothing to fetch: no request
  // to an empty URL, no folder made, the unsupported text for 1 s and exit 3.
  ...[
    ["Darwin i386", "Darwin", "i386", U, CONFIG],
    ["Windows arm64", "Windows_NT", "arm64", W, CONFIG],
    ["Linux arm64", "Linux", "arm64", U, WITH_LINUX],
    ["Linux x86_64 in a build with an empty Linux URL", "Linux", "x86_64", U, CONFIG],
  ].map(([label, os, arch, paths, config]) => ({
    name: `${label} without Java has no runtime to fetch and is unsupported`,
    os, arch, config, overrides: { java_check: { error: JAVA_MISSING } },
    journal: [...START, ...UP_TO_DATE, ...paths.javaCheck, ...UNSUPPORTED],
  })),
  {
    name: "a failed unpack with Java still unable to run stays 10 s",
    os: "Darwin", arch: "x86_64", overrides: { java_check: { error: JAVA_MISSING }, unzip: { error: NO_ARCHIVE } },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...JAVA_DOWNLOAD_BEGIN, ...U.javaFolder,
      ...U.archiveDownload(CONFIG.macOS64), ...U.unzip, "status " + NO_ARCHIVE, ...U.javaRecheck, ...FAILED_EXIT],
  },
  {
    name: "Linux x86_64 without Java downloads the archive the build names",
    os: "Linux", arch: "x86_64", config: WITH_LINUX, overrides: { java_check: { error: JAVA_MISSING } },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...JAVA_DOWNLOAD_BEGIN, ...U.javaFolder,
      ...U.archiveDownload(LINUX_URL), ...U.unzip, ...U.unzipped,
      ...U.probe, ...U.sizes, ...U.launch, ...HIDDEN_EXIT],
  },
  {
    name: "Windows i386 without Java downloads the i586 archive under the data folder, no chmod",
    os: "Windows_NT", arch: "i386", overrides: { java_check: { error: JAVA_MISSING }, "Fs.removeFile": { never: true } },
    journal: [...START, ...UP_TO_DATE, ...W.javaCheck, ...JAVA_DOWNLOAD_BEGIN,
      ...W.archiveDownload(CONFIG.windows32), ...W.unzip, ...W.unzipped,
      ...W.probe, ...W.sizes, ...W.launch, ...HIDDEN_EXIT],
  },
  {
    name: "Windows x86_64 without Java downloads the amd64 archive",
    os: "Windows_NT", arch: "x86_64", overrides: { java_check: { error: JAVA_MISSING } },
    journal: [...START, ...UP_TO_DATE, ...W.javaCheck, ...JAVA_DOWNLOAD_BEGIN,
      ...W.archiveDownload(CONFIG.windows64), ...W.unzip, ...W.unzipped,
      ...W.probe, ...W.sizes, ...W.launch, ...HIDDEN_EXIT],
  },
  {
    name: "a failed runtime download ends the subscription and stays 10 s",
    os: "Linux", arch: "x86_64", config: WITH_LINUX,
    overrides: { java_check: { error: JAVA_MISSING }, download: { error: LINUX_GET_FAILED } },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...JAVA_DOWNLOAD_BEGIN, ...U.javaFolder,
      HOME, command("download", { url: LINUX_URL, path: H + "Quillore/java/java-quillore.zip" }),
      "Event.unlisten downloadProcent", "status " + LINUX_GET_FAILED, ...U.javaRecheck, ...FAILED_EXIT],
  },
  {
    name: "a Java present by other means after a failed download is launched",
    os: "Linux", arch: "x86_64", config: WITH_LINUX,
    overrides: { java_check: [{ error: JAVA_MISSING }, { ok: 0 }], download: { error: LINUX_GET_FAILED } },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...JAVA_DOWNLOAD_BEGIN, ...U.javaFolder,
      HOME, command("download", { url: LINUX_URL, path: H + "Quillore/java/java-quillore.zip" }),
      "Event.unlisten downloadProcent", "status " + LINUX_GET_FAILED, ...U.javaRecheck,
      ...U.probe, ...U.sizes, ...U.launch, ...HIDDEN_EXIT],
  },
  {
    name: "outside Windows a failure to make the application folder's java is ignored",
    os: "Linux", arch: "x86_64", config: WITH_LINUX,
    overrides: {
      java_check: { error: JAVA_MISSING },
      "Fs.createDir": (call) => (call.args.message.options?.dir === "app"
        ? { error: "path: /home/ann/.config/Quillore/java: Permission denied (os error 13)" } : { ok: null }),
      download: { error: LINUX_GET_FAILED },
    },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...JAVA_DOWNLOAD_BEGIN, ...U.javaFolder,
      HOME, command("download", { url: LINUX_URL, path: H + "Quillore/java/java-quillore.zip" }),
      "Event.unlisten downloadProcent", "status " + LINUX_GET_FAILED, ...U.javaRecheck, ...FAILED_EXIT],
  },
  {
    name: "on Windows a failure to make the application folder's java is the install error",
    os: "Windows_NT", arch: "x86_64",
    overrides: {
      java_check: { error: JAVA_MISSING },
      "Fs.createDir": { error: "path: C:\\Users\\ann\\AppData\\Roaming\\Quillore\\java: Access is denied. (os error 5)" },
    },
    journal: [...START, ...UP_TO_DATE, ...W.javaCheck, 'Fs.createDir "java" {"recursive":true,"dir":"app"}',
      "status path: C:\\Users\\ann\\AppData\\Roaming\\Quillore\\java: Access is denied. (os error 5)",
      ...W.javaRecheck, ...FAILED_EXIT],
  },
  {
    name: "a failed chmod is shown; Java runs on the second check, so the launcher check follows",
    os: "Darwin", arch: "x86_64",
    overrides: {
      java_check: [{ error: JAVA_MISSING }, { ok: 0 }],
      chmod: { error: "Ошибка при запуске: Permission denied (os error 13)" },
    },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...JAVA_DOWNLOAD_BEGIN, ...U.javaFolder,
      ...U.archiveDownload(CONFIG.macOS64), ...U.unzip, ...U.unzipped,
      "status Ошибка при запуске: Permission denied (os error 13)", ...U.javaRecheck,
      ...U.probe, ...U.sizes, ...U.launch, ...HIDDEN_EXIT],
  },
  {
    name: "a missing launcher JAR is downloaded with progress",
    os: "Linux", arch: "x86_64", overrides: { "Fs.renameFile": { error: JAR_MISSING(H) } },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...U.probe, ...U.launcherDownload, ...U.launcherDownloaded,
      ...U.launch, ...HIDDEN_EXIT],
  },
  {
    name: "different sizes download the JAR",
    os: "Linux", arch: "x86_64", overrides: { getfilesize: { ok: 1000 } },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...U.probe, ...U.sizes, ...U.launcherDownload,
      ...U.launcherDownloaded, ...U.launch, ...HIDDEN_EXIT],
  },
  {
    name: "on Windows the JAR is downloaded into the application folder's launcher folder",
    os: "Windows_NT", arch: "x86_64", overrides: { checkfilesize: { ok: "999" } },
    journal: [...START, ...UP_TO_DATE, ...W.javaCheck, ...W.probe, ...W.sizes, ...W.launcherDownload,
      ...W.launcherDownloaded, ...W.launch, ...HIDDEN_EXIT],
  },
  {
    name: "a remote size that is not numeric equals nothing, so the JAR is downloaded",
    os: "Linux", arch: "x86_64", overrides: { checkfilesize: { ok: "12x4" } },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...U.probe, ...U.sizes, ...U.launcherDownload,
      ...U.launcherDownloaded, ...U.launch, ...HIDDEN_EXIT],
  },
  {
    name: "a failing checkfilesize downloads the JAR",
    os: "Linux", arch: "x86_64", overrides: { checkfilesize: { error: JAR_GET_FAILED } },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...U.probe, ...U.sizes, ...U.launcherDownload,
      ...U.launcherDownloaded, ...U.launch, ...HIDDEN_EXIT],
  },
  {
    name: "a JAR held open (os error 32) asks to close the launcher and exits after 10 s",
    os: "Windows_NT", arch: "x86_64", overrides: { "Fs.renameFile": { error: JAR_LOCKED } },
    journal: [...START, ...UP_TO_DATE, ...W.javaCheck, ...W.probe, ...LOCKED],
  },
  {
    name: "a missing JAR under a home folder holding 32 is downloaded, not reported as locked",
    os: "Linux", arch: "x86_64", home: "/home/ivan1932/", overrides: { "Fs.renameFile": { error: JAR_MISSING("/home/ivan1932/") } },
    journal: (() => {
      const V = unix("/home/ivan1932/");
      return [...START, ...UP_TO_DATE, ...V.javaCheck, ...V.probe, ...V.launcherDownload, ...V.launcherDownloaded,
        ...V.launch, ...HIDDEN_EXIT];
    })(),
  },
  {
    name: "a failed launch keeps its text on the window for 10 s, never hiding, and exits 4",
    os: "Linux", arch: "x86_64",
    overrides: { executelauncher: { error: "Ошибка при запуске: Permission denied (os error 13)" } },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...U.probe, ...U.sizes, ...U.launch,
      "status Ошибка при запуске: Permission denied (os error 13)", "timer 10000", "fire 3000", "fire 10000",
      "Process.exit 4"],
  },
  {
    name: "a launcher ended by a signal after the hide exits 4 at once, the window staying hidden",
    os: "Linux", arch: "x86_64",
    overrides: { executelauncher: { error: "Процесс завершён сигналом 9", after: 5000 } },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...U.probe, ...U.sizes, ...U.launch,
      "fire 3000", "hide", "Process.exit 4"],
  },
  {
    name: "a launcher that ends within 3 s ends the loader before the view is hidden",
    os: "Linux", arch: "x86_64", overrides: { executelauncher: { ok: 0, after: 2999 } },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...U.probe, ...U.sizes, ...U.launch, "Process.exit 0"],
  },
  {
    name: "a launcher's nonzero exit code still ends in exit 0",
    os: "Linux", arch: "x86_64", overrides: { executelauncher: { ok: 3, after: 4000 } },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...U.probe, ...U.sizes, ...U.launch, ...HIDDEN_EXIT],
  },
  {
    name: "a failing update check goes to the console only",
    os: "Linux", arch: "x86_64",
    onEmit: (bridge, event) => {
      if (event !== "quillore://update") return;
      bridge.deliver("quillore://update-status", { status: "ERROR", error: "Could not fetch a valid release JSON from the remote" });
    },
    journal: [...START, ...UPDATE_REQUEST, ...UPDATE_ANSWERED,
      "console.error Could not fetch a valid release JSON from the remote",
      ...U.javaCheck, ...U.probe, ...U.sizes, ...U.launch, ...HIDDEN_EXIT],
  },
  {
    name: "an offered update is installed and the loader relaunched",
    os: "Linux", arch: "x86_64",
    onEmit: (bridge, event) => {
      if (event === "quillore://update") {
        bridge.deliver("quillore://update-available", { version: "3.5.0", date: null, body: "" });
      } else if (event === "quillore://update-install") {
        bridge.deliver("quillore://update-status", { status: "DOWNLOADED", error: null });
        bridge.deliver("quillore://update-status", { status: "DONE", error: null });
      }
    },
    journal: [...START, ...UPDATE_REQUEST, ...UPDATE_ANSWERED, "status Установка обновления",
      "Event.listen quillore://update-status", 'Event.emit "quillore://update-install" null null',
      "Event.unlisten quillore://update-status", "status Перезапуск", "Process.relaunch"],
  },
  {
    name: "a failed installation goes to the console and the Java check follows",
    os: "Linux", arch: "x86_64",
    onEmit: (bridge, event) => {
      if (event === "quillore://update") {
        bridge.deliver("quillore://update-available", { version: "3.5.0", date: null, body: "" });
      } else if (event === "quillore://update-install") {
        bridge.deliver("quillore://update-status", { status: "ERROR", error: "signature verification failed" });
      }
    },
    journal: [...START, ...UPDATE_REQUEST, ...UPDATE_ANSWERED, "status Установка обновления",
      "Event.listen quillore://update-status", 'Event.emit "quillore://update-install" null null',
      "Event.unlisten quillore://update-status", "console.error signature verification failed",
      ...U.javaCheck, ...U.probe, ...U.sizes, ...U.launch, ...HIDDEN_EXIT],
  },
  {
    name: "a build without the updater asks no update question and goes from the probes to the Java check",
    os: "Linux", arch: "x86_64", config: { ...CONFIG, updaterEnabled: false },
    onEmit: (bridge, event) => {
      if (event === "quillore://update") bridge.deliver("quillore://update-available", { version: "3.5.0", date: null, body: "" });
    },
    journal: [...START, ...U.javaCheck, ...U.probe, ...U.sizes, ...U.launch, ...HIDDEN_EXIT],
  },
  {
    name: "a build without the updater that must install Java still downloads it",
    os: "Darwin", arch: "x86_64", config: { ...CONFIG, updaterEnabled: false },
    overrides: { java_check: { error: JAVA_MISSING } },
    journal: [...START, ...U.javaCheck, ...JAVA_DOWNLOAD_BEGIN, ...U.javaFolder,
      ...U.archiveDownload(CONFIG.macOS64), ...U.unzip, ...U.unzipped,
      ...U.probe, ...U.sizes, ...U.launch, ...HIDDEN_EXIT],
  },
  {
    name: "a package on the system's Java checks and launches java from PATH",
    os: "Linux", arch: "x86_64", config: SYSTEM_JAVA,
    journal: [...START, ...SYS.javaCheck, ...U.probe, ...U.sizes, ...SYS.launch, ...HIDDEN_EXIT],
  },
  {
    name: "a package whose system Java is missing fetches no runtime and shows the start error",
    os: "Linux", arch: "x86_64", config: SYSTEM_JAVA,
    overrides: { java_check: { error: JAVA_MISSING }, executelauncher: { error: JAVA_MISSING } },
    journal: [...START, ...SYS.javaCheck, ...U.probe, ...U.sizes, ...SYS.launch, "status " + JAVA_MISSING,
      "timer 10000", "fire 3000", "fire 10000", "Process.exit 4"],
  },
  {
    name: "a failed probe shows its text and exits after 10 s",
    os: "Linux", arch: "x86_64", overrides: { archfinder: { error: "command archfinder not found" } },
    journal: [...START, "status command archfinder not found", ...FAILED_EXIT],
  },
  {
    name: "a failed operating-system query shows its text and exits after 10 s",
    os: "Linux", arch: "x86_64", overrides: { "Os.osType": { error: "The `Os` module is not enabled." } },
    journal: ["timer 1000", "fire 1000", "Os.osType", "status The `Os` module is not enabled.", ...FAILED_EXIT],
  },
  {
    name: "a failed JAR download with the previous JAR on disk shows the error and launches that JAR",
    os: "Linux", arch: "x86_64", overrides: { getfilesize: { ok: 1000 }, download: { error: JAR_GET_FAILED } },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...U.probe, ...U.sizes, ...U.launcherDownload,
      "Event.unlisten downloadProcent", "status " + JAR_GET_FAILED, ...U.jarOnDisk, ...U.launch, ...HIDDEN_EXIT],
  },
  {
    name: "a failed JAR download with no JAR on disk shows the error for 10 s, then exits",
    os: "Linux", arch: "x86_64",
    overrides: {
      "Fs.renameFile": { error: JAR_MISSING(H) },
      download: { error: JAR_GET_FAILED },
      getfilesize: { error: "No such file or directory (os error 2)" },
    },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...U.probe, ...U.launcherDownload,
      "Event.unlisten downloadProcent", "status " + JAR_GET_FAILED, ...U.jarOnDisk, ...FAILED_EXIT],
  },
  {
    name: "a failed launcher folder creation is handled like a failed download",
    os: "Linux", arch: "x86_64",
    overrides: {
      "Fs.renameFile": { error: JAR_MISSING(H) },
      "Fs.createDir": { error: "path: /home/ann/Quillore/launcher: Permission denied (os error 13)" },
      getfilesize: { error: "No such file or directory (os error 2)" },
    },
    journal: [...START, ...UP_TO_DATE, ...U.javaCheck, ...U.probe, ...U.launcherDownload.slice(0, 3),
      "Event.unlisten downloadProcent", "status path: /home/ann/Quillore/launcher: Permission denied (os error 13)",
      ...U.jarOnDisk, ...FAILED_EXIT],
  },
];

for (const scenario of scenarios) {
  test(scenario.name, async () => {
    const { journal, bridge } = await runScenario({
      reply: replies(scenario),
      onEmit: scenario.onEmit ?? upToDate,
      config: scenario.config,
    });
    assert.deepEqual(journal, scenario.journal);
    assert.deepEqual(bridge.liveListeners(), [], "every subscription was ended");
  });
}
