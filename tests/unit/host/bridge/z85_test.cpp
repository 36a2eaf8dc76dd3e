/*
 * Pins z85_encode to fixed pairs of bytes and text, and to refusing input that cannot be split
 * into groups of four bytes.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/bridge/z85.hpp"

namespace ql::host::bridge {
namespace {

TEST(Z85, EncodesKnownVectors) {
  // Four big-endian bytes become five base-85 digits: {1, 2, 3, 4} is 16909060, digits 0, 27, 45,
  // 30 and 10, hence "0rJua".
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
  } cases[] = {
      {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},
      {{}, ""},
      {{0, 0, 0, 0}, "00000"},
      {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
      {{1, 2, 3, 4}, "0rJua"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "009c61o!#m2NH?C3>iWS"},
  };
  for (const auto& c : cases) EXPECT_EQ(z85_encode(c.bytes), c.text) << c.text;
}

TEST(Z85, RefusesLengthsThatAreNotWholeGroups) {
  for (std::size_t length : {1u, 2u, 3u, 5u, 15u}) {
    std::vector<std::uint8_t> bytes(length, 0x42);
    EXPECT_EQ(z85_encode(bytes), std::nullopt) << length;
  }
}

}  // namespace
}  // namespace ql::host::bridge
