/*
 * Returns an empty list of scripts whatever options it is given.
 */
#include "host/page_scripts.hpp"

namespace ql {

std::vector<std::string> page_scripts(const PageScriptOptions&) { return {}; }

}  // namespace ql
