// The listener table (event name → [{id, windowLabel, handler}]) and the dispatch the native side
// calls; listeners run newest first, each seeing its own id.
Object.defineProperty(window, "__QUILLORE_LISTENERS__", {
  value: Object.create(null),
  writable: false,
  configurable: false,
});
Object.defineProperty(window, "__QUILLORE_EMIT__", {
  value: function (event, windowLabel, payload) {
    const listeners = window.__QUILLORE_LISTENERS__[event];
    if (!Array.isArray(listeners)) return;
    const message = { event: event, windowLabel: windowLabel, payload: payload, id: null };
    const snapshot = listeners.slice();
    for (let i = snapshot.length - 1; i >= 0; i -= 1) {
      const listener = snapshot[i];
      const matches = listener.windowLabel == null || windowLabel == null || listener.windowLabel === windowLabel;
      if (!matches || typeof listener.handler !== "function") continue;
      message.id = listener.id;
      try {
        listener.handler(message);
      } catch (failure) {
        console.error(failure);
      }
    }
  },
  writable: false,
  configurable: false,
});
