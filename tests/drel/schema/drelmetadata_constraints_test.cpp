// Keys, unique constraints, foreign keys, indices and checks: their
// statements, and how the rows of the loader's queries fold into them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drel.h"
#include "drel_transaction.h"
#include "drelerror.h"
#include "drelmetadata.h"
#include "isql.h"
#include "testdb.h"

namespace {

// --- Statements of nodes built in memory

// A database with table T (columns ID, A, B) and table P (columns X, Y).
class ConstraintTextTest : public ::testing::Test {
 protected:
  // The order matters: T becomes table 0 and P table 1 of the tree, and Foreign() below refers to
  // P by that number. Adding another table ahead of P would silently redirect the foreign keys.
  void SetUp() override {
    table_ = AddTable("T", {"ID", "A", "B"});
    parent_ = AddTable("P", {"X", "Y"});
  }

  // The nodes belong to database_, so the returned pointer is valid as long as the fixture's tree.
  // The columns get the type ctInteger because the texts compared here, apart from the CREATE
  // TABLE one, do not depend on the type.
  TMetaTable* AddTable(const std::string& name, const std::vector<std::string>& columns) {
    TMetaTable* table = database_.AddChild<TMetaTable>(OIDTable);
    table->Name = name;
    for (const std::string& column : columns) {
      TMetaTableField* field = table->AddChild<TMetaTableField>(OIDTableField);
      field->Name = column;
      field->FieldType = ctInteger;
    }
    return table;
  }

  // The keys are zero-based positions in T's column list, in key order: {1, 2} is (A, B) and {0}
  // is (ID). A second call adds another node next to the first instead of replacing it, which is
  // harmless here because each key writes its text from its own fields.
  TMetaPrimary& Primary(const std::string& name, std::vector<int32_t> keys,
                        const std::string& index, bool ascending = true) {
    TMetaPrimary& key = *table_->AddChild<TMetaPrimary>(OIDPrimary);
    key.Name = name;
    key.KeyFieldIndexes = std::move(keys);
    key.IndexName = index;
    key.Ascending = ascending;
    return key;
  }

  // The columns are fixed: positions {1, 2} of T are A and B, and they pair by position with {0,
  // 1} of table 1, which are X and Y of P. A test therefore varies just the name and the two
  // rules.
  TMetaForeign& Foreign(const std::string& name, TForeignRule onDelete, TForeignRule onUpdate) {
    TMetaForeign& key = *table_->AddChild<TMetaForeign>(OIDForeign);
    key.Name = name;
    key.KeyFieldIndexes = {1, 2};
    key.RefTableIndex = 1;
    key.RefFieldIndexes = {0, 1};
    // The index names the server gives: its own for a key it named, else the key's.
    key.IndexName = IsGeneratedConstraintName(name) ? "RDB$FOREIGN7" : name;
    key.OnDelete = onDelete;
    key.OnUpdate = onUpdate;
    return key;
  }

  TMetaDatabase database_;
  TMetaTable* table_ = nullptr;
  TMetaTable* parent_ = nullptr;
};

// The argument of GetDdlText asks for server-made index names. INTEG_5 stays out of the text in
// both forms, while RDB$PRIMARY3 shows up as a USING INDEX clause when the argument is true.
TEST_F(ConstraintTextTest, GeneratedKeyNamesAndServerIndexNamesAreLeftOut) {
  const TMetaPrimary& key = Primary("INTEG_5", {0}, "RDB$PRIMARY3");
  EXPECT_EQ(key.GetDdlText(false), "ALTER TABLE T ADD PRIMARY KEY (ID);");
  EXPECT_EQ(key.GetDdlText(true), "ALTER TABLE T ADD PRIMARY KEY (ID) USING INDEX RDB$PRIMARY3;");
}

// Once the constraint has a user's name the argument makes no difference, so both calls are held
// against one text. A descending key puts DESC between USING and INDEX.
TEST_F(ConstraintTextTest, NamedKeyOnADescendingUserIndexKeepsBothNames) {
  const TMetaPrimary& key = Primary("PK_T", {1, 2}, "PK_T_IDX", false);
  const std::string expected =
      "ALTER TABLE T ADD CONSTRAINT PK_T PRIMARY KEY (A, B) USING DESC INDEX PK_T_IDX;";
  EXPECT_EQ(key.GetDdlText(false), expected);
  EXPECT_EQ(key.GetDdlText(true), expected);
}

// What decides is the constraint's name, not the index's. With INTEG_5 the index RDB$PRIMARY3 is
// dropped, but with PK_T the same index name is written out even when internal names are not asked
// for.
TEST_F(ConstraintTextTest, OnlyServerMadeNamesAreLeftToTheNewServer) {
  struct Case {
    const char* constraint;
    const char* index;
    const char* withoutInternalNames;
  };
  const Case cases[] = {
      {"INTEG_5", "RDB$PRIMARY3", "ALTER TABLE T ADD PRIMARY KEY (ID);"},
      {"INTEG_ORDERS", "INTEG_ORDERS",
       "ALTER TABLE T ADD CONSTRAINT INTEG_ORDERS PRIMARY KEY (ID) USING INDEX INTEG_ORDERS;"},
      {"INTEG_", "RDB$PRIMARY3",
       "ALTER TABLE T ADD CONSTRAINT INTEG_ PRIMARY KEY (ID) USING INDEX RDB$PRIMARY3;"},
      {"INTEG_5X", "RDB$PRIMARY3",
       "ALTER TABLE T ADD CONSTRAINT INTEG_5X PRIMARY KEY (ID) USING INDEX RDB$PRIMARY3;"},
      // An older server named the index of a named key RDB$PRIMARYn.
      {"PK_T", "RDB$PRIMARY3",
       "ALTER TABLE T ADD CONSTRAINT PK_T PRIMARY KEY (ID) USING INDEX RDB$PRIMARY3;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.constraint);
    const TMetaPrimary& key = Primary(c.constraint, {0}, c.index);
    EXPECT_EQ(key.GetDdlText(false), c.withoutInternalNames);
  }
  // A generated name is exactly INTEG_ in capitals followed by one or more digits. INTEG_ has no
  // digit, INTEG_1A has a letter after them, PK_INTEG_1 has the pattern in the wrong place, and a
  // quoted name starts with the quote character, so these count as user names.
  struct NameCase {
    const char* name;
    bool generated;
  };
  const NameCase names[] = {{"INTEG_1", true},  {"INTEG_123456", true}, {"INTEG_", false},
                            {"INTEG_X", false}, {"INTEG_1A", false},    {"\"INTEG_1\"", false},
                            {"integ_1", false}, {"PK_INTEG_1", false}};
  for (const NameCase& n : names)
    EXPECT_EQ(IsGeneratedConstraintName(n.name), n.generated) << n.name;
}

// The empty index name also shows that a key without a known index gets no USING clause at all,
// rather than one with nothing after it.
TEST_F(ConstraintTextTest, QuotedNameIsNeverTakenForAGeneratedOne) {
  const TMetaPrimary& key = Primary("\"INTEG_5\"", {0}, "");
  EXPECT_EQ(key.GetDdlText(false), "ALTER TABLE T ADD CONSTRAINT \"INTEG_5\" PRIMARY KEY (ID);");
}

// A unique constraint has no own text, so a caller that wants its statement has to use GetDdlText.
// The key {2, 1} gives (B, A): columns are written in the order of the key, not in that of the
// table.
TEST_F(ConstraintTextTest, UniqueConstraintWritesOnlyThroughWriteDdl) {
  TMetaUnique& unique = *table_->AddChild<TMetaUnique>(OIDUnique);
  unique.Name = "INTEG_9";
  unique.KeyFieldIndexes = {2, 1};
  EXPECT_EQ(unique.GetOwnDdlText(false), "");
  EXPECT_EQ(unique.GetDdlText(true), "ALTER TABLE T ADD UNIQUE (B, A);");
  unique.Name = "UQ_BA";
  unique.IndexName = "UQ_BA";
  EXPECT_EQ(unique.GetDdlText(false),
            "ALTER TABLE T ADD CONSTRAINT UQ_BA UNIQUE (B, A) USING INDEX UQ_BA;");
}

// Restrict is the silent default and each rule is judged separately, so {frRestrict, frNoAction}
// writes the ON UPDATE part alone. The USING INDEX clause comes after the rules; placed before
// them it would not match the expected text.
TEST_F(ConstraintTextTest, ForeignKeyWritesBothColumnListsAndItsRules) {
  struct {
    TForeignRule onDelete, onUpdate;
    const char* rules;
  } const cases[] = {
      {frRestrict, frRestrict, ""},
      {frCascade, frSetNull, " ON DELETE CASCADE ON UPDATE SET NULL"},
      {frNoAction, frSetDefault, " ON DELETE NO ACTION ON UPDATE SET DEFAULT"},
      {frSetDefault, frCascade, " ON DELETE SET DEFAULT ON UPDATE CASCADE"},
      {frRestrict, frNoAction, " ON UPDATE NO ACTION"},
  };
  for (const auto& c : cases) {
    const TMetaForeign& key = Foreign("FK_T_P", c.onDelete, c.onUpdate);
    EXPECT_EQ(key.GetDdlText(false), std::string("ALTER TABLE T ADD CONSTRAINT FK_T_P FOREIGN KEY "
                                                 "(A, B) REFERENCES P (X, Y)") +
                                         c.rules + " USING INDEX FK_T_P;");
  }
  // With a generated name the helper sets the index RDB$FOREIGN7, which appears here because
  // internal names are asked for. The two restrict rules leave nothing between the column list and
  // USING.
  const TMetaForeign& generated = Foreign("INTEG_3", frRestrict, frRestrict);
  EXPECT_EQ(generated.GetDdlText(true),
            "ALTER TABLE T ADD FOREIGN KEY (A, B) REFERENCES P (X, Y) USING INDEX RDB$FOREIGN7;");
}

// The match is exact and case-sensitive. Text that matches none of the other rules ends up as
// frSetDefault, which is why lower-case "cascade" does not give frCascade; a new rule text would
// need a branch of its own.
TEST(ForeignRule, RuleTextsOfTheSystemTable) {
  EXPECT_EQ(TMetaForeign::RuleOfText("RESTRICT"), frRestrict);
  EXPECT_EQ(TMetaForeign::RuleOfText("CASCADE"), frCascade);
  EXPECT_EQ(TMetaForeign::RuleOfText("SET NULL"), frSetNull);
  EXPECT_EQ(TMetaForeign::RuleOfText("NO ACTION"), frNoAction);
  EXPECT_EQ(TMetaForeign::RuleOfText("SET DEFAULT"), frSetDefault);
  EXPECT_EQ(TMetaForeign::RuleOfText("cascade"), frSetDefault);
}

// Unlike a key, an index spells the word DESCENDING in full and puts it before INDEX. An inactive
// index needs two statements, since CREATE INDEX cannot express the state; they are joined by CR
// LF in one returned text.
TEST_F(ConstraintTextTest, IndexWritesUniqueDescendingAndInactive) {
  TMetaIndex& index = *table_->AddChild<TMetaIndex>(OIDIndex);
  index.Name = "RDB$IX";  // an index always keeps its own name
  index.KeyFieldIndexes = {1};
  EXPECT_EQ(index.GetDdlText(false), "CREATE INDEX RDB$IX ON T (A);");
  index.Unique = true;
  index.Ascending = false;
  index.KeyFieldIndexes = {2, 0};
  EXPECT_EQ(index.GetDdlText(false), "CREATE UNIQUE DESCENDING INDEX RDB$IX ON T (B, ID);");
  index.Unique = false;
  index.Active = false;
  EXPECT_EQ(index.GetDdlText(true),
            "CREATE DESCENDING INDEX RDB$IX ON T (B, ID);\r\nALTER INDEX RDB$IX INACTIVE;");
}

// The stored source already includes the word CHECK, so the node adds only the part in front of
// it. The source is not matched against the columns: QTY is no column of this table. Renaming the
// table after adding the check works because the name is read when the text is built.
TEST_F(ConstraintTextTest, CheckNamesOnlyAUserConstraint) {
  TMetaCheck& check = *table_->AddChild<TMetaCheck>(OIDCheck);
  table_->Name = "ITEMS";
  check.Name = "INTEG_12";
  check.Source = "CHECK (QTY > 0)";
  EXPECT_EQ(check.GetDdlText(false), "ALTER TABLE ITEMS ADD CHECK (QTY > 0);");
  check.Name = "QTY_POSITIVE";
  EXPECT_EQ(check.GetDdlText(false),
            "ALTER TABLE ITEMS ADD CONSTRAINT QTY_POSITIVE CHECK (QTY > 0);");
}

// The dependants follow the table as key, index, check, the order in which they are also added
// here. A line break stands before each of them and none after the last, so the text can be joined
// to others without an empty line.
TEST_F(ConstraintTextTest, TableWritesItsDependantsOnLinesOfTheirOwn) {
  table_->Fields(0)->NotNull = true;
  Primary("INTEG_1", {0}, "RDB$PRIMARY1");
  TMetaIndex& index = *table_->AddChild<TMetaIndex>(OIDIndex);
  index.Name = "IX_A";
  index.KeyFieldIndexes = {1};
  TMetaCheck& check = *table_->AddChild<TMetaCheck>(OIDCheck);
  check.Name = "INTEG_2";
  check.Source = "CHECK (A > 0)";
  EXPECT_EQ(table_->GetDdlText(false),
            "CREATE TABLE T (\r\n   ID INTEGER NOT NULL,\r\n   A INTEGER,\r\n   B INTEGER\r\n);"
            "\r\nALTER TABLE T ADD PRIMARY KEY (ID);"
            "\r\nCREATE INDEX IX_A ON T (A);"
            "\r\nALTER TABLE T ADD CHECK (A > 0);");
}

// --- Rows of a real database folded into nodes

const char* const kKeysScript = R"(
CREATE TABLE PARENT (
  A INTEGER NOT NULL, B VARCHAR(10) NOT NULL, C INTEGER NOT NULL, D INTEGER NOT NULL,
  CONSTRAINT PK_PARENT PRIMARY KEY (B, A) USING DESC INDEX PK_PARENT_IDX,
  CONSTRAINT UQ_CD UNIQUE (D, C),
  CONSTRAINT UQ_CA UNIQUE (C, A)
);
CREATE TABLE "child" (
  ID INTEGER NOT NULL PRIMARY KEY, "b" VARCHAR(10), "a" INTEGER,
  FOREIGN KEY ("b", "a") REFERENCES PARENT (B, A) ON DELETE CASCADE
);
CREATE UNIQUE DESCENDING INDEX IX_CHILD ON "child" ("a", ID, "b");
CREATE INDEX IX_OFF ON "child" (ID);
ALTER INDEX IX_OFF INACTIVE;
ALTER TABLE "child" ADD CONSTRAINT "check b" CHECK ("b" <> '');
CREATE INDEX IX_UPPER ON PARENT COMPUTED BY (UPPER(B));
COMMIT;
)";

// The database is built and loaded once for the whole suite because that is slow compared with the
// checks. The tests share one tree and must only read it; a test that changed a node would affect
// those run after it.
class LoadedKeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TTempDir;
    const std::string path = dir_->File("keys.fdb");
    // The creating connection is closed before isql opens the file, so that the script does not
    // compete with an attachment still held by this process. The script commits at its end, which
    // makes the tables visible to the load that follows.
    CreateTestDatabase(path)->Disconnect();
    RunIsql(path, kKeysScript);
    // This connection is local and ends with the set-up, while the tree lives on. The tests can
    // therefore use just what the load has put into the nodes.
    auto database = MakeDatabase(path);
    tree_ = new TMetaDatabase;
    TDrelTransaction transaction;
    transaction.SetDataBase(database.get());
    tree_->LoadFromDatabase(transaction);
    transaction.Commit();
  }
  static void TearDownTestSuite() {
    delete tree_;
    delete dir_;
  }

  // The name has to be in SQL form, as the tree stores it: PARENT as it is, but the lower-case
  // table as "child" with its quotes. It must exist, since the index found is used without a
  // check.
  static const TMetaTable& Table(const char* name) {
    return *tree_->Tables(tree_->FindTableIndex(name));
  }
  // Works for keys and plain indices alike, as both are constraints with key fields. The names
  // come back in key order, which is what the callers compare.
  static std::vector<std::string> Columns(const TMetaConstraint& key) {
    std::vector<std::string> names;
    for (int i = 0; i < key.KeyFieldCount(); ++i) names.push_back(key.KeyFields(i)->Name);
    return names;
  }

  static TTempDir* dir_;
  static TMetaDatabase* tree_;
};

TTempDir* LoadedKeysTest::dir_ = nullptr;
TMetaDatabase* LoadedKeysTest::tree_ = nullptr;

// The key is declared as (B, A) although the table lists A first, so a loader that followed column
// positions would give (A, B) and fail here.
TEST_F(LoadedKeysTest, PrimaryKeyTakesEveryRowInSegmentOrder) {
  const TMetaTable& parent = Table("PARENT");
  ASSERT_EQ(parent.PrimaryCount(), 1);
  const TMetaPrimary& key = *parent.Primary(0);
  EXPECT_EQ(Columns(key), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(key.IndexName, "PK_PARENT_IDX");
  EXPECT_FALSE(key.Ascending);
  EXPECT_EQ(key.GetDdlText(false),
            "ALTER TABLE PARENT ADD CONSTRAINT PK_PARENT PRIMARY KEY (B, A) "
            "USING DESC INDEX PK_PARENT_IDX;");
}

// The two constraints share column C and their rows follow each other, so the loader has to start
// a new node when the name changes. They come back by name, UQ_CA before UQ_CD, although the
// script declares UQ_CD first.
TEST_F(LoadedKeysTest, TwoMultiColumnUniqueConstraintsStayApart) {
  const TMetaTable& parent = Table("PARENT");
  ASSERT_EQ(parent.UniqueCount(), 2);
  EXPECT_EQ(parent.Uniques(0)->Name, "UQ_CA");
  EXPECT_EQ(Columns(*parent.Uniques(0)), (std::vector<std::string>{"C", "A"}));
  EXPECT_EQ(parent.Uniques(1)->Name, "UQ_CD");
  EXPECT_EQ(Columns(*parent.Uniques(1)), (std::vector<std::string>{"D", "C"}));
}

// The referenced table is compared by address: the key leads to the PARENT node of the same tree,
// not to a copy. The script gives no ON UPDATE rule, which loads as restrict and is left out of
// the statement again.
TEST_F(LoadedKeysTest, ForeignKeyPairsItsColumnsWithTheReferencedOnes) {
  const TMetaTable& child = Table("\"child\"");
  ASSERT_EQ(child.ForeignCount(), 1);
  const TMetaForeign& key = *child.Foreign(0);
  EXPECT_EQ(key.RefTable(), &Table("PARENT"));
  EXPECT_EQ(Columns(key), (std::vector<std::string>{"\"b\"", "\"a\""}));
  ASSERT_EQ(key.RefFieldCount(), 2);
  EXPECT_EQ(key.RefFields(0)->Name, "B");
  EXPECT_EQ(key.RefFields(1)->Name, "A");
  EXPECT_EQ(key.OnDelete, frCascade);
  EXPECT_EQ(key.OnUpdate, frRestrict);
  EXPECT_EQ(key.GetDdlText(false),
            "ALTER TABLE \"child\" ADD FOREIGN KEY (\"b\", \"a\") REFERENCES PARENT (B, A) "
            "ON DELETE CASCADE;");
}

// The segments (a, ID, b) follow neither the table's column order nor the alphabet as a whole, so
// the result can only come from the segment positions.
TEST_F(LoadedKeysTest, IndicesFoldTheirSegmentsAndKeepTheirFlags) {
  const TMetaTable& child = Table("\"child\"");
  ASSERT_EQ(child.IndexCount(), 2);  // the indices behind keys are not among them
  const TMetaIndex& several = *child.Indices(0);
  EXPECT_EQ(several.Name, "IX_CHILD");
  EXPECT_EQ(Columns(several), (std::vector<std::string>{"\"a\"", "ID", "\"b\""}));
  EXPECT_TRUE(several.Unique);
  EXPECT_FALSE(several.Ascending);
  EXPECT_TRUE(several.Active);
  const TMetaIndex& off = *child.Indices(1);
  EXPECT_EQ(off.Name, "IX_OFF");
  EXPECT_FALSE(off.Active);
  EXPECT_EQ(off.GetDdlText(false),
            "CREATE INDEX IX_OFF ON \"child\" (ID);\r\nALTER INDEX IX_OFF INACTIVE;");
}

// An index on UPPER(B) has no column segments, yet it still becomes a node, with zero key fields.
// Code that walks key fields must cope with that. The table count shows that the load went on and
// found both tables.
TEST_F(LoadedKeysTest, IndexOverAnExpressionDoesNotStopTheLoad) {
  const TMetaTable& parent = Table("PARENT");
  ASSERT_EQ(parent.IndexCount(), 1);
  EXPECT_EQ(parent.Indices(0)->Name, "IX_UPPER");
  EXPECT_EQ(parent.Indices(0)->KeyFieldCount(), 0);
  EXPECT_EQ(tree_->TableCount(), 2);
}

// The name is quoted because of its lower-case letters and blank, while the condition is repeated
// character by character, including its own quotes and the empty literal.
TEST_F(LoadedKeysTest, CheckKeepsItsSourceAsStored) {
  const TMetaTable& child = Table("\"child\"");
  ASSERT_EQ(child.CheckCount(), 1);
  EXPECT_EQ(child.Checks(0)->GetDdlText(false),
            "ALTER TABLE \"child\" ADD CONSTRAINT \"check b\" CHECK (\"b\" <> '');");
}

}  // namespace
