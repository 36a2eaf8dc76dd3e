// A stand-in for the globals the host injects into the page, answering from a table of replies.
//
// A reply is {ok: value}, {error: text}, {never: true} (no answer at all), optionally with
// `after` (milliseconds of mocked time before the answer) and `events` (downloadProcent payloads
// delivered before the answer). Every request is written to `journal` as one line of text.

const WINDOW = "QuilloreLoader";

export class FakeBridge {
  /**
   * `reply(call)` answers a call {cmd, args, key}; `key` names it, e.g. "Fs.createDir" or "download".
   * `onEmit(event, payload)` runs after the page emits `event`, to let the test broadcast notices.
   */
  constructor({ reply, onEmit = () => {}, journal = [], clock = null }) {
    this.reply = reply;
    this.onEmit = onEmit;
    this.journal = journal;
    this.clock = clock;
    this.calls = [];
    this.listeners = new Map();
    this.nextCallback = 1;
    this.nextListener = 100;
  }

  install() {
    globalThis.__QUILLORE_WINDOWS__ = Object.freeze({ labels: [WINDOW], current: WINDOW });
    globalThis.__QUILLORE_CALLBACK__ = (fn) => {
      const id = this.nextCallback++;
      globalThis["_" + id] = fn;
      return id;
    };
    globalThis.__QUILLORE_INVOKE__ = (cmd, args) => this.invoke(cmd, args);
  }

  uninstall() {
    for (let id = 1; id < this.nextCallback; id++) delete globalThis["_" + id];
    delete globalThis.__QUILLORE_WINDOWS__;
    delete globalThis.__QUILLORE_CALLBACK__;
    delete globalThis.__QUILLORE_INVOKE__;
  }

  /** Delivers `payload` under `event` to its listeners, newest first, as the host's dispatch does. */
  deliver(event, payload) {
    const listeners = [...(this.listeners.get(event) ?? [])].reverse();
    for (const { id, handler } of listeners) {
      globalThis["_" + handler]({ event, windowLabel: null, payload, id });
    }
  }

  /** Names of the events that still have listeners. */
  liveListeners() {
    return [...this.listeners].filter(([, list]) => list.length > 0).map(([event]) => event);
  }

  invoke(cmd, args) {
    const call = { cmd, args, key: cmd === "__service" ? `${args.__module}.${args.message.cmd}` : cmd };
    this.calls.push(call);
    this.journal.push(describe(call));
    const builtIn = this.serveEvent(call);
    if (builtIn) return builtIn;
    return this.answer(call, this.reply(call) ?? { error: `no reply for ${call.key}` });
  }

  // The event service is the fake's own: listeners must really be registered for events to arrive.
  serveEvent({ key, args }) {
    const message = args.message;
    if (key === "Event.listen") {
      const id = this.nextListener++;
      const list = this.listeners.get(message.event) ?? [];
      list.push({ id, handler: message.handler });
      this.listeners.set(message.event, list);
      return Promise.resolve(id);
    }
    if (key === "Event.unlisten") {
      const list = this.listeners.get(message.event) ?? [];
      const index = list.findIndex((listener) => listener.id === message.eventId);
      if (index < 0) return Promise.reject(`unknown listener ${message.eventId}`);
      list.splice(index, 1);
      return Promise.resolve(null);
    }
    if (key === "Event.emit") {
      queueMicrotask(() => this.onEmit(message.event, message.payload));
      return Promise.resolve(null);
    }
    return null;
  }

  answer(call, reply) {
    return new Promise((resolve, reject) => {
      if (reply.never) return;
      const settle = () => {
        for (const percent of reply.events ?? []) this.deliver("downloadProcent", percent);
        if ("error" in reply) reject(reply.error);
        else resolve(reply.ok);
      };
      if (reply.after) this.clock.later(settle, reply.after);
      else queueMicrotask(settle);
    });
  }
}

/** One journal line for a call: the service or command, then its arguments in the order sent. */
export function describe({ cmd, args, key }) {
  if (cmd !== "__service") return `${cmd} ${JSON.stringify(args)}`;
  const { cmd: _op, ...rest } = args.message;
  if (key === "Event.listen" || key === "Event.unlisten") return `${key} ${rest.event}`;
  const values = Object.values(rest).map((value) => JSON.stringify(value));
  return [key, ...values].join(" ");
}
