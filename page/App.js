// The status panel: logotype, one status line and the spinner, driven by the bootstrap sequence.
import * as config from "./config.js";
import { emit } from "./api/event.js";
import { TitlebarContainer } from "./components/Titlebar.js";
import { logoDataUrl } from "./media/logo.js";
import { startSequence } from "./sequence.js";

const INITIAL_STATE = Object.freeze({
  title: "Quillore Loader",
  post: "Подготовка к запуску лаунчера",
  hide: false,
});

function element(tag, attributes = {}) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) node.setAttribute(name, value);
  return node;
}

/** The view component: owns `title`, `post` and `hide` and redraws on every change. */
export class App {
  /** Builds the view tree inside `root` and draws the initial state. */
  constructor(root) {
    this.state = { ...INITIAL_STATE };
    this.drawn = null;
    this.drawPending = false;
    this.view = element("div", { class: "App" });
    this.titlebar = null;
    const header = element("header", { class: "App-header" });
    header.append(
      element("img", { class: "App-logo", src: logoDataUrl, alt: "logotype" }),
      (this.status = element("p", { class: "posttitle" })),
      element("img", { class: "loading", src: "/media/loading.gif", alt: "loading" }),
    );
    this.view.append(header);
    root.replaceChildren(this.view);
    this.draw();
  }

  /** Starts the bootstrap sequence; called once, when the view is first mounted. */
  mount() {
    startSequence({
      config,
      setPost: (post) => this.setState({ post }),
      setHide: (hide) => this.setState({ hide }),
      setTimeout: (callback, ms) => setTimeout(callback, ms),
    });
  }

  /** Merges `patch` into the state; a change is drawn once the current script task has finished. */
  setState(patch) {
    this.state = { ...this.state, ...patch };
    if (this.drawPending) return;
    this.drawPending = true;
    // Texts replaced within one task never reach the screen, so they are not drawn either.
    setTimeout(() => {
      this.drawPending = false;
      this.draw();
    }, 0);
  }

  draw() {
    const { post, hide } = this.state;
    if (this.drawn && this.drawn.post === post && this.drawn.hide === hide) return;
    const titlebar = TitlebarContainer(this.titlebar);
    if (!this.titlebar) this.view.prepend(titlebar);
    this.titlebar = titlebar;
    // Plain text: error texts may hold markup characters and must show literally.
    this.status.textContent = post;
    this.view.hidden = hide;
    // The host can then let the engine release what an empty page does not need.
    if (hide && !this.drawn?.hide) emit("quillore://view-hidden").catch(() => {});
    if (config.testBuild) {
      if (this.drawn?.post !== post) console.log("[status] " + post);
      if (hide && !this.drawn?.hide) console.log("[hide]");
    }
    this.drawn = { post, hide };
  }
}
