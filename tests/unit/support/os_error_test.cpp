/*
 * Checks that an errno value becomes the system's description followed by its number, so that
 * ENOENT ends in `(os error 2)`.
 */
#include "support/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace ql::support {
namespace {

TEST(OsErrorText, WritesDescriptionAndNumber) {
  struct {
    int code;
    const char* expected;
  } cases[] = {
      {ENOENT, "No such file or directory (os error 2)"},
      {EACCES, "Permission denied (os error 13)"},
      {EEXIST, "File exists (os error 17)"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_error_text(c.code), c.expected);
}

}  // namespace
}  // namespace ql::support
