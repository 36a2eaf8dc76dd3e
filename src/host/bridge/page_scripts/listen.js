// Registers `handler` for `event` straight in the page's listener table, for events from
// `windowLabel` (null or absent: from all windows); answers the listener's id.
Object.defineProperty(window, "__QUILLORE_LISTEN__", {
  value: function (event, handler, windowLabel) {
    const table = window.__QUILLORE_LISTENERS__;
    const id = window.crypto.getRandomValues(new Uint32Array(1))[0];
    if (!Object.prototype.hasOwnProperty.call(table, event)) table[event] = [];
    table[event].push({ id: id, windowLabel: windowLabel == null ? null : windowLabel, handler: handler });
    return id;
  },
  writable: false,
  configurable: false,
});
