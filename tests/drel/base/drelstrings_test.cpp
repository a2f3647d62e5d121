/*
 * Checks text helpers that trim blanks, fold ASCII case and parse integers. The tests share no
 * state; each feeds literal inputs, mostly from a table, straight to the helpers and compares the
 * results.
 */
#include "drelstrings.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

TEST(TrimBlanks, BlanksAndControlCharactersGoFromTheEndsOnly) {
  struct TCase {
    std::string_view Text, Both, Trailing;
  };
  // The control byte \x01 is trimmed like a space, while the blank inside "ab c" stays.
  const TCase cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {"abc", "abc", "abc"},
      {" \t\r\nab c \r\n\x01", "ab c", " \t\r\nab c"},
      {" lead", "lead", " lead"},
      {"x\x7f", "x\x7f", "x\x7f"},  // DEL is no blank
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(TrimBlanks(c.Text), c.Both) << c.Text;
    EXPECT_EQ(TrimTrailingBlanks(c.Text), c.Trailing) << c.Text;
  }
}

// C3 89 and C3 A9 are the UTF-8 forms of É and é, so they must come through unchanged and compare
// as different.
TEST(AsciiCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(AsciiLower("User_Name \xC3\x89"), "user_name \xC3\x89");
  EXPECT_EQ(AsciiUpper("lc_ctype=utf8 \xC3\xA9"), "LC_CTYPE=UTF8 \xC3\xA9");
  struct TCase {
    std::string_view A, B;
    bool Equal;
  };
  const TCase cases[] = {
      {"", "", true},       {"Password", "PASSWORD", true},  {"abc", "abd", false},
      {"abc", "ab", false}, {"\xC3\xA9", "\xC3\x89", false}, {"_$9", "_$9", true},
  };
  for (const TCase& c : cases) EXPECT_EQ(EqualsIgnoringAsciiCase(c.A, c.B), c.Equal) << c.A;
}

TEST(ParseInteger, WholeDecimalTextsWithinThirtyTwoBits) {
  struct TCase {
    std::string_view Text;
    std::optional<int32_t> Value;
  };
  // An empty optional means the text was refused as a whole: 2147483648 is one past INT32_MAX, and
  // "12abc" does not yield 12. A leading plus is accepted, which std::from_chars alone would
  // reject.
  const TCase cases[] = {
      {"0", 0},
      {"+42", 42},
      {"-7", -7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12abc", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const TCase& c : cases) EXPECT_EQ(ParseInteger(c.Text), c.Value) << c.Text;
}
