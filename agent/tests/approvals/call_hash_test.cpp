/*
 * Checks the hashes that tie an approval to one exact call. The arguments are written as canonical
 * JSON, with sorted names and no spaces, and call_hash takes the SHA-256 of the tool name, a zero
 * byte and that text. script_hash covers just the trimmed script of the script tools and gives
 * nothing for other calls.
 */
#include "approvals/call_hash.h"

#include <gtest/gtest.h>

namespace tessik::approvals {
namespace {

using nlohmann::json;

// Parses first, so the result depends on the parsed value and not on the spacing or member order
// of the input.
std::string canonical(std::string_view text) {
  std::string out;
  canonical_json(json::parse(text), out);
  return out;
}

TEST(CallHash, Sha256Hex) {
  // The well-known SHA-256 values of the empty string and "abc".
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(CallHash, CanonicalJson) {
  const struct {
    std::string_view text, canonical;
  } cases[] = {
      {R"({ "b": 1, "a": [true, null, false] })", R"({"a":[true,null,false],"b":1})"},
      // Names sort by their UTF-8 bytes: upper case before lower, non-ASCII last.
      {R"({"é":1,"z":2,"B":3,"a":4})", R"({"B":3,"a":4,"z":2,"é":1})"},
      {"[1, 1.0, -1, -0.0, 0.5, 100.0, 1e16, 1.5e-7, 0.00001, 18446744073709551615, -9223372036854775808]",
       "[1,1.0,-1,-0.0,0.5,100.0,1e+16,1.5e-7,0.00001,18446744073709551615,-9223372036854775808]"},
      {R"(["a/b\u007f", "q\"\\", "\b\t\n\f\r\u0001\u001f", "é€😀"])",
       "[\"a/b\x7f\",\"q\\\"\\\\\",\"\\b\\t\\n\\f\\r\\u0001\\u001f\",\"é€😀\"]"},
      {R"({"nested":{"y":[{"b":0,"a":0}],"x":{}}})", R"({"nested":{"x":{},"y":[{"a":0,"b":0}]}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(c.text), c.canonical) << c.text;
}

TEST(CallHash, BindsTheToolAndTheExactArguments) {
  const auto hash = call_hash("open_url", json::parse(R"({"url":"https://a.example","x":1})"));
  // The length is given because the literal contains a zero byte: eight letters and the zero make
  // 9. Without it the string would end at "open_url".
  EXPECT_EQ(hash, sha256_hex(std::string("open_url\0", 9) + R"({"url":"https://a.example","x":1})"));
  // Member order does not matter; the way a number is written does.
  EXPECT_EQ(hash, call_hash("open_url", json::parse(R"({"x":1,"url":"https://a.example"})")));
  EXPECT_NE(hash, call_hash("open_url", json::parse(R"({"url":"https://a.example","x":1.0})")));
  EXPECT_NE(hash, call_hash("open_app", json::parse(R"({"url":"https://a.example","x":1})")));
  // The zero byte keeps the name and the arguments apart.
  EXPECT_NE(call_hash("a", json("b")), call_hash("a\"b", json(nullptr)));
}

TEST(CallHash, ScriptHash) {
  // Trimming also removes Unicode spaces such as U+00A0 and U+3000. An empty script still has a
  // hash, that of "", whereas a missing or non-string script has none.
  const auto trimmed = sha256_hex("say \"hi\"");
  const struct {
    std::string_view tool, args;
    std::optional<std::string> hash;
  } cases[] = {
      {"run_applescript", R"({"script":"say \"hi\""})", trimmed},
      {"run_jxa", R"({"script":" \u00a0say \"hi\"\n\u3000","purpose":"x"})", trimmed},
      {"run_applescript", R"({"script":""})", sha256_hex("")},
      {"run_applescript", R"({"purpose":"x"})", std::nullopt},
      {"run_applescript", R"({"script":5})", std::nullopt},
      {"run_applescript", R"(["say"])", std::nullopt},
      {"run_applescript", "null", std::nullopt},
      {"ui_type", R"({"script":"say \"hi\""})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(script_hash(c.tool, json::parse(c.args)), c.hash) << c.tool << c.args;
}

}  // namespace
}  // namespace tessik::approvals
