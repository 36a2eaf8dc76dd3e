// The loader's self-update, driven by the host and answered through broadcast notices.
import { emit, listen } from "./event.js";

/** Event names of the update requests (page to host) and notices (host to page). */
export const UPDATE_REQUEST = "quillore://update";
export const INSTALL_REQUEST = "quillore://update-install";
export const UPDATE_AVAILABLE = "quillore://update-available";
export const UPDATE_STATUS = "quillore://update-status";

function hasError(status) {
  return status.error !== null && status.error !== undefined;
}

// Subscribes every judge before sending the request, so no notice can slip past, and settles on the
// first notice a judge accepts ({value} or {error}); the subscriptions end then without being waited for.
async function requestAndWait(request, judges) {
  const ends = [];
  let verdict = null;
  let wake;
  const decided = new Promise((resolve) => (wake = resolve));
  const decide = (outcome) => {
    if (verdict) return;
    verdict = outcome;
    wake();
  };
  try {
    for (const [event, judge] of judges) {
      ends.push(await listen(event, (message) => {
        const outcome = judge(message.payload ?? {});
        if (outcome) decide(outcome);
      }));
      if (verdict) break;
    }
    if (!verdict) await emit(request);
  } catch (error) {
    decide({ error });
  }
  await decided;
  for (const end of ends) end().catch(() => {});
  if ("error" in verdict) throw verdict.error;
  return verdict.value;
}

/**
 * Asks the host for an update check. Resolves to {shouldUpdate: true, manifest: {version, date, body}}
 * or {shouldUpdate: false}; rejects with the check's error text.
 */
export function checkUpdate() {
  return requestAndWait(UPDATE_REQUEST, [
    [UPDATE_AVAILABLE, (notice) => ({ value: { shouldUpdate: true, manifest: notice } })],
    [UPDATE_STATUS, (status) => {
      if (hasError(status)) return { error: status.error };
      if (status.status === "UPTODATE") return { value: { shouldUpdate: false } };
      return null;
    }],
  ]);
}

/** Asks the host to install the update it found; resolves once installed, rejects with the error text. */
export function installUpdate() {
  return requestAndWait(INSTALL_REQUEST, [
    [UPDATE_STATUS, (status) => {
      if (hasError(status)) return { error: status.error };
      if (status.status === "DONE") return { value: undefined };
      return null;
    }],
  ]);
}
