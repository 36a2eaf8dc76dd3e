// Folder texts always end with a separator, so callers append relative paths directly.
import { invokeService } from "./core.js";

function baseFolder(directory) {
  return invokeService("Path", { cmd: "resolvePath", path: "", directory });
}

/** Resolves to the home folder followed by one separator. */
export function homeDir() {
  return baseFolder("home");
}

/** Resolves to the per-user data folder followed by one separator. */
export function dataDir() {
  return baseFolder("data");
}

/** Resolves to the application folder followed by one separator. */
export function appDir() {
  return baseFolder("app");
}
