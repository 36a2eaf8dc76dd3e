/*
 * Fills one AppSettings record from build-time macros and fixed values, leaving the other fields
 * at their header defaults. The first app_settings call builds it, which C++ makes thread-safe,
 * and later calls return that same object.
 */
#include "support/settings.hpp"

#include "build_settings.hpp"

namespace ql::support {

namespace {

AppSettings make_settings() {
  AppSettings s;
  s.version = QUILLORE_VERSION_TEXT;
  s.windows = {WindowSettings{}};
  s.update.enabled = QUILLORE_UPDATER_ENABLED_FLAG != 0;
  s.update.dialog = QUILLORE_UPDATER_DIALOG_FLAG != 0;
  // Decoded, the path ends in /{{target}}/{{current_version}}.
  s.update.endpoints = {std::string(QUILLORE_UPDATE_BASE_URL_TEXT) +
                        "/update/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D"};
  s.update.pubkey = QUILLORE_UPDATE_PUBKEY_TEXT;
  s.fs_scope_allow = {"$HOME/*", "$APP/*", "**/.*", "**", "**/*", "/**/*", "*/**"};
  s.system_java = QUILLORE_SYSTEM_JAVA_FLAG != 0;
  s.test_build = QUILLORE_TEST_BUILD_FLAG != 0;
  return s;
}

}  // namespace

const AppSettings& app_settings() {
  static const AppSettings settings = make_settings();
  return settings;
}

}  // namespace ql::support
