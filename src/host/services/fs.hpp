#pragma once
// The Fs group: folder creation, file removal and file rename, limited by the file-system scope.
#include "host/services/folders.hpp"
#include "host/services/scope.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::host::services {

// What the file operations resolve against and are limited by.
struct FsContext {
  const Folders& folders;
  const FsScope& scope;
};

// {cmd: "createDir" | "removeFile" | "renameFile", ...} → null, or the failure text of the
// operation ("path: <p>: <os error>", "path: <p> (non recursive): <os error>",
// "old: <o>, new: <n>: <os error>", "path not allowed on the configured scope: <p>").
Result<Json> fs_service(const Json& message, const FsContext& context);

}  // namespace ql::host::services
