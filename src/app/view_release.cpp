#include "app/view_release.hpp"

#include "support/json.hpp"

namespace ql::app {

void release_view_when_hidden(host::bridge::Bridge& bridge, host::platform::Backend& backend, const std::string& label,
                              std::function<void()> then) {
  // Page event handlers run on a worker; the view is touched on the main thread only.
  bridge.on_page_event(kViewHiddenEvent, [&backend, label, then](const Json&, const host::bridge::CallOrigin& origin) {
    if (origin.window_label != label) return;
    backend.post_to_main([&backend, label, then] {
      backend.release_hidden_view(label);
      if (then) then();
    });
  });
}

}  // namespace ql::app
