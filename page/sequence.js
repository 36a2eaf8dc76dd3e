// The loader's whole job: check for a newer loader, make sure the private Java runtime and the
// launcher JAR are in place, start the launcher, wait for it to end and exit.
import { api as bridgeApi } from "./api/index.js";
import { errorText } from "./api/core.js";

/** The status texts the sequence shows, apart from error texts and progress. */
export const STATUS = Object.freeze({
  waiting: "Подготовка к запуску лаунчера",
  unsupported: "К сожалению, Ваша платформа не поддерживается",
  checkingUpdates: "Проверка обновлений",
  installingUpdate: "Установка обновления",
  relaunching: "Перезапуск",
  checkingJava: "Проверка Java",
  downloadingJava: "Загрузка Java",
  installingJava: "Установка Java",
  checkingLauncher: "Проверка лаунчера",
  locked: "Закройте лаунчер и перезапусите лоадер",
  launching: "Запуск лаунчера",
});

const START_DELAY_MS = 1000;
// A failure that ends the sequence stays on screen this long, so the player can read it.
const FAILURE_EXIT_MS = 10000;
const UNSUPPORTED_EXIT_MS = 1000;
const HIDE_DELAY_MS = 3000;

/** The process exit codes the sequence ends with (the README lists every code of the loader). */
export const EXIT = Object.freeze({ done: 0, unsupported: 3, failed: 4, locked: 5 });

const ARCHITECTURES = ["arm64", "i386", "x86_64"];
const JAR = "Quillore/launcher/Quillore Launcher.jar";
const ARCHIVE = "Quillore/java/java-quillore.zip";

// Windows reports a file held open by another process (a running launcher) as a sharing violation.
const LOCKED_FILE_ERROR = "(os error 32)";

/**
 * The runtime archive URL for this system and architecture from `config`, or null when this build
 * publishes none for them (no entry, or an empty URL).
 */
export function runtimeArchive(config, osType, archs) {
  const table = {
    Windows_NT: { i386: config.windows32, x86_64: config.windows64 },
    Darwin: { arm64: config.macOSARM, x86_64: config.macOS64 },
    Linux: { i386: config.linux32, x86_64: config.linux64 },
  };
  return table[osType]?.[archs] || null;
}

/** Ends a subscription without waiting; a failed end changes nothing for the sequence. */
function endSubscription(unlisten) {
  unlisten().catch(() => {});
}

class Sequence {
  constructor({ api = bridgeApi, config, setPost, setHide, setTimeout, console = globalThis.console }) {
    this.api = api;
    this.config = config;
    this.setPost = setPost;
    this.setHide = setHide;
    this.setTimeout = setTimeout;
    this.console = console;
    this.osType = null;
    this.archs = null;
    this.hidden = false;
  }

  get windows() {
    return this.osType === "Windows_NT";
  }

  // Every path is built from a fresh folder query: D on Windows, H elsewhere.
  async installPath(relative) {
    const folder = this.windows ? await this.api.path.dataDir() : await this.api.path.homeDir();
    return folder + relative;
  }

  async javaPath() {
    // A distribution package depends on the system's Java: the one found through PATH.
    if (this.config.systemJava) return "java";
    return this.windows
      ? this.installPath("Quillore/java/jre-18.0.2-full/bin/javaw.exe")
      : this.installPath("Quillore/java/jre-18.0.2-full.jre/bin/java");
  }

  // Shows `text` for FAILURE_EXIT_MS, then ends the process with `code`.
  failWith(text, code = EXIT.failed) {
    this.setPost(text);
    this.endAfterShowing(code);
  }

  // The failure on screen now stays FAILURE_EXIT_MS before the exit with `code`.
  endAfterShowing(code = EXIT.failed) {
    this.setTimeout(() => this.exit(code), FAILURE_EXIT_MS);
  }

  unsupported() {
    this.setPost(STATUS.unsupported);
    this.setTimeout(() => this.exit(EXIT.unsupported), UNSUPPORTED_EXIT_MS);
  }

  exit(code) {
    this.api.process.exit(code).catch((error) => this.console.error(error));
  }

  async run() {
    if (!(await this.probe())) return;
    if (!ARCHITECTURES.includes(this.archs)) return this.unsupported();
    // Without the self-updater nothing would ever answer the check, so it is not asked.
    if (this.config.updaterEnabled) await this.selfUpdate();
    // The system's Java is the package manager's to install: no private runtime is fetched.
    if (!(await this.javaIsInstalled()) && !this.config.systemJava) {
      // A runtime put in place by other means still runs; without one there is nothing to fetch.
      const archive = runtimeArchive(this.config, this.osType, this.archs);
      if (archive === null) return this.unsupported();
      const installed = await this.installJava(archive);
      // A runtime that still cannot start leaves nothing to launch: the install error stays.
      if (!installed && !(await this.javaRuns())) return this.endAfterShowing();
    }
    const decision = await this.checkLauncher();
    if (decision === "locked") return;
    if (decision === "download" && !(await this.downloadLauncher())) return;
    const failure = await this.launch();
    if (failure === null) return this.exit(EXIT.done);
    if (!this.hidden) return this.failWith(failure);
    // The launcher ran and the window is gone already: the code tells, the screen stays clear.
    this.exit(EXIT.failed);
  }

  async probe() {
    try {
      this.osType = await this.api.os.type();
      this.archs = await this.api.invoke("archfinder", {});
      return true;
    } catch (error) {
      this.failWith(errorText(error));
      return false;
    }
  }

  // Self-update failures never reach the status line; the loader carries on with what it has.
  async selfUpdate() {
    this.setPost(STATUS.checkingUpdates);
    try {
      const { shouldUpdate } = await this.api.updater.checkUpdate();
      if (!shouldUpdate) return;
      this.setPost(STATUS.installingUpdate);
      await this.api.updater.installUpdate();
      this.setPost(STATUS.relaunching);
      await this.api.process.relaunch();
    } catch (error) {
      this.console.error(error);
    }
  }

  async javaIsInstalled() {
    this.setPost(STATUS.checkingJava);
    return this.javaRuns();
  }

  // The Java probe without a status of its own.
  async javaRuns() {
    try {
      await this.api.invoke("java_check", { java: await this.javaPath() });
      return true;
    } catch {
      return false;
    }
  }

  // Answers whether the runtime from `archive` was installed; on failure its error text is shown.
  async installJava(archive) {
    let unlisten = null;
    try {
      await this.createAppJavaFolder();
      this.setPost(STATUS.downloadingJava);
      unlisten = await this.api.event.listen("downloadProcent", (message) => {
        this.setPost("Загрузка Java - " + message.payload + "%");
      });
      await this.downloadJava(archive);
    } catch (error) {
      if (unlisten) endSubscription(unlisten);
      this.setPost(errorText(error));
      return false;
    }
    endSubscription(unlisten);
    this.setPost(STATUS.installingJava);
    try {
      await this.javaInstall();
      return true;
    } catch (error) {
      this.setPost(errorText(error));
      return false;
    }
  }

  // The application folder's "java" holds the runtime on Windows only; elsewhere it stays empty,
  // so failing to make it must not keep the runtime from being downloaded.
  async createAppJavaFolder() {
    const made = this.api.fs.createDir("java", { recursive: true, dir: "app" });
    if (this.windows) return made;
    return made.catch(() => {});
  }

  async downloadJava(url) {
    if (this.osType === "Darwin" || this.osType === "Linux") {
      await this.api.fs.createDir((await this.api.path.homeDir()) + "Quillore/java", { recursive: true });
    }
    await this.api.invoke("download", { url, path: await this.installPath(ARCHIVE) });
  }

  // The archive removal is not waited for and its failure is reported nowhere: a left-over archive
  // only costs disk space.
  async javaInstall() {
    const { path, fs } = this.api;
    if (this.windows) {
      await this.api.invoke("unzip", {
        path: (await path.dataDir()) + ARCHIVE,
        output: (await path.dataDir()) + "Quillore/java",
      });
      fs.removeFile("java/java-quillore.zip", { dir: "app" }).catch(() => {});
      return;
    }
    await this.api.invoke("unzip", {
      path: (await path.homeDir()) + ARCHIVE,
      output: (await path.homeDir()) + "Quillore/java",
    });
    fs.removeFile(ARCHIVE, { dir: "home" }).catch(() => {});
    await this.api.invoke("chmod", { path: (await path.homeDir()) + "Quillore" });
  }

  // Answers "current", "download" or "locked". Renaming the JAR onto itself fails when it is missing,
  // and on Windows when a running launcher holds it open.
  async checkLauncher() {
    this.setPost(STATUS.checkingLauncher);
    let isShouldUpdate = false;
    try {
      if (this.windows) {
        await this.api.fs.renameFile("launcher/Quillore Launcher.jar", "launcher/Quillore Launcher.jar", { dir: "app" });
      } else {
        await this.api.fs.renameFile(JAR, JAR, { dir: "home" });
      }
      const local = await this.api.invoke("getfilesize", { path: await this.installPath(JAR) });
      const remote = Number(await this.api.invoke("checkfilesize", { url: this.config.launcherJar }));
      if (local !== remote) isShouldUpdate = true;
    } catch (error) {
      if (!errorText(error).includes(LOCKED_FILE_ERROR)) {
        isShouldUpdate = true;
      } else {
        this.failWith(STATUS.locked, EXIT.locked);
        return "locked";
      }
    }
    return isShouldUpdate ? "download" : "current";
  }

  // Answers whether there is a JAR to launch. A failed download leaves the previous JAR in place,
  // so the player can still play the version already on disk.
  async downloadLauncher() {
    let unlisten = null;
    try {
      unlisten = await this.api.event.listen("downloadProcent", (message) => {
        this.setPost("Загрузка Лаунчера - " + message.payload + "%");
      });
      if (this.windows) {
        await this.api.fs.createDir("launcher", { recursive: true, dir: "app" });
      } else {
        await this.api.fs.createDir((await this.api.path.homeDir()) + "Quillore/launcher", { recursive: true });
      }
      await this.api.invoke("download", { url: this.config.launcherJar, path: await this.installPath(JAR) });
      endSubscription(unlisten);
      return true;
    } catch (error) {
      if (unlisten) endSubscription(unlisten);
      this.setPost(errorText(error));
      if (await this.launcherOnDisk()) return true;
      this.endAfterShowing();
      return false;
    }
  }

  async launcherOnDisk() {
    try {
      await this.api.invoke("getfilesize", { path: await this.installPath(JAR) });
      return true;
    } catch {
      return false;
    }
  }

  // The hide timer runs from before the launch: a launcher that ends sooner ends the loader
  // first, and a launch that fails sooner keeps the window and its text (the hide is dropped).
  // Answers null when the launcher ran and ended, else the error text.
  async launch() {
    this.setPost(STATUS.launching);
    let failed = false;
    try {
      this.setTimeout(() => {
        if (failed) return;
        this.hidden = true;
        this.setHide(true);
      }, HIDE_DELAY_MS);
      await this.api.invoke("executelauncher", { path: await this.installPath(JAR), java: await this.javaPath() });
      return null;
    } catch (error) {
      failed = true;
      return errorText(error);
    }
  }
}

/** Runs the sequence once, from the probes to the exit request; resolves when it has nothing left to do. */
export function runSequence(deps) {
  return new Sequence(deps).run();
}

/** Starts the sequence 1000 ms from now, through `deps.setTimeout`. */
export function startSequence(deps) {
  deps.setTimeout(() => {
    runSequence(deps).catch((error) => (deps.console ?? globalThis.console).error(error));
  }, START_DELAY_MS);
}
