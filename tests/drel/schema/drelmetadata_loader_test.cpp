/*
 * Checks that a schema tree read from a Firebird database mirrors what is on the server: names in
 * SQL form, parts attached to the right owner, options honoured, tables ordered by dependency. A
 * typical test writes a script, has isql build a database from it in a temporary directory, loads
 * that into a TMetaDatabase and compares counts, names or generated DDL with literal expectations.
 * Make must run before Load, since both work on the fixture's one path, and the employee test
 * fills that path by its own helper. The returned tree is examined after its connection is gone. A
 * few tests need no server and build the tree in memory to pin down sorting, lookup and quoting.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drel_transaction.h"
#include "drelerror.h"
#include "drelmetadata.h"
#include "isql.h"
#include "testdb.h"

namespace {

// A database built by isql from a script, loaded into a schema tree.
class Loader : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each gets its own directory and no database
  // carries over from one test to the next.
  void SetUp() override { path = dir.File("loader.fdb"); }

  // Creates the database and runs script on it through isql.
  void Make(const std::string& script, TCharacterSet charset = csNONE) {
    // The returned handle is dropped at once, so this process no longer holds it when isql opens
    // the same file on the next line.
    CreateTestDatabase(path, 8192, charset).reset();
    // An empty script skips isql and leaves the database just as created, which the tests for
    // empty contents and for the character set rely on.
    if (!script.empty()) RunIsql(path, script);
  }

  // Loads the database into a new tree, with the options `configure` sets,
  // in a transaction that is rolled back afterwards.
  std::unique_ptr<TMetaDatabase> Load(
      const std::function<void(TMetaDatabase&)>& configure = nullptr) {
    auto schema = std::make_unique<TMetaDatabase>();
    // Options and callbacks have to be in place before the load starts, because they decide what
    // is read and who is told about it. Setting them on the returned tree would be too late.
    if (configure) configure(*schema);
    auto database = MakeDatabase(path);
    // Declared after database so that it is destroyed first: it was handed a raw pointer to that
    // object and must not outlive it.
    TDrelTransaction transaction;
    transaction.SetDataBase(database.get());
    try {
      schema->LoadFromDatabase(transaction);
    } catch (...) {
      // The load's exception is passed on unchanged after the rollback, so a test sees the
      // loader's own error and message.
      transaction.Rollback();
      throw;
    }
    transaction.Rollback();
    // Both database and transaction end here while the tree lives on, so whatever a test asks of
    // it later, including the sort, has to work from what was loaded.
    return schema;
  }

  // Must live as long as the test, because path points into it and several tests open the database
  // a second time after loading.
  TTempDir dir;
  std::string path;
};

// Lists the tables in the order the tree holds them, which makes position checks such as Tables(0)
// and comparisons with the sorted order possible.
std::vector<std::string> TableNames(const TMetaDatabase& schema) {
  std::vector<std::string> names;
  for (int i = 0; i < schema.TableCount(); ++i) names.push_back(schema.Tables(i)->Name);
  return names;
}

// Takes a non-const tree, unlike its neighbours, because the sorted list is worked out on request.
// A cycle of foreign keys therefore surfaces here as an exception and not during the load.
std::vector<std::string> SortedNames(TMetaDatabase& schema) {
  std::vector<std::string> names;
  for (int i = 0; i < schema.SortedTableCount(); ++i) names.push_back(schema.SortedTables(i)->Name);
  return names;
}

std::vector<std::string> DomainNames(const TMetaDatabase& schema) {
  std::vector<std::string> names;
  for (int i = 0; i < schema.DomainCount(); ++i) names.push_back(schema.Domains(i)->Name);
  return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  for (const auto& n : names) {
    if (n == name) return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Loading

TEST_F(Loader, AnEmptyDatabaseLoadsEightEmptyLists) {
  Make("");
  auto schema = Load();
  EXPECT_EQ(schema->Name, path);
  EXPECT_EQ(schema->DefaultCharset, csNONE);
  // Walks the lists by index, without naming their kinds, so a list added later is checked for
  // emptiness too. The count check that follows then fails and draws attention to it.
  for (int list = 0; list < schema->ChildListCount(); ++list) {
    EXPECT_EQ(schema->GetChildCount(list), 0) << "list " << list;
  }
  EXPECT_EQ(schema->ChildListCount(), 8);
  EXPECT_EQ(schema->SortedTableCount(), 0);
}

TEST_F(Loader, EachKindReadIsReportedWithItsCountAndTheGrantingUserIsTheReader) {
  Make(
      "CREATE DOMAIN D INTEGER;\n"
      "CREATE TABLE A (ID INTEGER NOT NULL PRIMARY KEY);\n"
      "CREATE TABLE B (ID INTEGER NOT NULL PRIMARY KEY, A_ID INTEGER REFERENCES A);\n"
      "CREATE GENERATOR G;\n");
  std::vector<std::string> steps;
  auto schema = Load([&](TMetaDatabase& tree) {
    // The callback holds a reference to steps and stays in the returned tree. As steps is declared
    // before schema, it is destroyed after it and the reference remains valid.
    tree.OnLoadStep = [&](const std::string& step) { steps.push_back(step); };
  });
  const std::vector<std::string> expected = {
      "domains: 1", "generators: 1", "tables: 2",     "foreign keys: 1",
      "views: 0",   "procedures: 0", "exceptions: 0", "external functions: 0",
      "roles: 0"};
  // Guards the next line: with fewer than nine steps, begin() + expected.size() would run past the
  // end of the vector, which is undefined behaviour.
  ASSERT_GE(steps.size(), expected.size());
  // Compares just the first nine steps, in order, because more steps follow them; the last one is
  // checked separately.
  EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + expected.size()), expected);
  // rfind with position 0 can match only at the start, so a result of 0 means the step begins with
  // this text. The number behind it is left open, as it depends on how the loader divides its
  // queries.
  EXPECT_EQ(steps.back().rfind("further statements: ", 0), 0u) << steps.back();
  // getenv returns null when the variable is unset, and a std::string must not be compared with
  // null, hence the explicit fallback to SYSDBA.
  EXPECT_EQ(schema->GrantingUser, std::getenv("ISC_USER") ? std::getenv("ISC_USER") : "SYSDBA");
  EXPECT_EQ(schema->SqlDialect, 3);
}

TEST_F(Loader, DefaultCharsetComesFromTheDatabaseWhenAskedFor) {
  Make("", csWIN1252);
  EXPECT_EQ(Load()->DefaultCharset, csWIN1252);
  auto without = Load([](TMetaDatabase& schema) {
    // Clears one bit and leaves the other kinds switched on. The database is still WIN1252, so
    // csNONE in the tree can also mean that the character set was not asked for.
    schema.ObjectKinds = static_cast<TOIDDatabases>(kAllOIDDatabases & ~OIDBit(OIDDBCharset));
  });
  EXPECT_EQ(without->DefaultCharset, csNONE);
}

TEST_F(Loader, FailuresReachTheCallerAndLeaveTheTreeUsable) {
  // No database file: the first statement's connect fails.
  TMetaDatabase schema;
  auto database = MakeDatabase(dir.File("missing.fdb"));
  TDrelTransaction transaction;
  transaction.SetDataBase(database.get());
  EXPECT_THROW(schema.LoadFromDatabase(transaction), EDrelError);
  // The failed load must not leave half-read tables behind; the same tree is then used for another
  // attempt below.
  EXPECT_EQ(schema.TableCount(), 0);

  // This transaction is given no database, so the load must stop with its own message before it
  // can reach a server.
  TDrelTransaction alone;
  EXPECT_EQ(MessageOf([&] { schema.LoadFromDatabase(alone); }),
            "La base de données n'est pas définie.");
}

// ---------------------------------------------------------------------------
// Foreign keys and the dependency order

namespace {

// Name order: ALONE, CHILD, "Mid", "ORDER", ROOT, SELFREF.
const char* const kChainSchema = R"(
CREATE TABLE ROOT (ID INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE ALONE (ID INTEGER);
CREATE TABLE "Mid" ("key col" INTEGER NOT NULL PRIMARY KEY, ROOT_ID INTEGER REFERENCES ROOT (ID));
CREATE TABLE CHILD (ID INTEGER NOT NULL PRIMARY KEY,
  MID_KEY INTEGER REFERENCES "Mid" ("key col"));
CREATE TABLE SELFREF (ID INTEGER NOT NULL PRIMARY KEY, PARENT INTEGER REFERENCES SELFREF (ID),
  ROOT_ID INTEGER REFERENCES ROOT (ID));
CREATE TABLE "ORDER" (ID INTEGER NOT NULL PRIMARY KEY, CHILD_ID INTEGER REFERENCES CHILD (ID));
COMMIT;
)";

}  // namespace

// The expected order can be followed as passes in name order. ALONE and ROOT have no keys and come
// first. The next pass skips CHILD, places "Mid" because ROOT is there, skips "ORDER" and places
// SELFREF. The pass after that places CHILD, and then "ORDER", whose target has just been placed.
TEST_F(Loader, TablesSortWithoutKeysFirstThenAsSoonAsTheirTargetsArePlaced) {
  Make(kChainSchema);
  auto schema = Load();
  // The order follows the bare names, not their SQL form: a leading quote character sorts before
  // letters and would otherwise put "Mid" and "ORDER" ahead of ALONE.
  EXPECT_EQ(TableNames(*schema), (std::vector<std::string>{"ALONE", "CHILD", "\"Mid\"", "\"ORDER\"",
                                                           "ROOT", "SELFREF"}));
  // Names that need quotes are found by the foreign-key pass.
  const TMetaTable* child = schema->Tables(schema->FindTableIndex("CHILD"));
  ASSERT_EQ(child->ForeignCount(), 1);
  EXPECT_EQ(child->Foreign(0)->RefTable()->Name, "\"Mid\"");
  EXPECT_EQ(child->Foreign(0)->RefFields(0)->Name, "\"key col\"");
  const TMetaTable* self = schema->Tables(schema->FindTableIndex("SELFREF"));
  // Both keys are kept, the one to ROOT and the one to SELFREF itself; the self-reference is
  // ignored for sorting but must not vanish from the tree.
  EXPECT_EQ(self->ForeignCount(), 2);

  // A self-reference never holds a table back; "ORDER" waits for CHILD,
  // which waits for "Mid".
  EXPECT_EQ(SortedNames(*schema), (std::vector<std::string>{"ALONE", "ROOT", "\"Mid\"", "SELFREF",
                                                            "CHILD", "\"ORDER\""}));
  // Six tables have the indices 0 to 5, so 6 is the first invalid one. It has to raise an error
  // naming the index and not read past the list.
  EXPECT_EQ(MessageOf([&] { schema->SortedTables(6); }), "Indice de liste hors limites (6)");
}

TEST_F(Loader, WithoutForeignKeysTablesKeepTheirNameOrder) {
  Make(kChainSchema);
  auto schema = Load([](TMetaDatabase& s) {
    s.TableKinds = static_cast<TOIDTables>(kAllOIDTables & ~OIDBit(OIDForeign));
  });
  EXPECT_EQ(schema->Tables(schema->FindTableIndex("CHILD"))->ForeignCount(), 0);
  // With no keys loaded nothing holds a table back, so CHILD stays ahead of ROOT although the
  // server has a chain of keys between them.
  EXPECT_EQ(SortedNames(*schema), TableNames(*schema));
}

TEST_F(Loader, ACycleOfForeignKeysFailsTheSortNotTheLoad) {
  // P and Q refer to each other, so the key from P can be added only once Q exists. R has no keys
  // and could be placed, yet the sort must fail as a whole and not return a partial list.
  Make(R"(
CREATE TABLE P (ID INTEGER NOT NULL PRIMARY KEY, Q_ID INTEGER);
CREATE TABLE Q (ID INTEGER NOT NULL PRIMARY KEY, P_ID INTEGER REFERENCES P (ID));
ALTER TABLE P ADD FOREIGN KEY (Q_ID) REFERENCES Q (ID);
CREATE TABLE R (ID INTEGER);
COMMIT;
)");
  // Declared outside the macro, because ASSERT_NO_THROW wraps its statement in a block of its own
  // and a variable declared there would be gone afterwards.
  std::unique_ptr<TMetaDatabase> schema;
  ASSERT_NO_THROW(schema = Load());
  EXPECT_EQ(schema->TableCount(), 3);
  const std::string cycle = "Cycle detected, I can't do anything for bad databases designers :-)";
  // Asking three times shows that a failed sort is not remembered as a finished one: each call has
  // to raise again and not hand out an incomplete list.
  EXPECT_EQ(MessageOf([&] { schema->SortedTableCount(); }), cycle);
  EXPECT_EQ(MessageOf([&] { schema->SortedTables(0); }), cycle);
  EXPECT_THROW(schema->SortedTableCount(), EDrelError);
}

TEST(SortedTables, FollowTheTablesBuiltInMemory) {
  // A, C -> B, B -> A sort as A, B, C; the list is rebuilt when a table is added.
  TMetaDatabase schema;
  // The tree keeps ownership of the node and the caller gets a plain pointer. The pointer to C is
  // used after B has been added, so nodes must not move when the list grows.
  auto add = [&](const std::string& name) {
    auto* table = schema.AddChild<TMetaTable>(OIDTable);
    table->Name = name;
    return table;
  };
  // A key stores the position of its target in the table list, so the target must have been added
  // first. The list here is A, C, B, which gives the key from C index 2 and the key from B index
  // 0.
  auto reference = [&](TMetaTable* from, const std::string& to) {
    from->AddChild<TMetaForeign>(OIDForeign)->RefTableIndex = schema.FindTableIndex(to);
  };
  add("A");
  TMetaTable* c = add("C");
  TMetaTable* b = add("B");
  reference(c, "B");
  reference(b, "A");
  // C is reached before B but waits for it: A has no key, B follows once A is placed, and C comes
  // in the next pass.
  EXPECT_EQ(SortedNames(schema), (std::vector<std::string>{"A", "B", "C"}));
  add("D");
  // D was added last but has no key, so it joins A in the first group and moves ahead of B. A
  // sorted list kept from the previous call would still have three entries.
  EXPECT_EQ(SortedNames(schema), (std::vector<std::string>{"A", "D", "B", "C"}));
}

TEST(FindIndex, MatchesTheSqlNameExactlyOrRaises) {
  TMetaDatabase schema;
  for (const std::string raw : {"T", "t", "DATE"}) {
    // Names are stored in SQL form: T stays bare, t needs quotes for its lower case and DATE
    // because it is a reserved word. The lookups below must pass exactly these forms.
    schema.AddChild<TMetaTable>(OIDTable)->Name = schema.QuoteName(raw);
    schema.AddChild<TMetaDomain>(OIDDomain)->Name = schema.QuoteName(raw);
  }
  EXPECT_EQ(schema.FindTableIndex("T"), 0);
  EXPECT_EQ(schema.FindTableIndex("\"t\""), 1);
  EXPECT_EQ(schema.FindTableIndex("\"DATE\""), 2);
  EXPECT_EQ(schema.FindDomainIndex("\"t\""), 1);
  // The lookup does not add quotes for the caller, so the bare word fails although "DATE" is in
  // the list. The message does quote where needed, which is why DATE and t appear in quotes and X
  // does not.
  EXPECT_EQ(MessageOf([&] { schema.FindTableIndex("DATE"); }), "Table \"DATE\" not found.");
  EXPECT_EQ(MessageOf([&] { schema.FindTableIndex("t"); }), "Table \"t\" not found.");
  EXPECT_EQ(MessageOf([&] { schema.FindDomainIndex("X"); }), "Domain X not found.");
}

TEST_F(Loader, NamesThatNeedQuotesLoadInSqlFormAndFindTheirDependants) {
  // Inside a quoted name a double quote is written twice, so "a""b" is the column a"b. The set
  // mixes lower case, a blank, a leading digit, a reserved word and embedded quotes, and each must
  // survive in keys and grants as well as in table names.
  Make(R"(
CREATE TABLE "order" ("Id" INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE "My Table" ("1st" INTEGER REFERENCES "order" ("Id"), x INTEGER);
CREATE TABLE "x" ("a""b" INTEGER NOT NULL PRIMARY KEY);
CREATE TABLE "Say ""Hi""" (K INTEGER REFERENCES "x" ("a""b"));
GRANT SELECT ON "Say ""Hi""" TO U1;
GRANT UPDATE ("a""b") ON "x" TO U2;
COMMIT;
)");
  auto schema = Load();
  // Upper-case letters sort before lower-case ones, so My Table and Say "Hi" precede order and x.
  // The fixed positions 0, 1 and 3 used below depend on this.
  EXPECT_EQ(TableNames(*schema),
            (std::vector<std::string>{"\"My Table\"", "\"Say \"\"Hi\"\"\"", "\"order\"", "\"x\""}));
  const TMetaTable* mine = schema->Tables(0);
  ASSERT_EQ(mine->ForeignCount(), 1);
  EXPECT_EQ(mine->Foreign(0)->RefTable()->Name, "\"order\"");
  EXPECT_EQ(mine->Foreign(0)->RefFields(0)->Name, "\"Id\"");
  const TMetaTable* hi = schema->Tables(1);
  ASSERT_EQ(hi->ForeignCount(), 1);
  EXPECT_EQ(hi->Foreign(0)->RefFields(0)->Name, "\"a\"\"b\"");
  ASSERT_EQ(hi->GrantCount(), 1);
  EXPECT_EQ(hi->Grants(0)->GetDdlText(false), "GRANT SELECT ON \"Say \"\"Hi\"\"\" TO U1;");
  const TMetaTable* x = schema->Tables(3);
  ASSERT_EQ(x->FieldGrantCount(), 1);
  // Grants on single columns are kept in a list apart from grants on the whole table, so they are
  // counted and read through their own methods.
  EXPECT_EQ(x->FieldGrants(0)->GetDdlText(false), "GRANT UPDATE(\"a\"\"b\") ON \"x\" TO U2;");
  EXPECT_EQ(SortedNames(*schema),
            (std::vector<std::string>{"\"order\"", "\"x\"", "\"My Table\"", "\"Say \"\"Hi\"\"\""}));

  // The SQL form names the same table on the server.
  auto database = MakeDatabase(path);
  TDrelTransaction transaction;
  transaction.SetDataBase(database.get());
  // The tables hold no rows, so DELETE does nothing but make the server resolve the name. A
  // wrongly quoted name would raise an error, and the trace text shows which one it was.
  for (int i = 0; i < schema->TableCount(); ++i) {
    EXPECT_NO_THROW(transaction.ExecuteImmediate("DELETE FROM " + schema->Tables(i)->Name))
        << schema->Tables(i)->Name;
  }
  transaction.Rollback();
}

// The parts of every table are read together, one query per kind, and
// handed out by table name: names that are prefixes of others (with a blank
// or a digit after), a non-ASCII name, and tables with nothing of a kind
// between two that have some each get exactly their own.
TEST_F(Loader, EachTableGetsExactlyItsOwnPartsOfEveryKind) {
  Make(R"(
CREATE ROLE R;
CREATE TABLE T_10 (ID INTEGER NOT NULL PRIMARY KEY, T1_ID INTEGER);
CREATE TABLE T_1 (ID INTEGER NOT NULL, C VARCHAR(10) CHARACTER SET WIN1252, U INTEGER,
  CONSTRAINT PK_T_1 PRIMARY KEY (ID), CONSTRAINT UQ_T_1 UNIQUE (U, C),
  CONSTRAINT CK_Z CHECK (ID > 0), CONSTRAINT CK_A CHECK (ID < 1000));
CREATE TABLE "T_1 A" ("K ey" INTEGER NOT NULL PRIMARY KEY, T10_ID INTEGER REFERENCES T_10,
  T1_ID INTEGER REFERENCES T_1 (ID) ON DELETE CASCADE, CONSTRAINT CK_B CHECK (T10_ID <> 5));
CREATE TABLE "TÄBELLE" ("Ä" VARCHAR(5) CHARACTER SET UTF8 NOT NULL UNIQUE, N INTEGER);
CREATE TABLE T_EMPTY (X INTEGER);
ALTER TABLE T_10 ADD CONSTRAINT FK_T_10 FOREIGN KEY (T1_ID) REFERENCES T_1 (ID);
CREATE INDEX IX_T_1 ON T_1 (C, U);
CREATE DESCENDING INDEX IX_T_1_A ON "T_1 A" (T10_ID);
CREATE INDEX "IX_ÄN" ON "TÄBELLE" (N);
SET TERM ^;
CREATE TRIGGER TR_T_1 FOR T_1 BEFORE INSERT AS BEGIN NEW.U = 1; END^
CREATE TRIGGER "TR_ÄB" FOR "TÄBELLE" AFTER UPDATE POSITION 3 AS BEGIN END^
SET TERM ;^
GRANT SELECT, INSERT ON T_1 TO USER_A;
GRANT UPDATE (U) ON T_1 TO R;
GRANT SELECT ON "TÄBELLE" TO R;
GRANT REFERENCES (ID) ON T_10 TO USER_B WITH GRANT OPTION;
COMMIT;
)",
       csUTF8);
  auto schema = Load();
  // Must hold before the loop, which pairs tables and texts by position. After the shared "T_1",
  // the end of the name comes first, then a blank, then a digit; "TÄBELLE" is last because the
  // first UTF-8 byte of Ä is greater than the underscore.
  ASSERT_EQ(TableNames(*schema),
            (std::vector<std::string>{"T_1", "\"T_1 A\"", "T_10", "T_EMPTY", "\"TÄBELLE\""}));
  // One complete text per table, in the order just checked. Named keys carry their constraint name
  // and index, unnamed ones carry neither, and an index that merely backs a constraint does not
  // appear again as CREATE INDEX.
  const std::vector<std::string> expected = {
      "CREATE TABLE T_1 (\r\n   ID INTEGER NOT NULL,\r\n   C VARCHAR(10) CHARACTER SET WIN1252,"
      "\r\n   U INTEGER\r\n);\r\n"
      "ALTER TABLE T_1 ADD CONSTRAINT PK_T_1 PRIMARY KEY (ID) USING INDEX PK_T_1;\r\n"
      "ALTER TABLE T_1 ADD CONSTRAINT UQ_T_1 UNIQUE (U, C) USING INDEX UQ_T_1;\r\n"
      "CREATE INDEX IX_T_1 ON T_1 (C, U);\r\n"
      // In the order of their records, as before.
      "ALTER TABLE T_1 ADD CONSTRAINT CK_Z CHECK (ID > 0);\r\n"
      "ALTER TABLE T_1 ADD CONSTRAINT CK_A CHECK (ID < 1000);\r\n"
      "CREATE TRIGGER TR_T_1 FOR T_1\r\nBEFORE INSERT POSITION 0\r\nAS BEGIN NEW.U = 1; END;\r\n"
      "GRANT SELECT,INSERT ON T_1 TO USER_A;\r\n"
      "GRANT UPDATE(U) ON T_1 TO R;",
      "CREATE TABLE \"T_1 A\" (\r\n   \"K ey\" INTEGER NOT NULL,\r\n   T10_ID INTEGER,\r\n"
      "   T1_ID INTEGER\r\n);\r\n"
      "ALTER TABLE \"T_1 A\" ADD PRIMARY KEY (\"K ey\");\r\n"
      "CREATE DESCENDING INDEX IX_T_1_A ON \"T_1 A\" (T10_ID);\r\n"
      "ALTER TABLE \"T_1 A\" ADD FOREIGN KEY (T10_ID) REFERENCES T_10 (ID);\r\n"
      "ALTER TABLE \"T_1 A\" ADD FOREIGN KEY (T1_ID) REFERENCES T_1 (ID) ON DELETE CASCADE;\r\n"
      "ALTER TABLE \"T_1 A\" ADD CONSTRAINT CK_B CHECK (T10_ID <> 5);",
      "CREATE TABLE T_10 (\r\n   ID INTEGER NOT NULL,\r\n   T1_ID INTEGER\r\n);\r\n"
      "ALTER TABLE T_10 ADD PRIMARY KEY (ID);\r\n"
      "ALTER TABLE T_10 ADD CONSTRAINT FK_T_10 FOREIGN KEY (T1_ID) REFERENCES T_1 (ID) USING "
      "INDEX FK_T_10;\r\n"
      "GRANT REFERENCES(ID) ON T_10 TO USER_B WITH GRANT OPTION;",
      "CREATE TABLE T_EMPTY (\r\n   X INTEGER\r\n);",
      "CREATE TABLE \"TÄBELLE\" (\r\n   \"Ä\" VARCHAR(5) CHARACTER SET UTF8 NOT NULL,\r\n"
      "   N INTEGER\r\n);\r\n"
      "ALTER TABLE \"TÄBELLE\" ADD UNIQUE (\"Ä\");\r\n"
      "CREATE INDEX \"IX_ÄN\" ON \"TÄBELLE\" (N);\r\n"
      "CREATE TRIGGER \"TR_ÄB\" FOR \"TÄBELLE\"\r\nAFTER UPDATE POSITION 3\r\nAS BEGIN END;\r\n"
      "GRANT SELECT ON \"TÄBELLE\" TO R;"};
  for (int i = 0; i < schema->TableCount(); ++i) {
    SCOPED_TRACE(schema->Tables(i)->Name);
    // Comparing the whole text catches both sides of a mix-up: a part given to the wrong table is
    // missing from one text and surplus in another.
    EXPECT_EQ(schema->Tables(i)->GetDdlText(false), expected[static_cast<size_t>(i)]);
  }
}

// Views, procedures and roles get their parts the same way.
TEST_F(Loader, EachViewProcedureAndRoleGetsExactlyItsOwnParts) {
  Make(R"(
CREATE ROLE R_1;
CREATE ROLE R_10;
CREATE ROLE R_EMPTY;
CREATE TABLE T (A INTEGER, B VARCHAR(5));
CREATE VIEW V_1 (X, Y) AS SELECT A, B FROM T;
CREATE VIEW "V_1 A" (Z) AS SELECT B FROM T;
CREATE VIEW V_EMPTY (W) AS SELECT A FROM T;
SET TERM ^;
CREATE TRIGGER TR_V FOR "V_1 A" BEFORE INSERT AS BEGIN END^
CREATE PROCEDURE P_1 (I1 INTEGER, I2 VARCHAR(3)) AS BEGIN END^
CREATE PROCEDURE P_10 RETURNS (O1 SMALLINT) AS BEGIN SUSPEND; END^
CREATE PROCEDURE P_EMPTY AS BEGIN END^
SET TERM ;^
GRANT SELECT ON V_1 TO R_10;
GRANT UPDATE (Z) ON "V_1 A" TO USER_A;
GRANT EXECUTE ON PROCEDURE P_10 TO USER_B;
GRANT R_1 TO USER_C;
GRANT R_10 TO USER_D WITH ADMIN OPTION;
COMMIT;
)");
  auto schema = Load();
  // Takes a count and an accessor in place of a list, so the same helper serves the grants of
  // views, their columns and procedures, whatever their owner's type.
  auto texts = [](int count, auto&& node) {
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i) result.push_back(node(i)->GetDdlText(false));
    return result;
  };
  auto fieldNames = [](const TMetaView& view) {
    std::vector<std::string> names;
    for (int i = 0; i < view.FieldCount(); ++i) names.push_back(view.Fields(i)->Name);
    return names;
  };
  // An assertion that ends the test on failure, since the lines after it index the views directly.
  // The order is V_1, "V_1 A", V_EMPTY.
  ASSERT_EQ(schema->ViewCount(), 3);
  EXPECT_EQ(fieldNames(*schema->Views(0)), (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(fieldNames(*schema->Views(1)), (std::vector<std::string>{"Z"}));
  EXPECT_EQ(fieldNames(*schema->Views(2)), (std::vector<std::string>{"W"}));
  // The trigger belongs to the middle view. Its neighbours, one of them named with a prefix of its
  // name, must stay without one.
  EXPECT_EQ(schema->Views(0)->TriggerCount(), 0);
  EXPECT_EQ(schema->Views(1)->TriggerCount(), 1);
  EXPECT_EQ(schema->Views(2)->TriggerCount(), 0);
  EXPECT_EQ(
      texts(schema->Views(0)->GrantCount(), [&](int i) { return schema->Views(0)->Grants(i); }),
      std::vector<std::string>{"GRANT SELECT ON V_1 TO R_10;"});
  EXPECT_EQ(schema->Views(0)->FieldGrantCount(), 0);
  EXPECT_EQ(schema->Views(1)->GrantCount(), 0);
  EXPECT_EQ(texts(schema->Views(1)->FieldGrantCount(),
                  [&](int i) { return schema->Views(1)->FieldGrants(i); }),
            std::vector<std::string>{"GRANT UPDATE(Z) ON \"V_1 A\" TO USER_A;"});

  ASSERT_EQ(schema->ProcedureCount(), 3);
  const TMetaProcedure& p1 = *schema->Procedures(0);
  const TMetaProcedure& p10 = *schema->Procedures(1);
  const TMetaProcedure& empty = *schema->Procedures(2);
  EXPECT_EQ(p1.InputFieldCount(), 2);
  EXPECT_EQ(p1.OutputFieldCount(), 0);
  EXPECT_EQ(p1.GrantCount(), 0);
  EXPECT_EQ(p10.InputFieldCount(), 0);
  ASSERT_EQ(p10.OutputFieldCount(), 1);
  EXPECT_EQ(p10.OutputFields(0)->Name, "O1");
  EXPECT_EQ(texts(p10.GrantCount(), [&](int i) { return p10.Grants(i); }),
            std::vector<std::string>{"GRANT EXECUTE ON PROCEDURE P_10 TO USER_B;"});
  // Counts cannot be negative, so a sum of zero proves that the procedure received nothing from
  // P_1 or P_10 before it.
  EXPECT_EQ(empty.InputFieldCount() + empty.OutputFieldCount() + empty.GrantCount(), 0);

  ASSERT_EQ(schema->RoleCount(), 3);
  std::vector<std::string> roleGrants;
  for (int r = 0; r < schema->RoleCount(); ++r) {
    const TMetaRole& role = *schema->Roles(r);
    // Starting each entry with the role's name lets a role without grants show up as "R_EMPTY:"
    // and ties every grant text to the role that holds it.
    roleGrants.push_back(role.Name + ":");
    for (int g = 0; g < role.GrantCount(); ++g)
      roleGrants.back() += role.Grants(g)->GetDdlText(false);
  }
  EXPECT_EQ(roleGrants, (std::vector<std::string>{
                            "R_1:GRANT \"R_1\" TO USER_C;",
                            "R_10:GRANT \"R_10\" TO USER_D WITH ADMIN OPTION;", "R_EMPTY:"}));
}

// The identity generators' values are read together after the columns, a
// hundred at a time: each column of a batch and of the one after gets its
// own start and current value.
TEST_F(Loader, IdentityColumnsOfManyTablesEachGetTheirOwnStartAndValue) {
  std::string script;
  // 103 tables make one full batch of a hundred and a second one of three. The number is padded to
  // three digits so that name order equals numeric order and table i of the tree is the one
  // created in step i.
  for (int i = 0; i < 103; ++i) {
    script += fmt::format(
        "CREATE TABLE T_{0:03} (ID INTEGER GENERATED BY DEFAULT AS IDENTITY (START WITH {1}), "
        "N INTEGER);\nINSERT INTO T_{0:03} (N) VALUES (1);\n",
        i, i * 10);
    // Tables with an even number get a second row, so neighbouring generators advance by different
    // amounts and a value taken from the wrong one is noticed.
    if (i % 2 == 0) script += fmt::format("INSERT INTO T_{:03} (N) VALUES (2);\n", i);
  }
  Make(script + "COMMIT;\n");
  auto schema = Load();
  ASSERT_EQ(schema->TableCount(), 103);
  for (int i = 0; i < schema->TableCount(); ++i) {
    const TMetaTableField& id = *schema->Tables(i)->Fields(0);
    SCOPED_TRACE(schema->Tables(i)->Name);
    EXPECT_TRUE(id.Identity);
    EXPECT_EQ(id.IdentityStart, i * 10);
    // On Firebird 3 the first row gets the start value plus one, so the current value is the start
    // plus the number of rows: T_001 starts at 10 and stands at 11, T_002 starts at 20 and stands
    // at 22. T_101, in the second batch, goes from 1010 to 1011.
    EXPECT_EQ(id.IdentityValue, i * 10 + (i % 2 == 0 ? 2 : 1));
    EXPECT_FALSE(schema->Tables(i)->Fields(1)->Identity);
  }
}

// ---------------------------------------------------------------------------
// System objects

TEST_F(Loader, DefaultOptionsLeaveSystemTablesAndDomainsOutAndSysInfosLoadsThem) {
  Make(R"(
CREATE DOMAIN D_AMOUNT AS NUMERIC(10,2);
CREATE TABLE T (A D_AMOUNT, B VARCHAR(5));
COMMIT;
)");
  auto user = Load();
  EXPECT_EQ(TableNames(*user), std::vector<std::string>{"T"});
  // Column B has no named domain, so the server makes one for it. That one counts as a system
  // domain and must not appear here, leaving D_AMOUNT alone.
  EXPECT_EQ(DomainNames(*user), std::vector<std::string>{"D_AMOUNT"});

  auto all = Load([](TMetaDatabase& s) { s.SysInfos = true; });
  const auto tables = TableNames(*all);
  EXPECT_TRUE(Contains(tables, "T"));
  EXPECT_TRUE(Contains(tables, "RDB$RELATIONS"));
  EXPECT_TRUE(Contains(tables, "MON$ATTACHMENTS"));
  const auto domains = DomainNames(*all);
  EXPECT_TRUE(Contains(domains, "D_AMOUNT"));
  EXPECT_TRUE(Contains(domains, "RDB$RELATION_NAME"));
  EXPECT_TRUE(Contains(domains, "SEC$USER_NAME"));
  // B's implicit domain is one of the server's RDB$n names.
  EXPECT_GT(all->DomainCount(), 100);
}

// ---------------------------------------------------------------------------
// Firebird 3

TEST_F(Loader, Firebird3FunctionsPackagesAndSystemRoleDoNotConfuseTheLoad) {
  // The name PP is used twice, for a standalone procedure and for one inside the package, with
  // different parameters. Reading parameters by procedure name alone would mix STANDALONE_IN with
  // PACKAGED_IN and SECOND_IN. The grants likewise mix users with a function as grantee.
  Make(R"(
DECLARE EXTERNAL FUNCTION MYABS DOUBLE PRECISION RETURNS DOUBLE PRECISION BY VALUE
  ENTRY_POINT 'IB_UDF_abs' MODULE_NAME 'ib_udf';
CREATE TABLE T (A INTEGER);
SET TERM ^;
CREATE FUNCTION F1 RETURNS INTEGER AS BEGIN RETURN (SELECT COUNT(*) FROM T); END^
CREATE PROCEDURE PP (STANDALONE_IN INTEGER) RETURNS (X INTEGER) AS BEGIN X = 1; SUSPEND; END^
CREATE PACKAGE PK AS BEGIN
  PROCEDURE PP (PACKAGED_IN INTEGER, SECOND_IN INTEGER) RETURNS (Y INTEGER);
  FUNCTION PF RETURNS INTEGER;
END^
CREATE PACKAGE BODY PK AS BEGIN
  PROCEDURE PP (PACKAGED_IN INTEGER, SECOND_IN INTEGER) RETURNS (Y INTEGER) AS
  BEGIN Y = 2; SUSPEND; END
  FUNCTION PF RETURNS INTEGER AS BEGIN RETURN 1; END
END^
SET TERM ;^
CREATE ROLE R1;
GRANT SELECT ON T TO FUNCTION F1;
GRANT SELECT ON T TO U1;
GRANT EXECUTE ON PROCEDURE PP TO FUNCTION F1;
GRANT EXECUTE ON PROCEDURE PP TO U1;
GRANT EXECUTE ON PACKAGE PK TO U2;
GRANT CREATE TABLE TO U1;
COMMIT;
)");
  auto schema = Load();
  // The declared external function (system flag 0 on Firebird 3) is loaded;
  // the PSQL and packaged functions are not.
  ASSERT_EQ(schema->UDFCount(), 1);
  EXPECT_EQ(schema->UDFs(0)->Name, "MYABS");
  // Only the standalone PP, with its own parameters.
  ASSERT_EQ(schema->ProcedureCount(), 1);
  const TMetaProcedure* procedure = schema->Procedures(0);
  EXPECT_EQ(procedure->Name, "PP");
  ASSERT_EQ(procedure->InputFieldCount(), 1);
  EXPECT_EQ(procedure->InputFields(0)->Name, "STANDALONE_IN");
  ASSERT_EQ(procedure->OutputFieldCount(), 1);
  EXPECT_EQ(procedure->OutputFields(0)->Name, "X");
  // Grants to a PSQL function are left out instead of stopping the load.
  ASSERT_EQ(procedure->GrantCount(), 1);
  EXPECT_EQ(procedure->Grants(0)->GetDdlText(false), "GRANT EXECUTE ON PROCEDURE PP TO U1;");
  const TMetaTable* table = schema->Tables(0);
  ASSERT_EQ(table->GrantCount(), 1);
  EXPECT_EQ(table->Grants(0)->GetDdlText(false), "GRANT SELECT ON T TO U1;");
  // RDB$ADMIN exists in every database: it is a system object.
  ASSERT_EQ(schema->RoleCount(), 1);
  EXPECT_EQ(schema->Roles(0)->Name, "R1");
  auto all = Load([](TMetaDatabase& s) { s.SysInfos = true; });
  // R1 plus RDB$ADMIN, which the default options left out above.
  EXPECT_EQ(all->RoleCount(), 2);
}

namespace {

// The words Firebird 3 reserves beyond the reserved-word table.
// clang-format off
const char* const kFirebird3Words[] = {
    "BOOLEAN", "CORR", "COVAR_POP", "COVAR_SAMP", "DETERMINISTIC", "FALSE", "LOCALTIME",
    "LOCALTIMESTAMP", "OFFSET", "OVER", "RDB$RECORD_VERSION", "REGR_AVGX", "REGR_AVGY",
    "REGR_COUNT", "REGR_INTERCEPT", "REGR_R2", "REGR_SLOPE", "REGR_SXX", "REGR_SXY", "REGR_SYY",
    "RETURN", "ROW", "SCROLL", "SIMILAR", "SQLSTATE", "STDDEV_POP", "STDDEV_SAMP", "TRUE",
    "UNKNOWN", "VAR_POP", "VAR_SAMP"};
// clang-format on

}  // namespace

TEST(QuoteName, QuotesTheWordsFirebird3ReservesInAnyLetterCase) {
  TMetaDatabase schema;
  for (const std::string word : kFirebird3Words) {
    // The two word lists must not overlap: these words are found by the Firebird 3 check and not
    // by the older table, yet QuoteName has to consult both.
    EXPECT_TRUE(IsFirebird3ReservedWord(word)) << word;
    EXPECT_FALSE(IsReservedWord(word)) << word;  // the 328-word table is unchanged
    EXPECT_EQ(schema.QuoteName(word), '"' + word + '"');
  }
  // Lower-case letters alone already call for quotes, because the server folds an unquoted name to
  // upper case and would look for BOOLEAN.
  EXPECT_EQ(schema.QuoteName("Boolean"), "\"Boolean\"");
  EXPECT_EQ(schema.QuoteName("row"), "\"row\"");
  // Near misses: longer words that begin with a reserved one, a bare first letter and the empty
  // string must not match, so the comparison has to cover the whole word.
  for (const std::string plain : {"BOOLEANS", "ROW_ID", "RETURNED", "R", ""}) {
    EXPECT_FALSE(IsFirebird3ReservedWord(plain)) << plain;
  }
  EXPECT_EQ(schema.QuoteName("ROW_ID"), "ROW_ID");
}

TEST_F(Loader, TablesNamedWithFirebird3WordsLoadQuotedAndTheirNamesWorkOnTheServer) {
  std::string script;
  for (const std::string word : kFirebird3Words) {
    script += "CREATE TABLE \"" + word + "\" (\"" + word + "\" INTEGER NOT NULL PRIMARY KEY);\n";
  }
  // Differs from "ROW" in letter case alone, so the foreign key is resolved correctly only if the
  // lookup respects case. It comes last because its target has to exist first.
  script += "CREATE TABLE \"row\" (ID INTEGER REFERENCES \"ROW\" (\"ROW\"));\nCOMMIT;\n";
  Make(script);
  auto schema = Load();
  // The 31 reserved words and the additional lower-case "row".
  ASSERT_EQ(schema->TableCount(), 32);
  const TMetaTable* lower = schema->Tables(schema->FindTableIndex("\"row\""));
  ASSERT_EQ(lower->ForeignCount(), 1);
  EXPECT_EQ(lower->Foreign(0)->RefTable()->Name, "\"ROW\"");
  EXPECT_EQ(lower->Foreign(0)->RefFields(0)->Name, "\"ROW\"");

  // Each name as the loader writes it is accepted where the bare word is not.
  auto database = MakeDatabase(path);
  TDrelTransaction transaction;
  transaction.SetDataBase(database.get());
  for (const std::string word : kFirebird3Words) {
    SCOPED_TRACE(word);
    const TMetaTable* table = schema->Tables(schema->FindTableIndex(schema->QuoteName(word)));
    // The word serves as both table and column name, so one statement tests both places. WHERE 1 =
    // 0 matches no row, which leaves the server to judge the syntax and the names without changing
    // data.
    EXPECT_NO_THROW(transaction.ExecuteImmediate("UPDATE " + table->Name + " SET " +
                                                 table->Fields(0)->Name + " = 1 WHERE 1 = 0"));
    // The counter-check: if the server accepted the bare word, the success above would say nothing
    // about the quotes being needed. The failure must also leave the transaction usable for the
    // next word.
    EXPECT_THROW(
        transaction.ExecuteImmediate("UPDATE " + word + " SET " + word + " = 1 WHERE 1 = 0"),
        EDrelError);
  }
  transaction.Rollback();
}

// ---------------------------------------------------------------------------
// Firebird's employee sample

TEST_F(Loader, TheEmployeeSampleLoadsCompletely) {
  // Builds the sample at the fixture's path in place of Make, so Load finds it there without
  // further setup.
  MakeEmployeeDatabase(path);
  // Succeeds although the sample contains a cycle of foreign keys, because the load does not sort
  // the tables.
  auto schema = Load();
  EXPECT_EQ(schema->DefaultCharset, csNONE);
  EXPECT_EQ(schema->DomainCount(), 15);
  EXPECT_EQ(schema->TableCount(), 10);
  EXPECT_EQ(schema->ViewCount(), 1);
  EXPECT_EQ(schema->ProcedureCount(), 10);
  EXPECT_EQ(schema->GeneratorCount(), 2);
  EXPECT_EQ(schema->ExceptionCount(), 5);
  EXPECT_EQ(schema->UDFCount(), 0);
  EXPECT_EQ(schema->RoleCount(), 0);

  const TMetaTable* department = schema->Tables(schema->FindTableIndex("DEPARTMENT"));
  const TMetaTable* employee = schema->Tables(schema->FindTableIndex("EMPLOYEE"));
  EXPECT_EQ(department->ForeignCount(), 2);  // its head department and its manager
  EXPECT_GE(employee->ForeignCount(), 2);
  // Summed over the tables because the check is just that grants arrive at all, not which table
  // holds them.
  int grants = 0;
  for (int i = 0; i < schema->TableCount(); ++i) grants += schema->Tables(i)->GrantCount();
  EXPECT_GT(grants, 0);
  // DEPARTMENT and EMPLOYEE reference each other.
  EXPECT_THROW(schema->SortedTableCount(), EDrelError);
}
