/*
 * Generates invoke keys from a replaceable byte source and checks their text, their length and the
 * error a failing source gives.
 */
#include "host/bridge/invoke_key.hpp"

#include <gtest/gtest.h>

#include <set>

#include "host/bridge/bridge.hpp"

namespace ql::host::bridge {
namespace {

TEST(InvokeKey, IsTheZ85TextOfSixteenBytesFromTheSource) {
  // Fills in 0 to 15 so the text is fixed, and reports failure for a request of another size. Z85
  // turns 4 bytes into 5 characters, so 16 bytes give 20.
  auto counting = [](std::span<std::uint8_t> out) {
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i);
    return out.size() == 16;
  };
  EXPECT_EQ(generate_invoke_key(counting), "009c61o!#m2NH?C3>iWS");
}

TEST(InvokeKey, FailingSourceGivesTheStartUpText) {
  auto broken = [](std::span<std::uint8_t>) { return false; };
  EXPECT_EQ(generate_invoke_key(broken), fail("failed to generate invoke key"));
}

TEST(InvokeKey, SystemKeysAreTwentyCharactersAndDiffer) {
  // A set drops duplicates, so eight entries mean eight different keys.
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    auto key = generate_invoke_key();
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->size(), 20u);
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 8u);
}

}  // namespace
}  // namespace ql::host::bridge
