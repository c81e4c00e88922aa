/*
 * Tests arg<T> against a single Invocation. They cover successful typed reads, including
 * conversions between integer and float forms. They also check the exact error texts for a wrong
 * type, a missing key, a fraction and a negative number. call_with fixes the command name, so the
 * error texts can be compared whole.
 */
#include <gtest/gtest.h>

#include "fw/command.hpp"

namespace orvane::fw {
namespace {

Invocation call_with(Json args) {
  return Invocation{"report_glorn", std::move(args), "glorn", ""};
}

TEST(CommandArgs, ReadsTypedValues) {
  auto call = call_with(Json::parse(R"({"w": 480, "h": 12.5, "tab": "hooks", "on": true,
                                        "none": null, "n": 7.0, "obj": {"k": 1}})"));
  EXPECT_EQ(*arg<double>(call, "w"), 480.0);  // integers are numbers too
  EXPECT_EQ(*arg<double>(call, "h"), 12.5);
  EXPECT_EQ(*arg<std::string>(call, "tab"), "hooks");
  EXPECT_TRUE(*arg<bool>(call, "on"));
  // 7.0 is a float with no fraction, so the int64 reader accepts it.
  EXPECT_EQ(*arg<std::int64_t>(call, "n"), 7);
  // 480 parses as unsigned and is read directly by the uint64 reader.
  EXPECT_EQ(*arg<std::uint64_t>(call, "w"), 480u);
  EXPECT_EQ((*arg<Json>(call, "obj"))["k"], 1);
  // A null and a missing key both give an empty optional, while a present string fills it.
  EXPECT_EQ(*arg<std::optional<std::string>>(call, "none"), std::nullopt);
  EXPECT_EQ(*arg<std::optional<std::string>>(call, "missing"), std::nullopt);
  EXPECT_EQ(*arg<std::optional<std::string>>(call, "tab"), "hooks");
}

TEST(CommandArgs, FailuresNameTheArgumentAndTheCommand) {
  auto call = call_with(Json::parse(R"({"w": "wide", "h": 1.5, "tab": 3, "neg": -1})"));
  auto text = [&](auto r) { return r ? std::string("(no error)") : r.error(); };
  EXPECT_EQ(text(arg<double>(call, "w")),
            "invalid args `w` for command `report_glorn`: expected a number, found a string");
  EXPECT_EQ(text(arg<double>(call, "x")),
            "invalid args `x` for command `report_glorn`: missing required key `x`");
  // Being optional does not excuse a wrong type: a number under "tab" still fails.
  EXPECT_EQ(text(arg<std::optional<std::string>>(call, "tab")),
            "invalid args `tab` for command `report_glorn`: expected a string, found a number");
  EXPECT_EQ(text(arg<std::int64_t>(call, "h")),
            "invalid args `h` for command `report_glorn`: expected an integer, found a fraction");
  // -1 parses as a signed integer, which the uint64 reader refuses.
  EXPECT_EQ(text(arg<std::uint64_t>(call, "neg")),
            "invalid args `neg` for command `report_glorn`: expected a non-negative integer");
  // Arguments that are not an object behave as if every key were missing.
  EXPECT_FALSE(arg<double>(call_with(Json::array()), "w"));
}

}  // namespace
}  // namespace orvane::fw
