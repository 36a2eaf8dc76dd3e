#pragma once
#include <string_view>

namespace ql::downloader {

// The PEM text of every root certificate the program trusts.
std::string_view builtin_roots();

// The system's CA bundle file that connections trust instead of the built-in roots, or nullptr
// when the built-in roots are used.
const char* system_trust_store();

}  // namespace ql::downloader
