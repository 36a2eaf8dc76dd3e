/*
 * Feeds a table of messages to path_service with one fixed set of base folders and compares each
 * outcome as a single string. The table covers joined, absolute and base-less paths as well as
 * refusals.
 */
#include <gtest/gtest.h>

#include "host/services/path.hpp"

#include "support/json.hpp"

namespace ql::host::services {
namespace {

TEST(PathService, ResolvesAgainstTheBaseFolder) {
  // `data` ends in a slash and `home` does not, yet both must join with exactly one separator.
  // `app` is unset, so asking for it has to fail.
  Folders folders{.home = "/home/u1984", .data = "/home/u1984/.local/share/", .app = std::nullopt};
  // `..` is refused as a whole component, so `../x` and `a/..` fail while `a..b/.x` passes.
  struct {
    Json message;
    std::string expected;
  } cases[] = {
      {{{"cmd", "resolvePath"}, {"path", "Quillore/java"}, {"directory", "home"}}, "/home/u1984/Quillore/java"},
      {{{"cmd", "resolvePath"}, {"path", "x"}, {"directory", "data"}}, "/home/u1984/.local/share/x"},
      {{{"cmd", "resolvePath"}, {"path", "/etc/x"}, {"directory", "home"}}, "/etc/x"},
      {{{"cmd", "resolvePath"}, {"path", "rel/x"}, {"directory", nullptr}}, "rel/x"},
      {{{"cmd", "resolvePath"}, {"path", "a..b/.x"}}, "a..b/.x"},
      {{{"cmd", "resolvePath"}, {"path", "../x"}, {"directory", "home"}},
       "error: cannot traverse directory, rewrite the path without the use of `../`"},
      {{{"cmd", "resolvePath"}, {"path", "a/.."}},
       "error: cannot traverse directory, rewrite the path without the use of `../`"},
      {{{"cmd", "resolvePath"}, {"path", "x"}, {"directory", "app"}}, "error: unable to determine base dir path"},
      {{{"cmd", "resolvePath"}, {"path", "x"}, {"directory", "desktop"}},
       "error: Path.resolvePath: unknown base folder `desktop`"},
      {{{"cmd", "resolvePath"}, {"path", "x"}, {"directory", 3}}, "error: Path.resolvePath: unknown base folder `3`"},
      {{{"cmd", "resolvePath"}, {"directory", "home"}}, "error: Path.resolvePath: `path` must be a string"},
      {{{"cmd", "join"}}, "error: Path: unknown operation `join`"},
      {{{"path", "x"}}, "error: Path: the message has no `cmd` string"},
  };
  for (const auto& c : cases) {
    auto answer = path_service(c.message, folders);
    // The `error: ` prefix keeps a refusal from passing for a resolved path with the same text.
    EXPECT_EQ(answer ? answer->get<std::string>() : "error: " + answer.error(), c.expected) << c.message.dump();
  }
}

}  // namespace
}  // namespace ql::host::services
