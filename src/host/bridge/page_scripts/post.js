// Posts a message to the native side as JSON text; Map objects travel as plain objects of their
// entries. The functions are captured now, before any page script can replace them: the channel's
// own postMessage too, bound to its handler, so that replacing it later intercepts nothing.
(function () {
  "use strict";
  const stringify = JSON.stringify;
  const fromEntries = Object.fromEntries;
  const channel = window.webkit.messageHandlers.quillore;
  const postMessage = channel.postMessage.bind(channel);
  function mapsAsObjects(_key, value) {
    return value instanceof Map ? fromEntries(value) : value;
  }
  Object.defineProperty(window, "__QUILLORE_POST__", {
    value: function (message) {
      postMessage(stringify(message, mapsAsObjects));
    },
    writable: false,
    configurable: false,
  });
})();
