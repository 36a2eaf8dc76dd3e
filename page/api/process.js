import { invokeService } from "./core.js";

/** Ends the loader with `code`; the promise never settles on success, since the process is gone. */
export function exit(code = 0) {
  return invokeService("Process", { cmd: "exit", exitCode: code });
}

/** Starts the loader again with the same arguments and ends this process. */
export function relaunch() {
  return invokeService("Process", { cmd: "relaunch" });
}
