// The page talks to the native side directly, with no isolating frame in between.
Object.defineProperty(window, "__QUILLORE_MODE__", {
  value: Object.freeze({ pattern: "direct" }),
  writable: false,
  configurable: false,
});
