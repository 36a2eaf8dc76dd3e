#include "host/bridge/page_scripts.hpp"

#include <cstdio>
#include <cstdlib>

#include "host/assets/scheme.hpp"
#include "host/bridge/bridge_scripts.hpp"
#include "support/text.hpp"

namespace ql::host::bridge {

namespace {

// The parts of the main start-up script, in the order they run inside its one function scope.
constexpr std::string_view kMainParts[] = {"shortcut.js", "mode.js",   "ipc.js",   "listen.js",
                                           "core.js",     "events.js", "loaded.js"};

std::string_view embedded(std::string_view name) {
  for (std::size_t i = 0; i < kEmbeddedPageScriptCount; ++i)
    if (kEmbeddedPageScripts[i].name == name) return kEmbeddedPageScripts[i].text;
  // The list is fixed at build time; a missing file is a build fault, not a run-time condition.
  std::fprintf(stderr, "page script %.*s is not compiled in\n", static_cast<int>(name.size()), name.data());
  std::abort();
}

std::string label_list(const std::vector<std::string>& labels) {
  std::string list = "[";
  for (std::size_t i = 0; i < labels.size(); ++i) list += (i ? "," : "") + js_string(labels[i]);
  return list + "]";
}

// The web view injects only into the program's own documents; this check is the second fence, so
// that the invoke key never lands in a document of any other origin, however it was reached.
std::string for_own_documents_only(const std::string& script) {
  return "if (window.location.href.startsWith(" + js_string(std::string(assets::kSchemeOrigin) + "/") + ")) {\n" +
         script + "\n}\n";
}

}  // namespace

std::vector<std::string> page_scripts(const PageScriptOptions& options) {
  std::string windows(embedded("windows.js"));
  windows = support::replace_all(std::move(windows), "__QL_WINDOW_LABELS__", label_list(options.window_labels));
  windows = support::replace_all(std::move(windows), "__QL_CURRENT_WINDOW__", js_string(options.current_label));

  std::string main = "(function () {\n\"use strict\";\n";
  for (auto part : kMainParts) main.append(embedded(part)).append("\n");
  main += "})();\n";
  main = support::replace_all(std::move(main), "__QL_INVOKE_KEY__", js_string(options.invoke_key));

  return {for_own_documents_only(std::string(embedded("post.js"))), for_own_documents_only(windows),
          for_own_documents_only(main)};
}

}  // namespace ql::host::bridge
