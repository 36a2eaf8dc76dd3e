// Page entry: mounts the status panel and shows the window once the document has loaded.
import { App } from "./App.js";
import { setFocus, show } from "./api/window.js";

const SHOW_DELAY_MS = 500;

const root = document.getElementById("root");

document.addEventListener("DOMContentLoaded", () => {
  setTimeout(() => {
    setFocus().catch((error) => console.error(error));
    show().catch((error) => console.error(error));
  }, SHOW_DELAY_MS);
});

document.addEventListener("contextmenu", (event) => event.preventDefault());

new App(root).mount();
