/*
 * Checks the rules for values entered into the router settings, one validator at a time. Most
 * validators return either the cleaned value or an error text, so the tests compare both: trimming
 * and dropping of repeats on the good side, the exact message on the other. Limits are tried on
 * both sides of the boundary where the rule has one. No files are touched, and no test depends on
 * another.
 */
#include "local_router/settings_validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

namespace tessik::local_router {
namespace {

TEST(RouterValidation, Port) {
  EXPECT_EQ(validate_port(1023).error(), "port must be between 1024 and 65535");
  EXPECT_EQ(validate_port(65536).error(), "port must be between 1024 and 65535");
  EXPECT_EQ(*validate_port(1024), 1024);
  EXPECT_EQ(*validate_port(65535), 65535);
}

TEST(RouterValidation, Label) {
  const std::string bad = "name must be 1-60 characters without control characters";
  // The no-break space at the end is trimmed like an ordinary blank, though it takes two bytes in
  // UTF-8.
  EXPECT_EQ(*validate_label("  Work \u00a0"), "Work");
  EXPECT_EQ(*validate_label(std::string(60, 'x')), std::string(60, 'x'));
  // Characters, not bytes, are counted: 60 characters in 62 bytes pass.
  EXPECT_EQ(*validate_label(std::string(58, 'x') + "\u00e9\u00e9"), std::string(58, 'x') + "\u00e9\u00e9");
  EXPECT_EQ(validate_label(std::string(61, 'x')).error(), bad);
  // Blanks are trimmed before counting, so this label has length 0 and falls below the minimum of
  // 1.
  EXPECT_EQ(validate_label("   ").error(), bad);
  EXPECT_EQ(validate_label("a\tb").error(), bad);
  // U+0085 is a control character above the ASCII range, so a check for bytes below 0x20 would
  // miss it.
  EXPECT_EQ(validate_label("a\u0085b").error(), bad);
}

TEST(RouterValidation, ModelNames) {
  EXPECT_TRUE(is_valid_model_name("qwen2:7b"));
  EXPECT_TRUE(is_valid_model_name("org/model-1.5_x+y@v2"));
  EXPECT_TRUE(is_valid_model_name(std::string(100, 'm')));
  EXPECT_FALSE(is_valid_model_name(std::string(101, 'm')));
  EXPECT_FALSE(is_valid_model_name(""));
  EXPECT_FALSE(is_valid_model_name("a b"));
  // The name check itself does not trim; validate_models does so first, which is why " llama3 " is
  // accepted below and then dropped as a repeat.
  EXPECT_FALSE(is_valid_model_name(" a"));
  EXPECT_FALSE(is_valid_model_name("mod\u00e8le"));

  const std::string bad_name = "model names may use letters, digits and . _ : / @ + - (1-100 characters)";
  EXPECT_EQ(*validate_models({"llama3", " llama3 ", "qwen2:7b"}), (std::vector<std::string>{"llama3", "qwen2:7b"}));
  EXPECT_EQ(validate_models({}).error(), "add 1-20 model names");
  EXPECT_EQ(validate_models({"llama3", "has space"}).error(), bad_name);
  std::vector<std::string> many;
  for (int i = 0; i < 25; ++i) many.push_back("m" + std::to_string(i));
  EXPECT_EQ(validate_models(many).error(), "add 1-20 model names");
  std::vector<std::string> repeated(25, "same");
  EXPECT_EQ(validate_models(repeated)->size(), 1u);  // the count is taken after repeats are dropped
}

TEST(RouterValidation, Prices) {
  const std::vector<std::string> models{"gpt-x", "gpt-y"};
  // Model names are trimmed here as well, and both ends of the range, 0 and 100000, are allowed.
  auto cleaned = validate_prices(models, {{" gpt-x ", {1, 2}}, {"gpt-y", {0, 100000}}});
  ASSERT_TRUE(cleaned) << cleaned.error();
  EXPECT_EQ(*cleaned, (PriceMap{{"gpt-x", {1, 2}}, {"gpt-y", {0, 100000}}}));
  // " gpt-x" sorts before "gpt-x", so the bare key's price is the one kept.
  EXPECT_EQ(validate_prices(models, {{" gpt-x", {1, 1}}, {"gpt-x", {5, 5}}})->at("gpt-x"), (ModelPrice{5, 5}));
  EXPECT_TRUE(validate_prices(models, {})->empty());

  const std::string range = "prices are US dollars per million tokens, from 0 to 100000";
  // NaN compares false with everything, so a test for "below 0 or above 100000" would let it
  // through. Each bad value is tried as input and as output price, as either could be left
  // unchecked.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -0.01, 100000.5}) {
    EXPECT_EQ(validate_prices(models, {{"gpt-x", {bad, 1}}}).error(), range) << bad;
    EXPECT_EQ(validate_prices(models, {{"gpt-x", {1, bad}}}).error(), range) << bad;
  }
  EXPECT_EQ(validate_prices(models, {{"other", {1, 1}}}).error(),
            "a price was entered for \"other\", which this connection does not list");
  EXPECT_EQ(validate_prices({}, {{"gpt-x", {1, 1}}}).error(),
            "a price was entered for \"gpt-x\", which this connection does not list");
  // The name is cleaned before it is quoted: the newline is dropped and the rest cut to 80
  // characters, here x, y and 78 of the 100 z.
  EXPECT_EQ(validate_prices(models, {{"x\ny" + std::string(100, 'z'), {1, 1}}}).error(),
            "a price was entered for \"xy" + std::string(78, 'z') + "\", which this connection does not list");
}

TEST(RouterValidation, Limits) {
  const std::string bad = "limits must be whole numbers from 1 to 1000000000; leave a limit empty for unlimited";
  // No limits at all is valid and means unlimited; 0 is refused below, so it cannot serve as
  // another way to say that.
  EXPECT_TRUE(validate_limits({}));
  EXPECT_TRUE(validate_limits({1, 1000000000, std::nullopt}));
  EXPECT_EQ(validate_limits({0, std::nullopt, std::nullopt}).error(), bad);
  EXPECT_EQ(validate_limits({std::nullopt, 1000000001, std::nullopt}).error(), bad);
  EXPECT_EQ(validate_limits({std::nullopt, std::nullopt, 0}).error(), bad);
}

TEST(RouterValidation, ConnectionIds) {
  // regex_match must cover the whole string, so anything before conn- or after the eight lowercase
  // hex digits fails.
  const std::regex form("conn-[0-9a-f]{8}");
  const auto a = *generate_connection_id();
  const auto b = *generate_connection_id();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
}

}  // namespace
}  // namespace tessik::local_router
