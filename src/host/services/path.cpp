/*
 * Turns a path argument from the page, with an optional named base folder, into the path the
 * services use. The work is on text alone: nothing is looked up on disk, and links and "."
 * components stay as they are. base_folder_field decodes the choice of folder, resolve_path
 * applies it, and path_service offers the two as one operation.
 */
#include "host/services/path.hpp"

namespace ql::host::services {

const char* const kParentComponentRefusal = "cannot traverse directory, rewrite the path without the use of `../`";
const char* const kNoBaseFolder = "unable to determine base dir path";

Result<BaseFolder> base_folder_field(const MessageFields& fields, std::string_view key) {
  const Json* value = fields.find(key);
  if (value == nullptr) return BaseFolder::none;
  if (value->is_string()) {
    const auto& name = value->get_ref<const std::string&>();
    if (name == "home") return BaseFolder::home;
    if (name == "data") return BaseFolder::data;
    if (name == "app") return BaseFolder::app;
  }
  // An unknown string is shown as it is, a value of another type as its JSON text, so [1] appears
  // as `[1]`.
  return fail(fields.where() + ": unknown base folder `" +
              (value->is_string() ? value->get<std::string>() : value->dump()) + "`");
}

bool has_parent_component(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    // Only a whole component counts: "a/../b" is refused, "a..b" and "..." are not. After the last
    // slash, npos as the length takes the rest.
    if (path.substr(start, slash == std::string_view::npos ? slash : slash - start) == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

Result<std::string> resolve_path(std::string_view argument, BaseFolder base, const Folders& folders) {
  if (has_parent_component(argument)) return fail(kParentComponentRefusal);
  if (base == BaseFolder::none) return std::string(argument);
  const auto& folder = base == BaseFolder::home ? folders.home : base == BaseFolder::data ? folders.data : folders.app;
  if (!folder) return fail(kNoBaseFolder);
  return join_path(*folder, argument);
}

Result<Json> path_service(const Json& message, const Folders& folders) {
  auto cmd = TRY(operation_of(message, "Path"));
  if (cmd != "resolvePath") return fail(unknown_operation("Path", cmd));
  MessageFields fields(message, "Path.resolvePath");
  auto path = TRY(fields.text("path"));
  auto base = TRY(base_folder_field(fields, "directory"));
  auto resolved = TRY(resolve_path(path, base, folders));
  return Json(resolved);
}

}  // namespace ql::host::services
