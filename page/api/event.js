// Subscriptions to events that the native side emits, and events sent to it.
import { invokeService, transformCallback } from "./core.js";

/** Subscribes `handler` (called with each event record) for all windows; resolves to an async end function. */
export async function listen(event, handler) {
  const eventId = await invokeService("Event", {
    cmd: "listen",
    event,
    windowLabel: null,
    handler: transformCallback(handler),
  });
  return () => invokeService("Event", { cmd: "unlisten", event, eventId });
}

/** Sends `event` with `payload` to the native event handlers; resolves once delivered. */
export function emit(event, payload = null) {
  return invokeService("Event", { cmd: "emit", event, windowLabel: null, payload });
}
