// How a page's message text is read before anything acts on it.

#include <gtest/gtest.h>

#include "bridge.hpp"

namespace orvane::fw::detail {
namespace {

// Each row gives raw page text, the JSON expected after reading it (discarded when the text yields
// no message) and whether the reader must report too much nesting.
TEST(PageMessages, AreCheckedBeforeTheyAreRead) {
  // deep is one array nested 200 levels; deep_object holds an empty object at its innermost level.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string deep_object = std::string(200, '[') + "{}" + std::string(200, ']');
  struct Row {
    const char* name;
    std::string text;
    Json value;  // discarded: no message at all
    bool too_deep;
  };
  const Json none(Json::value_t::discarded);
  // The deep-member rows expect only the deep member to be dropped while the rest is kept; the NUL
  // row and the unterminated row expect no message at all.
  const std::vector<Row> rows = {
      {"a plain call", R"({"t":"call","id":1,"args":{"a":[1]}})",
       Json::parse(R"({"t":"call","id":1,"args":{"a":[1]}})"), false},
      {"a call, a NUL byte and a deep tail",
       std::string(R"({"t":"call","id":2,"cmd":"echo"})") + '\0' + deep, none, false},
      {"a deep array member", R"({"t":"call","id":4,"x":)" + deep + R"(,"cmd":"echo"})",
       Json::parse(R"({"t":"call","id":4,"cmd":"echo"})"), true},
      {"a deep object member", R"({"t":"call","args":{"v":)" + deep_object + R"(},"id":5})",
       Json::parse(R"({"t":"call","id":5})"), true},
      {"deep and no JSON", R"({"t":"call","id":6,"x":)" + deep, none, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const PageMessage read = read_page_message(row.text);
    EXPECT_EQ(read.too_deep, row.too_deep);
    // Rows without a message check only that the result is discarded; their values are not
    // compared.
    if (row.value.is_discarded()) {
      EXPECT_TRUE(read.value.is_discarded()) << read.value.dump();
      continue;
    }
    EXPECT_EQ(read.value, row.value);
    // What is kept reads back as the same JSON.
    EXPECT_EQ(Json::parse(read.value.dump(), nullptr, false), row.value) << read.value.dump();
  }
}

}  // namespace
}  // namespace orvane::fw::detail
