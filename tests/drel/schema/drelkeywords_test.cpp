/*
 * Checks the reserved word table for its size, upper case and lack of duplicates, and checks that
 * IsReservedWord matches a whole name against it without regard to letter case.
 */
#include "drelkeywords.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "drelmetadata.h"

TEST(ReservedWords, TableHoldsTheDistinctUpperCaseWords) {
  std::set<std::string> seen;
  for (const char* word : ReservedWords) {
    ASSERT_NE(word, nullptr);
    const std::string text(word);
    ASSERT_FALSE(text.empty());
    // Looks for lower-case letters, not for missing capitals, since entries such as ATAN2 also
    // hold digits. The cast keeps islower defined for negative char values.
    for (char c : text) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << text;
    EXPECT_TRUE(seen.insert(text).second) << "twice: " << text;
  }
  EXPECT_EQ(seen.size(), 328u);
  EXPECT_STREQ(ReservedWords[0], "ABS");
  EXPECT_STREQ(ReservedWords[kReservedWordCount - 1], "YEARDAY");
}

TEST(IsReservedWord, MatchesWholeWordsInAnyLetterCase) {
  const struct {
    const char* name;
    bool reserved;
  } cases[] = {
      {"DATE", true},   {"date", true},     {"Date", true},    {"rdb$db_key", true},
      {"NULLIF", true}, {"ATAN2", true},    {"yearday", true}, {"ABS", true},
      {"DATES", false}, {"DAT", false},     {"", false},       {"CUSTOMER", false},
      {"DATE ", false}, {"BOOLEAN", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsReservedWord(c.name), c.reserved) << c.name;
}
