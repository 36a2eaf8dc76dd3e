// Reply functions, the command-call function with its queue, link clicks and the drag region.
(function () {
  function randomId() {
    return window.crypto.getRandomValues(new Uint32Array(1))[0];
  }

  // Stores `callback` as window["_" + id]; a `once` function removes itself when called.
  Object.defineProperty(window, "__QUILLORE_CALLBACK__", {
    value: function (callback, once) {
      const id = randomId();
      const name = "_" + id;
      Object.defineProperty(window, name, {
        value: function (result) {
          if (once) Reflect.deleteProperty(window, name);
          return callback && callback(result);
        },
        writable: false,
        configurable: true,
      });
      return id;
    },
    writable: false,
    configurable: false,
  });

  // Calls wait here, in order, until the bridge function exists.
  const queue = [];
  let poll = null;
  function flush() {
    if (typeof window.__QUILLORE_IPC__ !== "function") return;
    clearInterval(poll);
    poll = null;
    while (queue.length > 0) window.__QUILLORE_IPC__(queue.shift());
  }
  function send(message) {
    if (queue.length === 0 && typeof window.__QUILLORE_IPC__ === "function") {
      window.__QUILLORE_IPC__(message);
      return;
    }
    queue.push(message);
    if (poll === null) poll = setInterval(flush, 50);
  }

  // The first reply settles the call and removes both of its functions.
  Object.defineProperty(window, "__QUILLORE_INVOKE__", {
    value: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        const callback = window.__QUILLORE_CALLBACK__(function (result) {
          Reflect.deleteProperty(window, "_" + error);
          resolve(result);
        }, true);
        const error = window.__QUILLORE_CALLBACK__(function (failure) {
          Reflect.deleteProperty(window, "_" + callback);
          reject(failure);
        }, true);
        send(Object.assign({}, args, { cmd: cmd, callback: callback, error: error }));
      });
    },
    writable: false,
    configurable: false,
  });

  function service(group, message) {
    return window.__QUILLORE_INVOKE__("__service", { __module: group, message: message });
  }

  // Links meant for a new window open in the system's handler instead of replacing the page.
  document.addEventListener("click", function (event) {
    const target = event.target;
    const link = target && typeof target.closest === "function" ? target.closest("a") : null;
    if (!link || typeof link.href !== "string") return;
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(link.href)) return;
    const base = document.querySelector("base[target]");
    const where = link.target || (base ? base.target : "");
    if (where !== "_blank") return;
    event.preventDefault();
    service("Shell", { cmd: "open", path: link.href }).catch(function (failure) {
      console.error(failure);
    });
  }, true);

  // A primary press on the marked element itself moves the window; a double press maximises.
  document.addEventListener("mousedown", function (event) {
    const target = event.target;
    if (event.button !== 0 || !target || typeof target.hasAttribute !== "function") return;
    if (!target.hasAttribute("data-quillore-drag-region")) return;
    const label = window.__QUILLORE_WINDOWS__.current;
    if (event.detail === 1) {
      event.preventDefault();
      event.stopImmediatePropagation();
      service("Window", { cmd: "startDragging", label: label });
    } else if (event.detail === 2) {
      service("Window", { cmd: "toggleMaximize", label: label });
    }
  });
})();
