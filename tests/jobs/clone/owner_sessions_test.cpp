/*
 * Checks which database names TOwnerSessions::IsLocal takes for plain local paths and which for
 * names that go through a server.
 */
#include "owner_sessions.h"

#include <gtest/gtest.h>

namespace {

struct TLocalCase {
  const char* Name;
  bool Local;
};

// A colon alone doesn't decide: after the drive letter C the path stays local.
const TLocalCase kLocalCases[] = {
    {"/data/shop.fdb", true},
    {"shop.fdb", true},
    {"C:\\data\\shop.fdb", true},
    {"xnet://shop", true},
    {"localhost:/data/shop.fdb", false},
    {"localhost/3051:/data/shop.fdb", false},
    {"db.example:shop", false},
    {"inet://localhost/data/shop.fdb", false},
    {"//server/data/shop.fdb", false},
    {"\\\\server\\data\\shop.fdb", false},
};

TEST(OwnerSessions, OnlyAPathIsOpenedByTheEmbeddedEngine) {
  for (const TLocalCase& c : kLocalCases)
    EXPECT_EQ(TOwnerSessions::IsLocal(c.Name), c.Local) << c.Name;
}

}  // namespace
