// File operations, limited by the host's file-system scope.
import { invokeService } from "./core.js";

/** Base folders a relative path can be resolved against. */
export const BaseDirectory = Object.freeze({ Home: "home", Data: "data", App: "app" });

/** Creates the folder `path` (all missing parents with `recursive`); rejects with the host's error text. */
export function createDir(path, { recursive = false, dir = null } = {}) {
  return invokeService("Fs", { cmd: "createDir", path, options: { recursive, dir } });
}

/** Removes the file `path` (never a folder); rejects with the host's error text. */
export function removeFile(path, { dir = null } = {}) {
  return invokeService("Fs", { cmd: "removeFile", path, options: { dir } });
}

/** Renames `oldPath` to `newPath`, replacing an existing file; rejects with the host's error text. */
export function renameFile(oldPath, newPath, { dir = null } = {}) {
  return invokeService("Fs", { cmd: "renameFile", oldPath, newPath, options: { dir } });
}
