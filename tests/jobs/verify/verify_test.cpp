/*
 * Compares a small Firebird database with a clone of it, unchanged or deliberately altered, and
 * checks the difference lines, progress lines and counts that come back. The pair is built once
 * for a suite: isql runs the script, StoreNumbers adds an array and Clone copies the result. Each
 * fixture test then gets its own two files and may damage them freely. A test usually alters one
 * through Sql or StoreNumbers, then calls Verify, which gathers what the callbacks report in a
 * TVerifyRun. The first path is SOURCE in the lines and the second DEST. The expected texts and
 * totals repeat values from kFixtureScript, so a change there must be carried into the tests.
 */
#include "verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "clone.h"
#include "isql.h"
#include "job_compare.h"
#include "pair_fixture.h"
#include "pump.h"
#include "testdb.h"

namespace {

// A small database with a primary key, a blob, an array, a table without a
// key holding a repeated row, a table of more rows than one fetch brings,
// small and large UTF8 text blobs, a generator, an index, a trigger, a view,
// a check and an exception.
const char* const kFixtureScript = R"(
CREATE GENERATOR G_DOC;
SET GENERATOR G_DOC TO 15;
CREATE EXCEPTION E_BAD 'bad';
CREATE TABLE DOC (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20), BODY BLOB SUB_TYPE 0,
  NUMS INTEGER [1:3], CHECK (ID > 0));
CREATE TABLE LOOSE (A INTEGER, B VARCHAR(10), C BLOB SUB_TYPE 1);
CREATE INDEX IX_DOC_NAME ON DOC (NAME);
CREATE VIEW V_DOC AS SELECT ID, NAME FROM DOC;
SET TERM ^;
CREATE TRIGGER DOC_BI FOR DOC BEFORE INSERT AS
BEGIN
  IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(G_DOC, 1);
END^
SET TERM ;^
INSERT INTO DOC (ID, NAME, BODY) VALUES (1, 'one', 'first body');
INSERT INTO DOC (ID, NAME, BODY) VALUES (2, 'two', 'second body');
INSERT INTO DOC (ID, NAME, BODY) VALUES (3, 'three', NULL);
CREATE TABLE MANY (ID INTEGER NOT NULL PRIMARY KEY, T VARCHAR(10), D DOUBLE PRECISION);
CREATE TABLE TEXTS (ID INTEGER NOT NULL PRIMARY KEY, TXT BLOB SUB_TYPE 1 CHARACTER SET UTF8);
INSERT INTO TEXTS VALUES (1, 'Größe');
INSERT INTO TEXTS VALUES (2, RPAD('Größe ', 3000, 'äöü') || 'end');
SET TERM ^;
EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN
  WHILE (I <= 100) DO BEGIN
    INSERT INTO MANY VALUES (:I, IIF(MOD(:I, 3) = 0, NULL, 'r' || :I), :I / 7.0e0); I = I + 1;
  END
END^
SET TERM ;^
INSERT INTO LOOSE VALUES (1, 'x', NULL);
INSERT INTO LOOSE VALUES (1, 'x', NULL);
INSERT INTO LOOSE VALUES (2, 'y', 'abc');
COMMIT;
)";

// Writes all three elements of NUMS for the row with this ID, which has to exist already. The
// bounds {1, 3} repeat the column's declaration INTEGER [1:3], and the size is in bytes: 3 * 4 =
// 12. The array is taken by value, so data() gives a writable pointer without touching the
// caller's numbers.
void StoreNumbers(const std::string& path, int32_t id, std::array<int32_t, 3> numbers) {
  StoreArray(path, "DOC", "NUMS", id, {{1, 3}}, numbers.data(), sizeof numbers);
}

// A failed ASSERT here leaves only this function, not its caller, so after a failed clone the
// caller goes on and more failures may follow; the first one, with the job's log, is the one to
// read.
void Clone(const std::string& source, const std::string& dest) {
  TJobContext context;
  TLines log;
  UseDatabases(context, source, dest, log);
  ASSERT_TRUE(RunCloneJob(context));
  ASSERT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
}

// Differences holds the reported lines and Result.Differences their count; the damage tests check
// that the two agree.
struct TVerifyRun {
  TLines Differences;
  TLines Progress;
  TVerifyResult Result;
};

// Takes the options by value because it installs its own Progress callback, replacing one the
// caller may have set. Both callbacks write into the local run, which outlives the VerifyDatabases
// call that uses them.
TVerifyRun Verify(const std::string& a, const std::string& b, TVerifyOptions options = {}) {
  auto first = MakeDatabase(a);
  auto second = MakeDatabase(b);
  TVerifyRun run;
  options.Progress = [&run](const std::string& line) { run.Progress.push_back(line); };
  run.Result = VerifyDatabases(
      *first, *second, [&run](const std::string& line) { run.Differences.push_back(line); },
      options);
  return run;
}

// The fixture and its clone are made once; every test gets copies.
class VerifyFixture : public TPairFixture<VerifyFixture> {
 public:
  // Public because the base template calls it through Derived. The order matters: the new database
  // is disconnected before isql opens the file, the array needs row 1 from the script, and the
  // clone comes last so that it holds the array too.
  static void MakePair(const std::string& source, const std::string& copy) {
    CreateTestDatabase(source)->Disconnect();
    RunIsql(source, kFixtureScript);
    StoreNumbers(source, 1, {7, 8, 9});
    Clone(source, copy);
  }
};

TEST_F(VerifyFixture, FindsTheCloneEqual) {
  const TVerifyRun run = Verify(source_, copy_);
  EXPECT_TRUE(run.Result.Equal()) << ::testing::PrintToString(run.Differences);
  EXPECT_EQ(run.Differences, TLines{});
  EXPECT_EQ(run.Result.Tables, 4);
  // DOC 3 + LOOSE 3 + MANY 100 + TEXTS 2 = 108 rows.
  EXPECT_EQ(run.Result.RowsA, 108);
  EXPECT_EQ(run.Result.RowsB, 108);
  // A lower bound only, so that the test does not depend on how the comparison counts its schema
  // objects.
  EXPECT_GT(run.Result.Objects, 8);
  EXPECT_EQ(run.Progress, (TLines{"Table DOC: 3 rows, equal", "Table LOOSE: 3 rows, equal",
                                  "Table MANY: 100 rows, equal", "Table TEXTS: 2 rows, equal"}));
}

// Refills LOOSE with the same three rows in another order. The table has no key to pair rows by,
// so they must match by value and by how often each occurs: (1, 'x', NULL) twice on both sides.
TEST_F(VerifyFixture, RowOrderDoesNotCount) {
  RunIsql(
      copy_,
      "DELETE FROM LOOSE; INSERT INTO LOOSE VALUES (2, 'y', 'abc');"
      "INSERT INTO LOOSE VALUES (1, 'x', NULL); INSERT INTO LOOSE VALUES (1, 'x', NULL); COMMIT;");
  const TVerifyRun run = Verify(source_, copy_);
  EXPECT_EQ(run.Differences, TLines{});
}

struct TDamageCase {
  const char* Name;
  // Runs on the test's own copy, so no case sees the damage of another.
  std::function<void(const std::string& copy)> Damage;
  TLines Lines;  // the differences expected; none: see the test
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TDamageCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const TDamageCase& c, std::ostream* out) { *out << c.Name; }

// COMMIT is appended directly, so the script must end with a complete statement and with ";" as
// the terminator in force.
void Sql(const std::string& path, const std::string& script) { RunIsql(path, script + "COMMIT;"); }

// WithParamInterface adds only the parameter, as VerifyFixture already derives from
// ::testing::Test. This is a suite of its own, so the pair is built again for it, still by
// VerifyFixture::MakePair.
class VerifyDamage : public VerifyFixture, public ::testing::WithParamInterface<TDamageCase> {};

TEST_P(VerifyDamage, NamesTheOneDifference) {
  GetParam().Damage(copy_);
  const TVerifyRun run = Verify(source_, copy_);
  EXPECT_FALSE(run.Result.Equal());
  // Empty Lines mean that two texts are acceptable, not that no difference is expected.
  if (!GetParam().Lines.empty()) {
    EXPECT_EQ(run.Differences, GetParam().Lines);
    EXPECT_EQ(run.Result.Differences, static_cast<int>(GetParam().Lines.size()));
  } else {
    EXPECT_EQ(run.Result.Differences, 1);
    // A changed row of a table without a key is one row missing and another
    // one more: either may be the one named, by its values.
    ASSERT_EQ(run.Differences.size(), 1u);
    EXPECT_TRUE(run.Differences[0] ==
                    "Rows of LOOSE differ: 3 in SOURCE, 3 in DEST; a row (A=2, B='y', C=[BLOB of "
                    "3 bytes]) is missing in DEST" ||
                run.Differences[0] ==
                    "Rows of LOOSE differ: 3 in SOURCE, 3 in DEST; a row (A=2, B='y', C=[BLOB of "
                    "3 bytes]) is only in DEST")
        << run.Differences[0];
  }
}

// A case must cause no side differences. OneRowMore gives ID 4 itself, because with a NULL ID the
// trigger would draw from G_DOC and the generator would differ too. NullMadeEmptyAmongMany picks
// row 99 because 99 is divisible by 3, so its T is NULL in the source. In row 64, D is 64 / 7,
// about 9.14, where neighbouring doubles lie about 1.8e-15 apart, so adding 1e-14 does change the
// stored value.
const TDamageCase kDamageCases[] = {
    {"OneBlobByte",
     [](const std::string& copy) { Sql(copy, "UPDATE DOC SET BODY = 'first bodY' WHERE ID = 1;"); },
     {"Rows of DOC differ: 3 in SOURCE, 3 in DEST; the row ID=1 differs"}},
    {"NullBlobMadeEmpty",
     [](const std::string& copy) { Sql(copy, "UPDATE DOC SET BODY = '' WHERE ID = 3;"); },
     {"Rows of DOC differ: 3 in SOURCE, 3 in DEST; the row ID=3 differs"}},
    {"OneArrayElement",
     [](const std::string& copy) {
       // Only the last element differs, 10 for 9, so a comparison that stopped short of the
       // array's end would miss it.
       StoreNumbers(copy, 1, {7, 8, 10});
     },
     {"Rows of DOC differ: 3 in SOURCE, 3 in DEST; the row ID=1 differs"}},
    {"ArrayWhereThereWasNone",
     [](const std::string& copy) {
       // Row 2 has no array in the source. Three zeros must still differ from NULL.
       StoreNumbers(copy, 2, {0, 0, 0});
     },
     {"Rows of DOC differ: 3 in SOURCE, 3 in DEST; the row ID=2 differs"}},
    {"OneRowMissing",
     [](const std::string& copy) { Sql(copy, "DELETE FROM DOC WHERE ID = 3;"); },
     {"Rows of DOC differ: 3 in SOURCE, 2 in DEST; the row ID=3 is missing in DEST"}},
    {"OneRowMore",
     [](const std::string& copy) { Sql(copy, "INSERT INTO DOC (ID, NAME) VALUES (4, 'four');"); },
     {"Rows of DOC differ: 3 in SOURCE, 4 in DEST; the row ID=4 is only in DEST"}},
    {"OneTextByte",
     [](const std::string& copy) { Sql(copy, "UPDATE DOC SET NAME = 'twO' WHERE ID = 2;"); },
     {"Rows of DOC differ: 3 in SOURCE, 3 in DEST; the row ID=2 differs"}},
    {"RepeatedRowWithoutKeyOnce",
     [](const std::string& copy) { Sql(copy, "DELETE FROM LOOSE WHERE A = 1 ROWS 1;"); },
     {"Rows of LOOSE differ: 3 in SOURCE, 2 in DEST; a row (A=1, B='x', C=NULL) is missing in "
      "DEST"}},
    {"RowWithoutKeyAndItsBlob",
     [](const std::string& copy) { Sql(copy, "DELETE FROM LOOSE WHERE A = 2;"); },
     {"Rows of LOOSE differ: 3 in SOURCE, 2 in DEST; a row (A=2, B='y', C=[BLOB of 3 bytes]) is "
      "missing in DEST"}},
    {"BlobOfRowWithoutKey",
     [](const std::string& copy) { Sql(copy, "UPDATE LOOSE SET C = 'abd' WHERE A = 2;"); },
     {}},
    {"OneRowMissingAmongMany",
     [](const std::string& copy) { Sql(copy, "DELETE FROM MANY WHERE ID = 77;"); },
     {"Rows of MANY differ: 100 in SOURCE, 99 in DEST; the row ID=77 is missing in DEST"}},
    {"NullMadeEmptyAmongMany",
     [](const std::string& copy) { Sql(copy, "UPDATE MANY SET T = '' WHERE ID = 99;"); },
     {"Rows of MANY differ: 100 in SOURCE, 100 in DEST; the row ID=99 differs"}},
    {"LastBitOfADouble",
     [](const std::string& copy) { Sql(copy, "UPDATE MANY SET D = D + 1e-14 WHERE ID = 64;"); },
     {"Rows of MANY differ: 100 in SOURCE, 100 in DEST; the row ID=64 differs"}},
    {"OneCharacterOfASmallText",
     [](const std::string& copy) { Sql(copy, "UPDATE TEXTS SET TXT = 'Größé' WHERE ID = 1;"); },
     {"Rows of TEXTS differ: 2 in SOURCE, 2 in DEST; the row ID=1 differs"}},
    {"LastCharacterOfALargeText",
     [](const std::string& copy) {
       // The text is rebuilt as in the script except for its final letter. RPAD gives 3000
       // characters and the ending makes 3003, or 5999 bytes in UTF8, so the change lies at the
       // very end of a long blob.
       Sql(copy, "UPDATE TEXTS SET TXT = RPAD('Größe ', 3000, 'äöü') || 'enD' WHERE ID = 2;");
     },
     {"Rows of TEXTS differ: 2 in SOURCE, 2 in DEST; the row ID=2 differs"}},
    {"GeneratorOff",
     [](const std::string& copy) { Sql(copy, "SET GENERATOR G_DOC TO 14;"); },
     {"Generator G_DOC: 15 in SOURCE, 14 in DEST"}},
    {"IndexInactive",
     [](const std::string& copy) { Sql(copy, "ALTER INDEX IX_DOC_NAME INACTIVE;"); },
     {"Index IX_DOC_NAME: active in SOURCE, inactive in DEST"}},
    {"TriggerInactive",
     [](const std::string& copy) { Sql(copy, "ALTER TRIGGER DOC_BI INACTIVE;"); },
     {"Trigger DOC_BI: active in SOURCE, inactive in DEST"}},
    {"ViewSourceChanged",
     [](const std::string& copy) {
       // The one case with two lines: the new WHERE clause changes both the view's stored source
       // and its compiled form, and each is reported.
       Sql(copy, "RECREATE VIEW V_DOC AS SELECT ID, NAME FROM DOC WHERE ID > 1;");
     },
     {"View V_DOC: compiled form differs",
      "View V_DOC: source SELECT ID, NAME FROM DOC in SOURCE, SELECT ID, NAME FROM DOC WHERE ID > "
      "1 "
      "in DEST"}},
    {"ColumnTypeChanged",
     [](const std::string& copy) { Sql(copy, "ALTER TABLE LOOSE ALTER B TYPE VARCHAR(12);"); },
     {"Column LOOSE.B: type VARCHAR(10) in SOURCE, VARCHAR(12) in DEST"}},
    {"ObjectMissing",
     [](const std::string& copy) { Sql(copy, "DROP EXCEPTION E_BAD;"); },
     {"Missing in DEST: Exception E_BAD"}},
    {"ObjectMore",
     [](const std::string& copy) { Sql(copy, "CREATE GENERATOR G_NEW;"); },
     {"Only in DEST: Generator G_NEW"}},
};

// The case's Name becomes the last part of the test's name, so it must be unique in the table and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(VerifyFixture, PumpScopeComparesRowsAndGeneratorsOnly) {
  Sql(copy_,
      "RECREATE VIEW V_DOC AS SELECT ID FROM DOC; ALTER INDEX IX_DOC_NAME INACTIVE;"
      "SET GENERATOR G_DOC TO 3; DELETE FROM DOC WHERE ID = 2;");
  TVerifyOptions options;
  // The altered view and the inactive index must now go unreported, while the generator and the
  // missing row still are.
  options.Schema = false;
  const TVerifyRun run = Verify(source_, copy_, options);
  EXPECT_EQ(
      run.Differences,
      (TLines{"Generator G_DOC: 15 in SOURCE, 3 in DEST",
              "Rows of DOC differ: 3 in SOURCE, 2 in DEST; the row ID=2 is missing in DEST"}));
}

// After a pump: the rows, the generator values, and the keys, indices,
// checks and states of the tables filled, not the rest of the schema.
TEST_F(VerifyFixture, AfterAPumpComparesTheTablesKeysIndicesAndStatesToo) {
  // Seven changes, of which four are expected below; the view, the exception and the connect
  // trigger lie outside this scope. The check was declared without a name, so the last script
  // looks up the one the server generated. It is read into a CHAR(63), which pads it with blanks,
  // hence the TRIM before it goes into the ALTER TABLE.
  for (const char* change :
       {"RECREATE VIEW V_DOC AS SELECT ID FROM DOC;", "ALTER INDEX IX_DOC_NAME INACTIVE;",
        "ALTER TRIGGER DOC_BI INACTIVE;", "DROP EXCEPTION E_BAD;", "SET GENERATOR G_DOC TO 3;",
        "SET TERM ^; CREATE TRIGGER TR_CONNECT ON CONNECT AS BEGIN END^ SET TERM ;^",
        "SET TERM ^; EXECUTE BLOCK AS DECLARE N CHAR(63); BEGIN SELECT RDB$CONSTRAINT_NAME FROM "
        "RDB$RELATION_CONSTRAINTS WHERE RDB$RELATION_NAME = 'DOC' AND RDB$CONSTRAINT_TYPE = "
        "'CHECK' INTO :N; EXECUTE STATEMENT 'ALTER TABLE DOC DROP CONSTRAINT ' || TRIM(N); "
        "END^ SET TERM ;^"})
    Sql(copy_, change);
  const TVerifyRun run = Verify(source_, copy_, VerifyOptionsAfterPump());
  EXPECT_EQ(run.Differences, (TLines{"Generator G_DOC: 15 in SOURCE, 3 in DEST",
                                     "Missing in DEST: Check of DOC: CHECK (ID > 0)",
                                     "Index IX_DOC_NAME: active in SOURCE, inactive in DEST",
                                     "Trigger DOC_BI: active in SOURCE, inactive in DEST"}));
}

// A table with its primary key on one side only: its rows are bucketed the
// same way on both sides, and equal rows compare equal.
TEST_F(VerifyFixture, KeyOnOneSideOnlyComparesTheRowsAlike) {
  Sql(copy_,
      "CREATE TABLE KEYED (ID INTEGER NOT NULL, T VARCHAR(5), CONSTRAINT PK_KEYED PRIMARY KEY "
      "(ID));"
      "INSERT INTO KEYED VALUES (1, 'a'); INSERT INTO KEYED VALUES (2, 'b');");
  Sql(source_,
      "CREATE TABLE KEYED (ID INTEGER NOT NULL, T VARCHAR(5));"
      "INSERT INTO KEYED VALUES (1, 'a'); INSERT INTO KEYED VALUES (2, 'b');");
  TVerifyOptions options;
  // With the schema compared, the key missing in the source would itself be a difference and hide
  // what is tested here.
  options.Schema = false;
  TVerifyRun run = Verify(source_, copy_, options);
  EXPECT_EQ(run.Differences, TLines{});
  Sql(copy_, "UPDATE KEYED SET T = 'c' WHERE ID = 2;");
  run = Verify(source_, copy_, options);
  ASSERT_EQ(run.Differences.size(), 1u);
  // Without a key on both sides the changed row counts as one missing and one more. Either may be
  // named, with T='b' or T='c', so the text is checked only up to T.
  EXPECT_TRUE(run.Differences[0].starts_with(
      "Rows of KEYED differ: 2 in SOURCE, 2 in DEST; a row (ID=2, T="))
      << run.Differences[0];
}

// What an unfinished pump left set aside in the destination, as the
// caller lists it, is a difference each.
TEST_F(VerifyFixture, NamesWhatAnUnfinishedPumpSetAside) {
  TVerifyOptions options;
  int calls = 0;
  // The counter is captured by reference, so it still counts when the options, and this function
  // with them, are copied into Verify. The index itself is active on both sides; the expected line
  // can come only from this list.
  options.ListSetAside = [&calls](TDrelTransaction&) {
    ++calls;
    return std::vector<std::string>{"Index IX_DOC_NAME (inactive)"};
  };
  const TVerifyRun run = Verify(source_, copy_, options);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(run.Differences,
            TLines{"Set aside by an unfinished pump: Index IX_DOC_NAME (inactive)"});
}

TEST_F(VerifyFixture, NamesTheDatabaseThatFails) {
  const std::string missing = dir_.File("missing.fdb");
  const std::string message = MessageOf([&] { Verify(source_, missing); });
  EXPECT_TRUE(message.starts_with("DEST: ")) << message;
  // A failed comparison must not leave a new file behind at the missing path.
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(MessageOf([&] { Verify(missing, copy_); }).starts_with("SOURCE: "));
}

TEST_F(VerifyFixture, StopsWhenCancelled) {
  // Raised before the start, so this covers a comparison cancelled from the outset, not one
  // stopped midway.
  std::atomic<bool> cancel{true};
  TVerifyOptions options;
  options.Cancel = &cancel;
  EXPECT_THROW(Verify(source_, copy_, options), EJobCancelled);
}

TEST_F(VerifyFixture, LeavesConnectedDatabasesConnected) {
  auto first = MakeDatabase(source_);
  auto second = MakeDatabase(copy_);
  first->Connect();
  // The empty third argument is the callback for differences, of which equal databases have none.
  // The first database was connected by the caller and stays so; the second was not, and must be
  // left disconnected again.
  const TVerifyResult result = VerifyDatabases(*first, *second, {});
  EXPECT_TRUE(result.Equal());
  EXPECT_TRUE(first->Connected());
  EXPECT_FALSE(second->Connected());
}

// Every kind of schema object, copied by a clone or by a pump, compares
// equal: no difference comes from the comparison itself.
TEST(VerifyEveryKind, CloneAndPumpCompareEqual) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), copy = dir.File("copy.fdb");
  MakeEveryKindDatabase(source);
  Clone(source, copy);
  TVerifyRun run = Verify(source, copy);
  EXPECT_EQ(run.Differences, TLines{});
  EXPECT_GT(run.Result.Objects, 50);

  // The pump writes into the destination that the clone has already filled. To compare equal
  // afterwards, it may neither double the rows nor leave a key, index or trigger in another state.
  TJobContext context;
  TLines log;
  UseDatabases(context, source, copy, log);
  ASSERT_TRUE(RunPumpJob(context));
  ASSERT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
  run = Verify(source, copy);
  EXPECT_EQ(run.Differences, TLines{});
}

}  // namespace
