#pragma once
// Path resolution for the services: the parent-folder refusal, base folders and the join rule.
#include <string>
#include <string_view>

#include "host/services/folders.hpp"
#include "host/services/message.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace ql::host::services {

enum class BaseFolder { none, home, data, app };

// The base folder named by the field `key` of `fields` ("home", "data", "app"; absent or null is
// none), or "<where>: unknown base folder `<value>`".
Result<BaseFolder> base_folder_field(const MessageFields& fields, std::string_view key);

// Whether `path` has a ".." component.
bool has_parent_component(std::string_view path);

// The text naming a refused ".." path, and the one naming a missing base folder.
extern const char* const kParentComponentRefusal;
extern const char* const kNoBaseFolder;

// `argument` unchanged without a base folder, else joined onto it; fails with
// kParentComponentRefusal for a ".." component (checked first) and kNoBaseFolder when the base
// folder is unknown.
Result<std::string> resolve_path(std::string_view argument, BaseFolder base, const Folders& folders);

// The Path group: {cmd: "resolvePath", path, directory} → the resolved text.
Result<Json> path_service(const Json& message, const Folders& folders);

}  // namespace ql::host::services
