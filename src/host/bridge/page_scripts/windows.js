// The program's windows and the one running this page; read by the page's window services.
Object.defineProperty(window, "__QUILLORE_WINDOWS__", {
  value: Object.freeze({ labels: Object.freeze(__QL_WINDOW_LABELS__), current: __QL_CURRENT_WINDOW__ }),
  writable: false,
  configurable: false,
});
