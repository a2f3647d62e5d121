/*
 * Checks how generators, exceptions and external functions are written as DDL and loaded from a
 * database. The plain tests build one object with a null parent, set its fields and compare the
 * returned text, so they need no server. The ObjectsOnServer tests fill a source database by
 * script and load it into a TMetaDatabase; most then run the resulting texts on an empty copy and
 * compare the output of one query on both. The texts are run one by one in committed transactions,
 * so a statement may rely only on those before it in the list.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "drel_statement.h"
#include "drelmetadata.h"
#include "drelmetadata_objects_fixture.h"

namespace {

// --- Generators

TEST(GeneratorDdl, ZeroValueWritesTheCreateLineThenTheSetLine) {
  // Nothing but the name is set, so this also pins the defaults of a new object: the value is 0,
  // and the start and step are such that the create line leaves both out.
  TMetaGenerator generator(nullptr);
  generator.Name = "G";
  // The whole text is the create line and the set line joined by one CRLF, with no line break at
  // the end. The set line is written even for the value 0.
  EXPECT_EQ(generator.GetOwnDdlText(false), "CREATE GENERATOR G;\r\nSET GENERATOR G TO 0;");
  EXPECT_EQ(generator.GetCreateText(), "CREATE GENERATOR G;");
  EXPECT_EQ(generator.GetSetValueText(), "SET GENERATOR G TO 0;");
}

// The values lie outside 32 bits: 5000000000 cut to 32 bits would come out as 705032704. The
// lowest int64_t has no positive counterpart, so writing a minus sign and then the negated number
// would overflow on the last case.
TEST(GeneratorDdl, SetValueCarriesAllSixtyFourBits) {
  struct Case {
    int64_t value;
    const char* text;
  };
  const Case cases[] = {
      {5000000000, "SET GENERATOR \"gen\" TO 5000000000;"},
      {-5000000000, "SET GENERATOR \"gen\" TO -5000000000;"},
      {std::numeric_limits<int64_t>::max(), "SET GENERATOR \"gen\" TO 9223372036854775807;"},
      {std::numeric_limits<int64_t>::min(), "SET GENERATOR \"gen\" TO -9223372036854775808;"},
  };
  for (const Case& c : cases) {
    TMetaGenerator generator(nullptr);
    // Name already holds its double quotes, and the text takes it as it stands. Quoting it again
    // while writing would break the statement.
    generator.Name = "\"gen\"";
    generator.Value = c.value;
    EXPECT_EQ(generator.GetSetValueText(), c.text);
  }
}

// A clause is left out when it holds its default, a start of 0 or a step of 1, and the two are
// judged apart: start 100 with step 1 gives START WITH alone, start 0 with step -5 gives INCREMENT
// BY alone.
TEST(GeneratorDdl, CreateCarriesAStartAndAStepOtherThanTheDefaults) {
  struct Case {
    int64_t start;
    int32_t increment;
    const char* text;
  };
  const Case cases[] = {
      {0, 1, "CREATE GENERATOR G;"},
      {100, 1, "CREATE GENERATOR G START WITH 100;"},
      {0, -5, "CREATE GENERATOR G INCREMENT BY -5;"},
      {-5000000000, 10, "CREATE GENERATOR G START WITH -5000000000 INCREMENT BY 10;"},
  };
  for (const Case& c : cases) {
    TMetaGenerator generator(nullptr);
    generator.Name = "G";
    generator.InitialValue = c.start;
    generator.Increment = c.increment;
    EXPECT_EQ(generator.GetCreateText(), c.text);
  }
}

// --- Exceptions

TEST(ExceptionDdl, QuotesInTheMessageAreDoubledInsideTheLiteral) {
  TMetaException exception(nullptr);
  exception.Name = "E";
  // Single quotes are doubled and double quotes stay as they are. The message ends in two single
  // quotes, so the literal ends in five: four for the pair and one that closes it.
  exception.Message = "It's \"quoted\" ''";
  EXPECT_EQ(exception.GetOwnDdlText(false), "CREATE EXCEPTION E 'It''s \"quoted\" ''''';");
}

// --- External functions

struct ArgumentSpec {
  // Parameters count from 1. Position 0 is the row that describes the result, and its type goes
  // after RETURNS instead of into the argument list.
  int16_t position;
  TColumnType type;
  int16_t length;
  // The cases below show the coding: 0 gives BY VALUE, 2 BY DESCRIPTOR, 5 NULL, and 1 adds nothing
  // after the type. A negative number adds FREE_IT to the result, so -2 becomes BY DESCRIPTOR
  // FREE_IT.
  int16_t mechanism;
  const char* charset;
};

struct UdfCase {
  const char* title;
  // With 0 the result comes from the row at position 0. Any other number N writes RETURNS
  // PARAMETER N, and argument N still stays in the list. Without argument rows there is no RETURNS
  // clause at all.
  int16_t returnArgument;
  std::vector<ArgumentSpec> arguments;
  const char* ddl;
};

// Adds one row to the function's OIDUDFField children, which Arguments(i) then returns by index.
// The index is the order of adding and not the position: a lone argument at position 1 is
// Arguments(0).
void AddArgument(TMetaUDF& udf, const ArgumentSpec& spec) {
  TMetaUDFField* argument = udf.AddChild<TMetaUDFField>(OIDUDFField);
  argument->ArgumentPosition = spec.position;
  argument->FieldType = spec.type;
  argument->Length = spec.length;
  argument->Mechanism = spec.mechanism;
  argument->CharacterSetName = spec.charset;
  // Blobs get a sub-type and a segment size other than zero on purpose. The expected text is a
  // bare BLOB, and with zeros here the case could not tell whether the two values were left out or
  // just empty.
  argument->SubType = spec.type == ctBlob ? 1 : 0;
  argument->SegmentLength = spec.type == ctBlob ? 80 : 0;
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid for the caller's loop.
const std::vector<UdfCase>& UdfCases() {
  static const std::vector<UdfCase> cases = {
      {"result by value after two arguments by reference",
       0,
       {{0, ctInteger, 4, 0, ""}, {1, ctInteger, 4, 1, ""}, {2, ctInteger, 4, 1, ""}},
       "DECLARE EXTERNAL FUNCTION F\r\n"
       "  INTEGER,\r\n"
       "  INTEGER\r\n"
       "  RETURNS INTEGER BY VALUE\r\n"
       "  ENTRY_POINT 'entry' MODULE_NAME 'module';"},
      {"result passed back in parameter 2",
       2,
       {{1, ctInteger, 4, 1, ""}, {2, ctCstring, 20, 1, ""}},
       "DECLARE EXTERNAL FUNCTION F\r\n"
       "  INTEGER,\r\n"
       "  CSTRING(20)\r\n"
       "  RETURNS PARAMETER 2\r\n"
       "  ENTRY_POINT 'entry' MODULE_NAME 'module';"},
      {"result freed by the server, argument that may be NULL",
       0,
       {{0, ctCstring, 20, -1, ""}, {1, ctCstring, 20, 5, "NONE"}},
       "DECLARE EXTERNAL FUNCTION F\r\n"
       "  CSTRING(20) CHARACTER SET NONE NULL\r\n"
       "  RETURNS CSTRING(20) FREE_IT\r\n"
       "  ENTRY_POINT 'entry' MODULE_NAME 'module';"},
      {"descriptors, one of them freed by the server",
       0,
       {{0, ctInteger, 4, -2, ""}, {1, ctVarchar, 100, 2, "NONE"}},
       "DECLARE EXTERNAL FUNCTION F\r\n"
       "  VARCHAR(100) CHARACTER SET NONE BY DESCRIPTOR\r\n"
       "  RETURNS INTEGER BY DESCRIPTOR FREE_IT\r\n"
       "  ENTRY_POINT 'entry' MODULE_NAME 'module';"},
      {"blob arguments are written without sub-type or segment size",
       3,
       {{1, ctBlob, 8, 3, ""}, {2, ctInteger, 4, 1, ""}, {3, ctBlob, 8, 3, ""}},
       "DECLARE EXTERNAL FUNCTION F\r\n"
       "  BLOB,\r\n"
       "  INTEGER,\r\n"
       "  BLOB\r\n"
       "  RETURNS PARAMETER 3\r\n"
       "  ENTRY_POINT 'entry' MODULE_NAME 'module';"},
      {"no argument rows",
       0,
       {},
       "DECLARE EXTERNAL FUNCTION F\r\n"
       "  ENTRY_POINT 'entry' MODULE_NAME 'module';"},
  };
  return cases;
}

TEST(UdfDdl, WritesArgumentsResultAndEntryPoint) {
  for (const UdfCase& c : UdfCases()) {
    // The comparison runs in a loop on a single line, so the title is what tells a reader which
    // case failed.
    SCOPED_TRACE(c.title);
    TMetaUDF udf(nullptr);
    udf.Name = std::string("F");
    udf.EntryPoint = "entry";
    udf.ModuleName = "module";
    udf.ReturnArgument = c.returnArgument;
    for (const ArgumentSpec& spec : c.arguments) AddArgument(udf, spec);
    EXPECT_EQ(udf.GetOwnDdlText(false), c.ddl);
  }
}

TEST(UdfDdl, ArgumentWritesItsTypeAndMechanismWithoutName) {
  TMetaUDF udf(nullptr);
  AddArgument(udf, {1, ctCstring, 20, 1, ""});
  // The argument's own text is what the function puts on its line of the list. By reference,
  // mechanism 1, is the unmarked form, so nothing follows the type.
  EXPECT_EQ(udf.Arguments(0)->GetDdlText(false), "CSTRING(20)");
}

// Both names are written as string literals with their quotes doubled. The semicolon and the two
// dashes in the module name therefore remain text, and the statement ends at its own last
// semicolon. With no argument rows added, the entry point follows the function name directly.
TEST(UdfDdl, QuoteInEntryPointOrModuleStaysInsideTheLiteral) {
  TMetaUDF udf(nullptr);
  udf.Name = "F";
  udf.EntryPoint = "e'p";
  udf.ModuleName = "m'; DROP TABLE T; --";
  EXPECT_EQ(udf.GetOwnDdlText(false),
            "DECLARE EXTERNAL FUNCTION F\r\n"
            "  ENTRY_POINT 'e''p' MODULE_NAME 'm''; DROP TABLE T; --';");
}

// --- Round trips through the server

class ObjectsOnServer : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialised in the order of declaration, and both
  // paths below call dir.File. GoogleTest makes a new fixture object for each test, so the
  // databases are not shared between tests.
  TTempDir dir;
  std::string source = dir.File("source.fdb");
  std::string copy = dir.File("copy.fdb");
};

// The clone's statements for the generators of a schema: each one's create,
// then its set.
std::vector<std::string> GeneratorStatements(TMetaDatabase& schema) {
  // Generator i gives items 2i and 2i + 1, which is why the sequence test reads the create lines
  // at 0, 2 and 4. The create has to come first, as the server refuses to set a generator that
  // does not exist.
  std::vector<std::string> ddl;
  for (int i = 0; i < schema.GeneratorCount(); ++i) {
    ddl.push_back(schema.Generators(i)->GetCreateText());
    ddl.push_back(schema.Generators(i)->GetSetValueText());
  }
  return ddl;
}

TEST_F(ObjectsOnServer, GeneratorsKeepNamesAndSixtyFourBitValues) {
  CreateDatabaseWithScript(source,
                           "CREATE GENERATOR G_ZERO;\n"
                           "CREATE GENERATOR G_BIG; SET GENERATOR G_BIG TO 5000000000;\n"
                           "CREATE GENERATOR G_NEG; SET GENERATOR G_NEG TO -3000000000;\n"
                           "CREATE GENERATOR \"low gen\"; SET GENERATOR \"low gen\" TO 7;\n"
                           "COMMIT;\n");
  // The mask limits the load to generators. Name order decides their index, and the checks below
  // rely on it.
  auto schema = LoadSchema(source, OIDBit(OIDGenerator));
  // This has to be an ASSERT: with more than four generators the loop below would read past the
  // end of the expected array.
  ASSERT_EQ(schema->GeneratorCount(), 4);
  struct Expected {
    const char* name;
    int64_t value;
  };
  // In name order: upper-case letters sort before lower-case ones.
  const Expected expected[] = {
      {"G_BIG", 5000000000}, {"G_NEG", -3000000000}, {"G_ZERO", 0}, {"\"low gen\"", 7}};
  for (int i = 0; i < schema->GeneratorCount(); ++i) {
    // A name that needs quotes is loaded with them, so it can go into DDL unchanged. The quotes
    // play no part in the sorting.
    EXPECT_EQ(schema->Generators(i)->Name, expected[i].name);
    EXPECT_EQ(schema->Generators(i)->Value, expected[i].value);
  }
  CreateDatabaseWithScript(copy);
  RunStatements(copy, GeneratorStatements(*schema));
  // GEN_ID with a step of 0 reads the current value without moving it, so the query can be run
  // again on the same database with the same result.
  const std::string query =
      "SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1;\n"
      "SELECT GEN_ID(G_ZERO, 0) Z, GEN_ID(G_BIG, 0) B, GEN_ID(G_NEG, 0) N,\n"
      "  GEN_ID(\"low gen\", 0) L FROM RDB$DATABASE;";
  EXPECT_EQ(QueryLines(copy, query), QueryLines(source, query));
  // Equal outputs alone would also be met if the large value were missing from both, so its
  // presence is checked separately.
  EXPECT_NE(QueryLines(copy, query).find("5000000000"), std::string::npos);
}

// The values are read a hundred generators at a time: each of a batch and
// of the one after gets its own.
TEST_F(ObjectsOnServer, ManyGeneratorsEachGetTheirOwnValue) {
  // 205 generators make two full batches of a hundred and a rest of five.
  std::string script;
  for (int i = 0; i < 205; ++i) {
    // Padding to three digits makes name order equal to number order; without it G_10 would come
    // before G_2. Each value is seven times the index, so a value given to the wrong generator
    // shows: G_100 must hold 700.
    script += fmt::format("CREATE GENERATOR G_{:03}; SET GENERATOR G_{:03} TO {};\n", i, i, i * 7);
  }
  CreateDatabaseWithScript(source, script + "COMMIT;\n");
  auto schema = LoadSchema(source, OIDBit(OIDGenerator));
  ASSERT_EQ(schema->GeneratorCount(), 205);
  for (int i = 0; i < schema->GeneratorCount(); ++i) {
    EXPECT_EQ(schema->Generators(i)->Name, fmt::format("G_{:03}", i));
    EXPECT_EQ(schema->Generators(i)->Value, i * 7) << i;
  }
}

// A sequence made with a start and a step is recreated with both: NEXT
// VALUE FOR and a restart without a value behave in the copy as in the
// source.
TEST_F(ObjectsOnServer, SequencesKeepTheirStartAndStep) {
  // One value is drawn from S_STEP here, so its current value no longer equals its start. The
  // create line must carry the start and the set line the current value; neither can be derived
  // from the other.
  CreateDatabaseWithScript(source,
                           "CREATE SEQUENCE S_PLAIN;\n"
                           "CREATE SEQUENCE S_STEP START WITH 100 INCREMENT BY 10;\n"
                           "CREATE SEQUENCE S_DOWN INCREMENT BY -3;\n"
                           "COMMIT;\n"
                           "SELECT NEXT VALUE FOR S_STEP FROM RDB$DATABASE;\n"
                           "COMMIT;\n");
  auto schema = LoadSchema(source, OIDBit(OIDGenerator));
  ASSERT_EQ(schema->GeneratorCount(), 3);
  const std::vector<std::string> ddl = GeneratorStatements(*schema);
  EXPECT_EQ(ddl[0], "CREATE GENERATOR S_DOWN INCREMENT BY -3;");
  EXPECT_EQ(ddl[2], "CREATE GENERATOR S_PLAIN;");
  EXPECT_EQ(ddl[4], "CREATE GENERATOR S_STEP START WITH 100 INCREMENT BY 10;");
  CreateDatabaseWithScript(copy);
  RunStatements(copy, ddl);
  // Unlike the other queries this one changes the database: it draws values and restarts S_STEP.
  // It may run just once on each side, because a second run would begin at the restarted value.
  const std::string query =
      "SELECT RDB$GENERATOR_NAME, RDB$INITIAL_VALUE, RDB$GENERATOR_INCREMENT FROM RDB$GENERATORS\n"
      "  WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1;\n"
      "SELECT NEXT VALUE FOR S_STEP, NEXT VALUE FOR S_DOWN, NEXT VALUE FOR S_PLAIN\n"
      "  FROM RDB$DATABASE;\n"
      "COMMIT;\n"
      "ALTER SEQUENCE S_STEP RESTART;\n"
      "COMMIT;\n"
      "SELECT GEN_ID(S_STEP, 0) FROM RDB$DATABASE;\n";
  const std::string expected = QueryLines(source, query);
  // 120 is the start of 100 plus two steps of 10: one drawn in the setup script, one in the query.
  EXPECT_NE(expected.find("120"), std::string::npos) << expected;
  EXPECT_EQ(QueryLines(copy, query), expected);
}

TEST_F(ObjectsOnServer, UnknownGeneratorFailsToLoad) {
  CreateDatabaseWithScript(source);
  // Declared before the transaction, which is handed a raw pointer to it, so that the transaction
  // is destroyed first.
  auto database = MakeDatabase(source);
  TDrelTransaction transaction;
  transaction.SetDataBase(database.get());
  TMetaDatabase schema;
  TMetaGenerator* generator = schema.AddChild<TMetaGenerator>(OIDGenerator);
  EXPECT_THROW(generator->LoadFromTransaction(transaction, "NO_SUCH_GENERATOR"), EDrelError);
  // The name is already assigned when the load fails, so the object still tells which generator
  // was asked for.
  EXPECT_EQ(generator->Name, "NO_SUCH_GENERATOR");
}

TEST_F(ObjectsOnServer, ExceptionsKeepTheirMessagesQuotesIncluded) {
  CreateDatabaseWithScript(source,
                           "CREATE EXCEPTION E_QUOTES 'It''s a \"test\" of ''quotes''';\n"
                           "CREATE EXCEPTION E_PLAIN 'Plain message';\n"
                           "CREATE EXCEPTION \"lower exc\" 'x';\n"
                           "COMMIT;\n");
  auto schema = LoadSchema(source, OIDBit(OIDException));
  ASSERT_EQ(schema->ExceptionCount(), 3);
  EXPECT_EQ(schema->Exceptions(0)->Name, "E_PLAIN");
  EXPECT_EQ(schema->Exceptions(1)->Name, "E_QUOTES");
  // The loaded message has its doubled quotes undone. GetOwnDdlText doubles them again, so the
  // text must not be escaped by the caller.
  EXPECT_EQ(schema->Exceptions(1)->Message, "It's a \"test\" of 'quotes'");
  // The server hands out the number, so no exact value is expected, and the comparison between the
  // databases below leaves it out too.
  EXPECT_GT(schema->Exceptions(1)->Number, 0);
  EXPECT_EQ(schema->Exceptions(2)->Name, "\"lower exc\"");
  std::vector<std::string> ddl;
  for (int i = 0; i < schema->ExceptionCount(); ++i) {
    ddl.push_back(schema->Exceptions(i)->GetOwnDdlText(false));
  }
  CreateDatabaseWithScript(copy);
  RunStatements(copy, ddl);
  const std::string query =
      "SELECT RDB$EXCEPTION_NAME, RDB$MESSAGE FROM RDB$EXCEPTIONS ORDER BY 1;";
  EXPECT_EQ(QueryLines(copy, query), QueryLines(source, query));
}

// Declarations of each passing mechanism, the libraries' own and made-up
// ones; declaring needs no access to the library.
constexpr const char* kUdfScript = R"(
DECLARE EXTERNAL FUNCTION SNVL
  VARCHAR(100) BY DESCRIPTOR, VARCHAR(100) BY DESCRIPTOR, VARCHAR(100) BY DESCRIPTOR
  RETURNS PARAMETER 3 ENTRY_POINT 'sNvl' MODULE_NAME 'fbudf';
DECLARE EXTERNAL FUNCTION DOW TIMESTAMP, VARCHAR(15) RETURNS PARAMETER 2
  ENTRY_POINT 'DOW' MODULE_NAME 'fbudf';
DECLARE EXTERNAL FUNCTION INVL INT BY DESCRIPTOR, INT BY DESCRIPTOR
  RETURNS INT BY DESCRIPTOR ENTRY_POINT 'idNvl' MODULE_NAME 'fbudf';
DECLARE EXTERNAL FUNCTION LOWER_NULL CSTRING(255) NULL RETURNS CSTRING(255) FREE_IT
  ENTRY_POINT 'IB_UDF_lower' MODULE_NAME 'ib_udf';
DECLARE EXTERNAL FUNCTION DESC_FREED INTEGER BY DESCRIPTOR
  RETURNS INTEGER BY DESCRIPTOR FREE_IT ENTRY_POINT 'idNvl' MODULE_NAME 'fbudf';
DECLARE EXTERNAL FUNCTION "mod plus" INTEGER, INTEGER RETURNS INTEGER BY VALUE
  ENTRY_POINT 'IB_UDF_mod' MODULE_NAME 'ib_udf';
DECLARE EXTERNAL FUNCTION STRLEN_ CSTRING(32767) RETURNS INTEGER BY VALUE
  ENTRY_POINT 'IB_UDF_strlen' MODULE_NAME 'ib_udf';
DECLARE EXTERNAL FUNCTION BLOB_LEN BLOB RETURNS INTEGER BY VALUE
  ENTRY_POINT 'IB_UDF_strlen' MODULE_NAME 'ib_udf';
DECLARE EXTERNAL FUNCTION BLOB_COPY BLOB, INTEGER RETURNS BLOB
  ENTRY_POINT 'fn_blob' MODULE_NAME 'ib_udf';
DECLARE EXTERNAL FUNCTION SCALED NUMERIC(9,2), DOUBLE PRECISION RETURNS NUMERIC(18,4) BY VALUE
  ENTRY_POINT 'fn_scaled' MODULE_NAME 'ib_udf';
COMMIT;
)";

TEST_F(ObjectsOnServer, ExternalFunctionsOfEveryMechanismAreDeclaredAlike) {
  CreateDatabaseWithScript(source, kUdfScript);
  auto schema = LoadSchema(source, OIDBit(OIDUDF));
  ASSERT_EQ(schema->UDFCount(), 10);
  std::vector<std::string> ddl;
  for (int i = 0; i < schema->UDFCount(); ++i) {
    ddl.push_back(schema->UDFs(i)->GetOwnDdlText(false));
  }
  CreateDatabaseWithScript(copy);
  RunStatements(copy, ddl);
  // Two comparisons: the extracted DDL, and then the stored argument rows with their mechanism,
  // scale and precision. Sorting by function name and position makes the rows line up.
  EXPECT_EQ(ExtractSchema(copy), ExtractSchema(source));
  const std::string query =
      "SELECT F.RDB$FUNCTION_NAME, F.RDB$MODULE_NAME, F.RDB$ENTRYPOINT, F.RDB$RETURN_ARGUMENT,\n"
      "  A.RDB$ARGUMENT_POSITION, A.RDB$MECHANISM, A.RDB$FIELD_TYPE, A.RDB$FIELD_SCALE,\n"
      "  A.RDB$FIELD_LENGTH, A.RDB$FIELD_PRECISION, A.RDB$FIELD_SUB_TYPE, A.RDB$CHARACTER_SET_ID\n"
      "FROM RDB$FUNCTIONS F JOIN RDB$FUNCTION_ARGUMENTS A\n"
      "  ON A.RDB$FUNCTION_NAME = F.RDB$FUNCTION_NAME\n"
      "WHERE F.RDB$SYSTEM_FLAG = 0 ORDER BY 1, 5;";
  EXPECT_EQ(QueryLines(copy, query), QueryLines(source, query));
}

TEST_F(ObjectsOnServer, ExternalFunctionLoadsItsArgumentsInPositionOrder) {
  CreateDatabaseWithScript(source, kUdfScript);
  auto schema = LoadSchema(source, OIDBit(OIDUDF));
  const TMetaUDF* snvl = nullptr;
  const TMetaUDF* quoted = nullptr;
  // Looked up by name, so the test does not depend on the order of the functions. The pointers
  // refer to objects inside schema and are valid as long as it lives.
  for (int i = 0; i < schema->UDFCount(); ++i) {
    if (schema->UDFs(i)->Name == "SNVL") snvl = schema->UDFs(i);
    if (schema->UDFs(i)->Name == "\"mod plus\"") quoted = schema->UDFs(i);
  }
  ASSERT_NE(snvl, nullptr);
  ASSERT_NE(quoted, nullptr) << "a lower-case function name keeps its quotes";
  EXPECT_EQ(snvl->ModuleName, "fbudf");
  EXPECT_EQ(snvl->EntryPoint, "sNvl");
  EXPECT_EQ(snvl->ReturnArgument, 3);
  // SNVL returns its parameter 3, so it has no row at position 0 and its three rows are its three
  // parameters. Index 0 is then position 1, named "Field 1".
  ASSERT_EQ(snvl->ArgumentCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(snvl->Arguments(i)->ArgumentPosition, i + 1);
    EXPECT_EQ(snvl->Arguments(i)->Name, "Field " + std::to_string(i + 1));
    EXPECT_EQ(snvl->Arguments(i)->Mechanism, 2);
    EXPECT_EQ(snvl->Arguments(i)->FieldType, ctVarchar);
  }
  // Two parameters and a result by value make three rows here, with the result first at position
  // 0.
  ASSERT_EQ(quoted->ArgumentCount(), 3);
  EXPECT_EQ(quoted->Arguments(0)->ArgumentPosition, 0);
  EXPECT_EQ(quoted->Arguments(0)->Mechanism, 0);
}

TEST_F(ObjectsOnServer, ExternalFunctionWithoutArgumentOptionLoadsNoArguments) {
  CreateDatabaseWithScript(source, kUdfScript);
  auto database = MakeDatabase(source);
  TMetaDatabase schema;
  // The options must be set before the load, which is why this test fills a TMetaDatabase itself.
  // ObjectKinds still asks for the functions, while a UDFKinds of 0 drops their argument rows,
  // leaving ten functions with none.
  schema.ObjectKinds = OIDBit(OIDUDF);
  schema.UDFKinds = 0;
  TDrelTransaction transaction;
  transaction.SetDataBase(database.get());
  schema.LoadFromDatabase(transaction);
  ASSERT_EQ(schema.UDFCount(), 10);
  for (int i = 0; i < schema.UDFCount(); ++i) EXPECT_EQ(schema.UDFs(i)->ArgumentCount(), 0);
}

}  // namespace
