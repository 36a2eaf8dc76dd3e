// The window has no system frame; this element is its drag region (of no size, so nothing moves it).
import { setDecorations } from "../api/window.js";

/** Draws the drag-region element (reusing `element` when given) and turns decorations off again. */
export function TitlebarContainer(element = null) {
  setDecorations(false).catch((error) => console.error(error));
  const region = element ?? document.createElement("div");
  region.setAttribute("data-quillore-drag-region", "");
  return region;
}
