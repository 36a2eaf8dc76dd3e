// Tells the native side which document has loaded; no answer comes back.
window.__QUILLORE_INVOKE__("__loaded", { url: window.location.href });
