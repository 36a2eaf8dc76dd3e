// Calls across the bridge that the host injects before any page script runs.

/** Calls a native command or service; resolves with its answer, rejects with its error text. */
export function invoke(cmd, args = {}) {
  return globalThis.__QUILLORE_INVOKE__(cmd, args);
}

/** Registers `callback` as a page function the native side can call; returns its numeric id. */
export function transformCallback(callback, once = false) {
  return globalThis.__QUILLORE_CALLBACK__(callback, once);
}

/** Sends `message` to the page-side service group `group`; resolves with the service's answer. */
export function invokeService(group, message) {
  return invoke("__service", { __module: group, message });
}

/** The text to show for a rejection: native errors arrive as strings, page faults as Error objects. */
export function errorText(error) {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return JSON.stringify(error) ?? String(error);
}
