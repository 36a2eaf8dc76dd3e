#pragma once
#include <string_view>

namespace ql::http {

// The PEM text of every root certificate the program trusts.
std::string_view builtin_roots();

}  // namespace ql::http
