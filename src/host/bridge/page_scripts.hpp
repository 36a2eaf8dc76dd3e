#pragma once
// The scripts injected at the start of every document, in the order they must run.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ql::host::bridge {

struct PageScriptOptions {
  std::string invoke_key;
  std::vector<std::string> window_labels;
  std::string current_label;
};

// The message-posting function, the window description and the main start-up script, with the
// key and window labels filled in.
std::vector<std::string> page_scripts(const PageScriptOptions& options);

// One file of host/bridge/page_scripts/, compiled in.
struct EmbeddedScript {
  std::string_view name;
  std::string_view text;
};
extern const EmbeddedScript kEmbeddedPageScripts[];
extern const std::size_t kEmbeddedPageScriptCount;

}  // namespace ql::host::bridge
