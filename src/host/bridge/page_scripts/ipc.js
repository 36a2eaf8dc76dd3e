// The bridge function: adds this launch's invoke key and posts the call. The key lives only in
// this closure, so the function's text does not reveal it.
Object.defineProperty(window, "__QUILLORE_IPC__", {
  value: (function () {
    const key = __QL_INVOKE_KEY__;
    const assign = Object.assign;
    const post = window.__QUILLORE_POST__;
    return function (message) {
      post(assign({}, message, { __key: key }));
    };
  })(),
  writable: false,
  configurable: false,
});
