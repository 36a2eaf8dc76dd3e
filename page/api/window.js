// Operations on the window that runs this page.
import { invokeService } from "./core.js";

/** The label of the window running this page, as the host announced it. */
export function currentLabel() {
  return globalThis.__QUILLORE_WINDOWS__.current;
}

function windowCall(cmd, extra = {}) {
  return invokeService("Window", { cmd, label: currentLabel(), ...extra });
}

/** Makes the window visible. */
export function show() {
  return windowCall("show");
}

/** Hides the window. */
export function hide() {
  return windowCall("hide");
}

/** Brings the window to the front with the keyboard focus. */
export function setFocus() {
  return windowCall("setFocus");
}

/** Shows (`true`) or removes (`false`) the system title bar and frame. */
export function setDecorations(value) {
  return windowCall("setDecorations", { value });
}
