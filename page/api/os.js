import { invokeService } from "./core.js";

/** Resolves to "Linux", "Darwin" or "Windows_NT". */
export function type() {
  return invokeService("Os", { cmd: "osType" });
}
