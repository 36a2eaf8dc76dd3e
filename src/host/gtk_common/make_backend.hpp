#pragma once
// The one door into the configured backend for the composition root: a header without toolkit
// includes, so nothing that builds the program sees the toolkit.
#include <memory>

#include "host/platform/backend.hpp"

namespace ql::host::gtk {

// The backend this build was configured with (not yet started). Main thread, first.
std::unique_ptr<platform::Backend> make_backend();

}  // namespace ql::host::gtk
