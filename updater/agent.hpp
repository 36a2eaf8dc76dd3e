#pragma once
// Texts shared by every updater request and error: the check and the installation use the same ones.
#include "build_settings.hpp"

namespace ql::updater {

// The User-Agent of every updater request (the check and the archive download).
inline constexpr char kUserAgent[] = "quillore-updater/" QUILLORE_VERSION_TEXT;

// Put in front of errors that come from the updater's own machinery (transport, archive, files).
inline constexpr char kHostErrorPrefix[] = "Updater error: ";

}  // namespace ql::updater
