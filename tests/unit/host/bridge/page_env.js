// A stand-in for the web view's page: a global `window` with the native message channel, a
// document that records listeners, and helpers to fire events and run scripts in it.
"use strict";
const vm = require("vm");

// Random ids 1, 2, 3, ... so that two runs of one scenario use the same reply functions.
function sequentialIds() {
  let next = 0;
  return {
    getRandomValues(array) {
      for (let i = 0; i < array.length; i += 1) array[i] = ++next;
      return array;
    },
  };
}

function load(scripts, options = {}) {
  const posted = [];
  const warnings = [];
  const errors = [];
  const documentListeners = {};
  // The web view's channel answers only when called on itself, as WebKit's does.
  const channel = {
    postMessage(text) {
      if (this !== channel) throw new TypeError("Illegal invocation");
      posted.push(text);
    },
  };
  const context = {
    console: {
      log: console.log,
      warn: (...args) => warnings.push(args.map(String).join(" ")),
      error: (...args) => errors.push(args.map(String).join(" ")),
    },
    crypto: options.sequentialIds ? sequentialIds() : globalThis.crypto,
    navigator: { platform: options.platform || "Linux x86_64", userAgent: "test" },
    location: { href: options.href || "quillore://localhost/" },
    setInterval, clearInterval, setTimeout, clearTimeout,
    document: {
      addEventListener(type, handler) {
        (documentListeners[type] = documentListeners[type] || []).push(handler);
      },
      querySelector() {
        return options.base || null;
      },
    },
    webkit: { messageHandlers: { quillore: channel } },
  };
  context.window = context;
  vm.createContext(context);
  for (const script of scripts) vm.runInContext(script, context);
  return {
    window: context,
    posted,
    warnings,
    errors,
    messages: () => posted.map((text) => JSON.parse(text)),
    run: (script) => vm.runInContext(script, context),
    // Dispatches a synthetic event to the document's listeners; answers the event object.
    fire(type, fields) {
      const event = Object.assign({
        type,
        defaultPrevented: false,
        stopped: false,
        preventDefault() { this.defaultPrevented = true; },
        stopImmediatePropagation() { this.stopped = true; },
      }, fields);
      for (const handler of documentListeners[type] || []) handler(event);
      return event;
    },
  };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

module.exports = { load, sleep };
