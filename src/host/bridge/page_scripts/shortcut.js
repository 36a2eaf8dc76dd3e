// The inspector shortcut: Ctrl+Shift+I, or Command+Option+I on macOS.
(function () {
  const mac = /Mac/.test(String(navigator.platform || navigator.userAgent || ""));
  document.addEventListener("keydown", function (event) {
    const modifiers = mac ? event.metaKey && event.altKey : event.ctrlKey && event.shiftKey;
    const isI = event.code === "KeyI" || String(event.key).toLowerCase() === "i";
    if (!modifiers || !isI) return;
    event.preventDefault();
    window.__QUILLORE_INVOKE__("__service", {
      __module: "Window",
      message: { cmd: "toggleDevtools", label: window.__QUILLORE_WINDOWS__.current },
    });
  });
})();
