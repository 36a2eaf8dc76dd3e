#pragma once
// The scripts injected at the start of every document, in the order they must run.
#include <string>
#include <vector>

namespace ql {

struct PageScriptOptions {
  std::string invoke_key;
  std::vector<std::string> window_labels;
  std::string current_label;
};

std::vector<std::string> page_scripts(const PageScriptOptions& options);

}  // namespace ql
