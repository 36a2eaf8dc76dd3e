// Posts a message to the native side as JSON text; Map objects travel as plain objects of their
// entries. The functions are captured now, before any page script can replace them.
(function () {
  "use strict";
  const stringify = JSON.stringify;
  const fromEntries = Object.fromEntries;
  const channel = window.webkit.messageHandlers.quillore;
  function mapsAsObjects(_key, value) {
    return value instanceof Map ? fromEntries(value) : value;
  }
  Object.defineProperty(window, "__QUILLORE_POST__", {
    value: function (message) {
      channel.postMessage(stringify(message, mapsAsObjects));
    },
    writable: false,
    configurable: false,
  });
})();
