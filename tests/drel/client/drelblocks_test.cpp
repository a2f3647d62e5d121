#include "drelblocks.h"

#include <gtest/gtest.h>
#include <ibase.h>

#include <string>

#include "drelerror.h"

namespace {

// Takes ints so that values above 127 need no cast at the call site, and appends them one by one
// so that zero bytes are kept, where a C string would end at the first zero.
std::string Bytes(std::initializer_list<int> values) {
  std::string result;
  for (int v : values) result += static_cast<char>(v);
  return result;
}

struct DpbCase {
  const char* text;
  std::string expected;
};

// The lock lists are table names separated by semicolons, and the name labels a failing case
// because the options have no readable text.
struct TpbCase {
  const char* name;
  TTransParams options;
  const char* lockRead;
  const char* lockWrite;
  std::string expected;
};

}  // namespace

// Unsigned values take the shortest of the widths seen here, low byte first: 0 fits one byte, 300
// is 2C 01, and 70000 needs four bytes, 70 11 01 00. AddShort writes two bytes whatever the value,
// so -2 becomes 254, 255.
TEST(TParamBlock, ItemsFollowTheVersionByte) {
  TParamBlock block(isc_dpb_version1);
  block.Add(isc_dpb_damaged);
  block.Add(isc_dpb_user_name, "bob");
  block.Add(isc_dpb_force_write, 0u);
  block.Add(isc_dpb_num_buffers, 300u);
  block.Add(isc_dpb_sweep_interval, 70000u);
  block.AddShort(isc_bpb_type, -2);
  EXPECT_EQ(block.Bytes(), Bytes({1,    17,   28, 3, 'b',  'o',  'b',  24,   1, 0, 5,   2,
                                  0x2C, 0x01, 22, 4, 0x70, 0x11, 0x01, 0x00, 3, 2, 254, 255}));
}

TEST(TParamBlock, TextIsCutTo255Bytes) {
  TParamBlock block(isc_dpb_version1);
  block.Add(isc_dpb_password, std::string(300, 'x'));
  // The 3 bytes are version, tag and length; 255 is the most that one length byte can express.
  ASSERT_EQ(block.Bytes().size(), 3u + 255u);
  EXPECT_EQ(static_cast<unsigned char>(block.Bytes()[2]), 255);
}

TEST(BuildDpb, ParameterLinesGiveTheBlock) {
  const DpbCase cases[] = {
      {"", Bytes({1})},
      {"user_name=SYSDBA\rsql_dialect=3",
       Bytes({1, 28, 6, 'S', 'Y', 'S', 'D', 'B', 'A', 63, 1, 3})},
      // CR LF: the line feed is trimmed from the next name.
      {"user_name=SYSDBA\r\nsql_dialect=3",
       Bytes({1, 28, 6, 'S', 'Y', 'S', 'D', 'B', 'A', 63, 1, 3})},
      {"sql_dialect=0\rpage_size=-1\rlc_ctype=", Bytes({1})},
      {"num_buffers=300", Bytes({1, 5, 2, 0x2C, 0x01})},
      {"num_buffers=70000", Bytes({1, 5, 4, 0x70, 0x11, 0x01, 0x00})},
      {"  USER_NAME =  bob  ", Bytes({1, 28, 3, 'b', 'o', 'b'})},
      {"unknown=1\rcdd_pathname=x\rpage_size=abc", Bytes({1})},
      {"damaged\rgfix_attach=1", Bytes({1, 17, 66})},
      {"lc_ctype=latin9", Bytes({1, 48, 6, 'l', 'a', 't', 'i', 'n', '9'})},
      {"sql_role_name=R\rsql_role_name=S", Bytes({1, 60, 1, 'R', 60, 1, 'S'})},
      // Everything after the first '=' is the value.
      {"config=DefaultDbCachePages=64",
       Bytes({1,   87,  22,  'D', 'e', 'f', 'a', 'u', 'l', 't', 'D', 'b', 'C',
              'a', 'c', 'h', 'e', 'P', 'a', 'g', 'e', 's', '=', '6', '4'})},
      // A job's connections ask for no database triggers; a process id is
      // never sent.
      {"no_db_triggers=1\rprocess_id=5", Bytes({1, 72, 1, 1})},
      {"no_db_triggers=0", Bytes({1})},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildDpb(c.text, '\r'), c.expected) << c.text;
}

TEST(BuildDpb, LongStringIsCutTo255) {
  const std::string block = BuildDpb("password=" + std::string(300, 'x'), '\r');
  ASSERT_EQ(block.size(), 3u + 255u);
  EXPECT_EQ(static_cast<unsigned char>(block[1]), 29);
  EXPECT_EQ(static_cast<unsigned char>(block[2]), 255);
}

TEST(BuildTpb, OptionsGiveTheBlockByteForByte) {
  const TpbCase cases[] = {
      {"default set", kDefaultTransParams, "", "", ""},
      {"default set ignores the lock lists", kDefaultTransParams, "A", "B", ""},
      {"table-stable read", {tpConsistency, tpRead}, "", "", Bytes({3, 1, 8})},
      {"source job: a read-only snapshot", {tpConcurrency, tpRead}, "", "", Bytes({3, 2, 8})},
      {"destination job",
       {tpNowait, tpWrite, tpReadCommitted, tpNoRecVersion, tpNoAutoUndo},
       "",
       "",
       Bytes({3, 7, 9, 15, 18, 20})},
      {"empty set", {}, "", "", Bytes({3})},
      {"lock write list with empty pieces",
       {tpConcurrency, tpLockWrite},
       "",
       "A;;BC;",
       Bytes({3, 2, 11, 1, 'A', 11, 2, 'B', 'C'})},
      {"empty lock read list adds nothing", {tpLockRead}, "", "", Bytes({3})},
      {"lock list ignored without its option", {tpConsistency}, "A", "B", Bytes({3, 1})},
      {"access modes come before the tables, names as written",
       {tpExclusive, tpShared, tpLockRead, tpLockWrite},
       ";t 1",
       "U",
       Bytes({3, 3, 5, 10, 3, 't', ' ', '1', 11, 1, 'U'})},
      {"every member without tables", TTransParams::FromBits(0xFFFFF), "", "",
       Bytes({3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 17, 18, 19, 20})},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BuildTpb(c.options, c.lockRead, c.lockWrite), c.expected) << c.name;
}

// Unlike the attach strings, a table name is never cut, since a shortened name could mean another
// table: 255 bytes pass and 256 raise.
TEST(BuildTpb, TableNameLongerThanALengthByteRaises) {
  const std::string longest(255, 'N');
  EXPECT_EQ(BuildTpb({tpLockRead}, longest, "").size(), 3u + 255u);
  EXPECT_THROW(BuildTpb({tpLockRead}, longest + "N", ""), Exception);
}

TEST(BuildBpb, TextGivesShortItemsAndSkipsWhatCannotBeEncoded) {
  struct TCase {
    const char* Text;
    std::string Expected;
  };
  // Empty text gives no block at all, but text whose items are all skipped gives the lone version
  // byte. Values from -128 to 127 are written as two bytes with the sign extended, so -128 is 128,
  // 255, while 200 is out of range and dropped.
  const TCase cases[] = {
      {"", ""},
      {"type=1;SOURCE_TYPE = 2", Bytes({1, 3, 2, 1, 0, 1, 2, 2, 0})},
      {"type=200", Bytes({1})},
      {"filter_parameter=3", Bytes({1})},
      {"target_interp=-2", Bytes({1, 5, 2, 254, 255})},
      {"type=-128;type=127", Bytes({1, 3, 2, 128, 255, 3, 2, 127, 0})},
      {"unknown=1;;type=abc;type;target_type=+4;", Bytes({1, 2, 2, 4, 0})},
  };
  for (const TCase& c : cases) EXPECT_EQ(BuildBpb(c.Text, ';'), c.Expected) << c.Text;
  // The separator comes from the caller, so a comma works the same way.
  EXPECT_EQ(BuildBpb("type=1,source_interp=3", ','), Bytes({1, 3, 2, 1, 0, 4, 2, 3, 0}));
}
