#pragma once
// Texts shared by every updater request and error: the check and the installation use the same ones.
#include <string>
#include <string_view>

namespace ql::updater {

// The User-Agent of every updater request (the check and the archive download) of build `version`.
inline std::string user_agent_for(std::string_view version) { return "quillore-updater/" + std::string(version); }

// Put in front of errors that come from the updater's own machinery (transport, archive, files).
inline constexpr char kHostErrorPrefix[] = "Updater error: ";

}  // namespace ql::updater
