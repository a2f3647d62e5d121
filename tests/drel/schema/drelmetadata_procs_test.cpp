/*
 * Checks the texts and the loading of triggers, views, procedures and procedure grants, and at the
 * end the detection of characters lost from a source text. The TriggerDdl and ProcedureDdl
 * fixtures and the view tests build objects in memory under a TMetaDatabase and compare strings.
 * The ProcsOnServer tests load a scripted or sample database, and those that rebuild it pass the
 * schema through CloneOrderDdl, whose order lets objects refer to one another, and run the result
 * on a copy that already holds the tables. Both databases are then queried alike and the outputs
 * compared.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drel_statement.h"
#include "drelmetadata.h"
#include "drelmetadata_objects_fixture.h"

namespace {

// A set of actions has one bit for each, so combinations are made with | and do not remember any
// order.
constexpr TTriggerActions kInsert = 1u << taInsert;
constexpr TTriggerActions kUpdate = 1u << taUpdate;
constexpr TTriggerActions kDelete = 1u << taDelete;

// --- Triggers

TEST(TriggerType, DecodesSingleAndMultiActionCodings) {
  struct Case {
    int16_t type;
    TTriggerMoment moment;
    TTriggerActions actions;
  };
  // How a code splits up: add one, take the lowest bit as the moment (0 before, 1 after), then
  // read pairs of bits upwards as actions (1 insert, 2 update, 3 delete). So 113 gives 114, binary
  // 1110010: before, then 01, 00 + 10 read as insert and update, and 11 as delete. 28 gives 29,
  // binary 11101: after, update, delete.
  const Case cases[] = {
      {1, tmBefore, kInsert},
      {2, tmAfter, kInsert},
      {3, tmBefore, kUpdate},
      {4, tmAfter, kUpdate},
      {5, tmBefore, kDelete},
      {6, tmAfter, kDelete},
      {17, tmBefore, kInsert | kUpdate},
      {18, tmAfter, kInsert | kUpdate},
      {25, tmBefore, kInsert | kDelete},
      {28, tmAfter, kUpdate | kDelete},
      {113, tmBefore, kInsert | kUpdate | kDelete},
      {114, tmAfter, kInsert | kUpdate | kDelete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Left without values on purpose of the call: DecodeType takes both by reference and has to
    // fill them for each code.
    TTriggerMoment moment;
    TTriggerActions actions;
    TMetaTrigger::DecodeType(c.type, moment, actions);
    EXPECT_EQ(moment, c.moment);
    EXPECT_EQ(actions, c.actions);
  }
}

class TriggerDdl : public ::testing::Test {
 protected:
  // The trigger holds no table name of its own here. The "FOR T" in its text comes from the table
  // it was added to, so it must be created through the table's AddChild.
  TriggerDdl() {
    table->Name = "T";
    trigger = table->AddChild<TMetaTrigger>(OIDTableTrigger);
    trigger->Name = "TRG";
    // A trigger's source includes its AS and is written after the header as it stands. A
    // procedure's source, further down, begins after the AS.
    trigger->Source = "AS\r\nBEGIN\r\nEND";
  }
  // Has to be declared before table, whose initialiser calls AddChild on it.
  TMetaDatabase schema;
  TMetaTable* table = schema.AddChild<TMetaTable>(OIDTable);
  TMetaTrigger* trigger;
};

TEST_F(TriggerDdl, InactiveAfterDeleteWritesInactiveBeforeTheMoment) {
  trigger->Active = false;
  trigger->Moment = tmAfter;
  trigger->Actions = kDelete;
  trigger->Position = 5;
  EXPECT_EQ(trigger->GetOwnDdlText(false),
            "CREATE TRIGGER TRG FOR T\r\nINACTIVE AFTER DELETE POSITION 5\r\nAS\r\nBEGIN\r\nEND;");
  // The full text of an object adds the texts of its children; for this trigger there is nothing
  // to add, so the two are equal.
  EXPECT_EQ(trigger->GetDdlText(false), trigger->GetOwnDdlText(false));
}

// Codes 12 and 18 decode to the same moment and the same set, insert and update, yet were declared
// in different orders. The set cannot tell them apart, so the text takes the order from TypeCode.
TEST_F(TriggerDdl, ALoadedTypeKeepsTheOrderItNamesItsActionsIn) {
  struct Case {
    int16_t type;
    const char* header;
  };
  // 21 plus one is 22, binary 10110: before, then 11 for delete and 10 for update, hence DELETE OR
  // UPDATE.
  const Case cases[] = {
      {2, "AFTER INSERT"},
      {12, "AFTER UPDATE OR INSERT"},
      {18, "AFTER INSERT OR UPDATE"},
      {21, "BEFORE DELETE OR UPDATE"},
      {107, "BEFORE UPDATE OR INSERT OR DELETE"},
      {78, "AFTER DELETE OR INSERT OR UPDATE"},
      {113, "BEFORE INSERT OR UPDATE OR DELETE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The code and the decoded fields are set together, since the text follows the code's order
    // just as long as both agree.
    trigger->TypeCode = c.type;
    TMetaTrigger::DecodeType(c.type, trigger->Moment, trigger->Actions);
    EXPECT_EQ(trigger->GetOwnDdlText(false), std::string("CREATE TRIGGER TRG FOR T\r\n") +
                                                 c.header + " POSITION 0\r\nAS\r\nBEGIN\r\nEND;");
  }
  // Actions changed after the load no longer match the code: fixed order.
  trigger->TypeCode = 12;
  trigger->Moment = tmAfter;
  // Code 12 stands for update and insert, while the set now says insert and delete. The set wins,
  // otherwise an edited trigger would be written with its old actions.
  trigger->Actions = kInsert | kDelete;
  EXPECT_NE(trigger->GetOwnDdlText(false).find("AFTER INSERT OR DELETE POSITION"),
            std::string::npos);
}

TEST_F(TriggerDdl, SeveralActionsAreJoinedWithOrInFixedOrder) {
  // TypeCode is not touched in this test, so there is no declared order to follow and the fixed
  // one applies: insert, update, delete.
  TMetaTrigger::DecodeType(17, trigger->Moment, trigger->Actions);
  EXPECT_EQ(
      trigger->GetOwnDdlText(false),
      "CREATE TRIGGER TRG FOR T\r\nBEFORE INSERT OR UPDATE POSITION 0\r\nAS\r\nBEGIN\r\nEND;");
  trigger->Actions = kDelete | kUpdate | kInsert;
  // The searched text runs on to POSITION, which proves that no further action follows DELETE.
  EXPECT_NE(trigger->GetOwnDdlText(false).find("BEFORE INSERT OR UPDATE OR DELETE POSITION"),
            std::string::npos);
}

TEST_F(TriggerDdl, ActivationTextsNameTheTrigger) {
  // The name carries its own quotes, and both ALTER texts use it unchanged.
  trigger->Name = "\"low trg\"";
  EXPECT_EQ(trigger->GetDeactivateText(), "ALTER TRIGGER \"low trg\" INACTIVE;");
  EXPECT_EQ(trigger->GetActivateText(), "ALTER TRIGGER \"low trg\" ACTIVE;");
}

// --- Views

TEST(ViewDdl, ColumnNamesAreListedOnePerLine) {
  TMetaDatabase schema;
  TMetaView* view = schema.AddChild<TMetaView>(OIDView);
  view->Name = "V";
  // The view's source is the bare query. The AS line and the closing semicolon are added by the
  // text.
  view->Source = "SELECT X, Y FROM T";
  view->AddChild<TMetaField>(OIDViewField)->Name = "A";
  TMetaField* second = view->AddChild<TMetaField>(OIDViewField);
  second->Name = "B";
  second->FieldType = ctInteger;  // types are not written
  EXPECT_EQ(view->GetOwnDdlText(false),
            "CREATE VIEW V (\r\n   A,\r\n   B\r\n)\r\nAS\r\nSELECT X, Y FROM T;");
}

TEST(ViewDdl, TriggersFollowTheViewOnLinesOfTheirOwn) {
  TMetaDatabase schema;
  TMetaView* view = schema.AddChild<TMetaView>(OIDView);
  view->Name = "V";
  view->Source = "SELECT 1 FROM RDB$DATABASE";
  view->AddChild<TMetaField>(OIDViewField)->Name = "A";
  for (const char* name : {"V_BI", "V_BU"}) {
    TMetaTrigger* trigger = view->AddChild<TMetaTrigger>(OIDViewTrigers);
    trigger->Name = name;
    trigger->Actions = kInsert;
    trigger->Source = "AS BEGIN END";
  }
  // The view comes first because its triggers need it to exist. They follow in the order of
  // adding, joined by a CRLF, with none after the last.
  EXPECT_EQ(view->GetDdlText(false), view->GetOwnDdlText(false) + "\r\n" +
                                         view->Triggers(0)->GetOwnDdlText(false) + "\r\n" +
                                         view->Triggers(1)->GetOwnDdlText(false));
  // A trigger takes the name after FOR from its parent in the same way whether that is a table or
  // a view.
  EXPECT_NE(view->Triggers(1)->GetOwnDdlText(false).find("FOR V\r\n"), std::string::npos);
}

// --- Procedures

class ProcedureDdl : public ::testing::Test {
 protected:
  ProcedureDdl() {
    procedure->Name = "P";
    procedure->Source = "BEGIN END";
  }
  // The class and the list have to match: TMetaProcInField goes with OIDProcFieldIn,
  // TMetaProcOutField with OIDProcFieldOut. The length matters for types such as VARCHAR and stays
  // 0 for the others used here.
  template <class T>
  void AddParameter(int list, const char* name, TColumnType type, int16_t length = 0) {
    T* parameter = procedure->AddChild<T>(list);
    parameter->Name = name;
    parameter->FieldType = type;
    parameter->Length = length;
  }
  TMetaDatabase schema;
  // Initialised through schema, so it must remain declared after it; the constructor body then
  // fills the finished object.
  TMetaProcedure* procedure = schema.AddChild<TMetaProcedure>(OIDProcedure);
};

TEST_F(ProcedureDdl, WithoutParametersTheBodyFollowsTheName) {
  // The create text puts the body on the line of the AS, the alter text on the next line after a
  // trailing blank. The empty text does not use the source at all: it has a fixed body, here just
  // exit, as there are no outputs.
  EXPECT_EQ(procedure->GetOwnDdlText(false), "CREATE PROCEDURE P\r\nAS BEGIN END;");
  EXPECT_EQ(procedure->GetAlterDdlText(), "ALTER PROCEDURE P\r\nAS \r\nBEGIN END;");
  EXPECT_EQ(procedure->GetEmptyDdlText(), "CREATE PROCEDURE P\r\nAS\r\nbegin\r\n  exit;\r\nend;");
}

TEST_F(ProcedureDdl, ParametersAreListedOnePerLine) {
  AddParameter<TMetaProcInField>(OIDProcFieldIn, "A", ctInteger);
  AddParameter<TMetaProcInField>(OIDProcFieldIn, "\"b\"", ctVarchar, 10);
  AddParameter<TMetaProcOutField>(OIDProcFieldOut, "C", ctInteger);
  AddParameter<TMetaProcOutField>(OIDProcFieldOut, "D", ctDate);
  const std::string header =
      "PROCEDURE P (\r\n   A INTEGER,\r\n   \"b\" VARCHAR(10))\r\n"
      "RETURNS (\r\n   C INTEGER,\r\n   D DATE)";
  EXPECT_EQ(procedure->GetOwnDdlText(false), "CREATE " + header + "\r\nAS BEGIN END;");
  EXPECT_EQ(procedure->GetAlterDdlText(), "ALTER " + header + "\r\nAS \r\nBEGIN END;");
  // With outputs the placeholder body is suspend in place of exit. That keeps the procedure
  // selectable, so another body that selects from it compiles before the real body is in place.
  EXPECT_EQ(procedure->GetEmptyDdlText(),
            "CREATE " + header + "\r\nAS\r\nbegin\r\n  suspend;\r\nend;");
}

// Without inputs no empty brackets are written after the name; RETURNS opens the next line.
TEST_F(ProcedureDdl, OutputsAloneGetReturnsWithoutInputBrackets) {
  AddParameter<TMetaProcOutField>(OIDProcFieldOut, "C", ctInteger);
  EXPECT_EQ(
      procedure->GetEmptyDdlText(),
      "CREATE PROCEDURE P\r\nRETURNS (\r\n   C INTEGER)\r\nAS\r\nbegin\r\n  suspend;\r\nend;");
}

TEST_F(ProcedureDdl, BodyOpeningWithDeclarationsIsIndentedByTwoBlanks) {
  struct Case {
    const char* source;
    const char* body;
  };
  // Blank space around the source is cut first, and two blanks are added when what is left starts
  // with DECLARE in either case. The second case therefore comes out as it went in: its two blanks
  // are removed and put back. Line breaks inside the body are kept. "DEC" is shorter than the
  // keyword and the last source is empty; both must pass through unchanged.
  const Case cases[] = {
      {"\r\nDECLARE VARIABLE X INTEGER;\r\nBEGIN END\r\n",
       "  DECLARE VARIABLE X INTEGER;\r\nBEGIN END"},
      {"  declare variable x integer; begin end", "  declare variable x integer; begin end"},
      {"\n\tBEGIN\r\n  X = 1;\r\nEND \n", "BEGIN\r\n  X = 1;\r\nEND"},
      {"DEC", "DEC"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    procedure->Source = c.source;
    EXPECT_EQ(procedure->GetOwnDdlText(false),
              std::string("CREATE PROCEDURE P\r\nAS ") + c.body + ";");
    EXPECT_EQ(procedure->GetAlterDdlText(),
              std::string("ALTER PROCEDURE P\r\nAS \r\n") + c.body + ";");
  }
}

// --- Loading and round trips through the server

constexpr const char* kTablesScript = R"(
CREATE TABLE T1 (ID INTEGER NOT NULL, NAME VARCHAR(20), QTY NUMERIC(9,2));
CREATE TABLE LOG_T (MSG VARCHAR(40));
COMMIT;
)";

// Triggers of every moment and action combination, inactive ones and
// positions; views with and without a column list and a trigger on a view;
// procedures with and without inputs and outputs, bodies that open with
// DECLARE VARIABLE or BEGIN, one calling a procedure that comes after it in
// name order, and selectable ones.
constexpr const char* kObjectsScript = R"(
CREATE VIEW V1 (VID, VNAME) AS SELECT ID, NAME FROM T1 WHERE ID > 0;
CREATE VIEW "low view" AS SELECT ID, QTY FROM T1;
SET TERM ^;
CREATE TRIGGER T1_BI FOR T1 ACTIVE BEFORE INSERT POSITION 0 AS BEGIN NEW.NAME = 'x'; END^
CREATE TRIGGER T1_AI FOR T1 AFTER INSERT POSITION 1 AS BEGIN END^
CREATE TRIGGER T1_BU FOR T1 BEFORE UPDATE AS BEGIN END^
CREATE TRIGGER T1_AU FOR T1 INACTIVE AFTER UPDATE POSITION 2 AS BEGIN END^
CREATE TRIGGER T1_BD FOR T1 BEFORE DELETE POSITION 3 AS BEGIN END^
CREATE TRIGGER T1_AD FOR T1 INACTIVE AFTER DELETE POSITION 5 AS BEGIN END^
CREATE TRIGGER T1_BIU FOR T1 BEFORE INSERT OR UPDATE AS BEGIN END^
CREATE TRIGGER T1_AIU FOR T1 AFTER INSERT OR UPDATE POSITION 1 AS BEGIN END^
CREATE TRIGGER T1_BID FOR T1 BEFORE INSERT OR DELETE AS BEGIN END^
CREATE TRIGGER T1_AID FOR T1 AFTER INSERT OR DELETE AS BEGIN END^
CREATE TRIGGER T1_AUD FOR T1 INACTIVE AFTER UPDATE OR DELETE AS BEGIN END^
CREATE TRIGGER T1_BUD FOR T1 INACTIVE BEFORE UPDATE OR DELETE POSITION 7 AS BEGIN END^
CREATE TRIGGER T1_AIUD FOR T1 AFTER INSERT OR UPDATE OR DELETE POSITION 10 AS
DECLARE VARIABLE N INTEGER;
BEGIN
  N = 1;
END^
CREATE TRIGGER T1_BIUD FOR T1 BEFORE INSERT OR UPDATE OR DELETE POSITION 32767 AS BEGIN END^
CREATE TRIGGER "low trig" FOR T1 BEFORE INSERT AS BEGIN END^
CREATE TRIGGER V1_BI FOR V1 BEFORE INSERT AS
BEGIN
  INSERT INTO T1 (ID, NAME) VALUES (NEW.VID, NEW.VNAME);
END^
CREATE PROCEDURE Z_CALLEE (A INTEGER) RETURNS (B INTEGER) AS
BEGIN
  B = A * 2;
  SUSPEND;
END^
CREATE PROCEDURE A_CALLER (X INTEGER) RETURNS (Y INTEGER) AS
DECLARE VARIABLE T INTEGER;
BEGIN
  SELECT B FROM Z_CALLEE(:X) INTO :T;
  Y = T + 1;
END^
CREATE PROCEDURE P_NONE AS
BEGIN
  INSERT INTO LOG_T VALUES ('none');
END^
CREATE PROCEDURE P_IN_ONLY (A VARCHAR(10), B NUMERIC(9,2), C BLOB SUB_TYPE 1, "low param" DATE)
AS
  declare variable d integer;
begin
  d = 1;
end^
CREATE PROCEDURE P_OUT_ONLY RETURNS (R_ID INTEGER, R_NAME VARCHAR(20)) AS
BEGIN
  FOR SELECT ID, NAME FROM T1 INTO :R_ID, :R_NAME DO SUSPEND;
END^
CREATE PROCEDURE "low proc" (A BIGINT) RETURNS ("out" DOUBLE PRECISION) AS BEGIN "out" = A; END^
SET TERM ;^
COMMIT;
)";

// The schema's procedures, views and triggers written in the clone's order:
// procedures with empty bodies, views, triggers, then the procedure bodies.
std::vector<std::string> CloneOrderDdl(const TMetaDatabase& schema) {
  // The tables have to be on the target already, as nothing here creates them.
  std::vector<std::string> ddl;
  // Placeholders with the full parameter lists come first, so that a view, trigger or body can
  // name any procedure. A_CALLER selects from Z_CALLEE, which comes later in name order; creating
  // the two with their real bodies in that order would fail.
  for (int i = 0; i < schema.ProcedureCount(); ++i) {
    ddl.push_back(schema.Procedures(i)->GetEmptyDdlText());
  }
  for (int i = 0; i < schema.ViewCount(); ++i) {
    ddl.push_back(schema.Views(i)->GetOwnDdlText(false));
  }
  // Table triggers can refer to the procedures and views created above.
  for (int i = 0; i < schema.TableCount(); ++i) {
    for (int k = 0; k < schema.Tables(i)->TriggerCount(); ++k) {
      ddl.push_back(schema.Tables(i)->Triggers(k)->GetOwnDdlText(false));
    }
  }
  // These need their views, which exist by now. A view's own text leaves its triggers out, so
  // without this loop they would be lost.
  for (int i = 0; i < schema.ViewCount(); ++i) {
    for (int k = 0; k < schema.Views(i)->TriggerCount(); ++k) {
      ddl.push_back(schema.Views(i)->Triggers(k)->GetOwnDdlText(false));
    }
  }
  // The bodies go last, when all the objects written above exist. ALTER replaces the placeholder
  // body and repeats the parameters.
  for (int i = 0; i < schema.ProcedureCount(); ++i) {
    ddl.push_back(schema.Procedures(i)->GetAlterDdlText());
  }
  return ddl;
}

class ProcsOnServer : public ::testing::Test {
 protected:
  // First member, because the two paths below are initialised from it.
  TTempDir dir;
  std::string source = dir.File("source.fdb");
  std::string copy = dir.File("copy.fdb");
};

TEST_F(ProcsOnServer, TriggersViewsAndProceduresLoad) {
  CreateDatabaseWithScript(source, std::string(kTablesScript) + kObjectsScript);
  auto schema = LoadSchema(source);

  ASSERT_EQ(schema->TableCount(), 2);
  // LOG_T sorts before T1, so T1 is at index 1.
  const TMetaTable* t1 = schema->Tables(1);
  ASSERT_EQ(t1->Name, "T1");
  // Fourteen triggers with upper-case names and "low trig". V1_BI belongs to the view and is
  // counted there.
  ASSERT_EQ(t1->TriggerCount(), 15);
  const TMetaTrigger* ad = t1->Triggers(0);  // by name: T1_AD first
  EXPECT_EQ(ad->Name, "T1_AD");
  EXPECT_EQ(ad->Moment, tmAfter);
  EXPECT_EQ(ad->Actions, kDelete);
  EXPECT_EQ(ad->Position, 5);
  EXPECT_FALSE(ad->Active);
  EXPECT_EQ(ad->Source, "AS BEGIN END");
  // Sorted by the stored name, in which lower case follows upper case. The quotes are not part of
  // it; counted in, they would put this trigger first.
  EXPECT_EQ(t1->Triggers(14)->Name, "\"low trig\"");

  ASSERT_EQ(schema->ViewCount(), 2);
  const TMetaView* v1 = schema->Views(0);
  EXPECT_EQ(v1->Name, "V1");
  EXPECT_EQ(v1->Source, "SELECT ID, NAME FROM T1 WHERE ID > 0");
  ASSERT_EQ(v1->FieldCount(), 2);
  // The column names come from the view's own list, VID and VNAME, and not from the columns it
  // selects.
  EXPECT_EQ(v1->Fields(0)->Name, "VID");
  EXPECT_EQ(v1->Fields(1)->Name, "VNAME");
  ASSERT_EQ(v1->TriggerCount(), 1);
  EXPECT_EQ(v1->Triggers(0)->Name, "V1_BI");
  EXPECT_EQ(schema->Views(1)->Name, "\"low view\"");

  ASSERT_EQ(schema->ProcedureCount(), 6);
  const TMetaProcedure* caller = schema->Procedures(0);
  EXPECT_EQ(caller->Name, "A_CALLER");
  // X is the one input and Y the one output; the variable T declared in the body is not a
  // parameter and must not appear in either list.
  ASSERT_EQ(caller->InputFieldCount(), 1);
  EXPECT_EQ(caller->InputFields(0)->Name, "X");
  ASSERT_EQ(caller->OutputFieldCount(), 1);
  EXPECT_EQ(caller->OutputFields(0)->Name, "Y");
  const TMetaProcedure* inOnly = schema->Procedures(1);
  EXPECT_EQ(inOnly->Name, "P_IN_ONLY");
  ASSERT_EQ(inOnly->InputFieldCount(), 4);
  EXPECT_EQ(inOnly->InputFields(3)->Name, "\"low param\"");
  EXPECT_EQ(inOnly->OutputFieldCount(), 0);
  const TMetaProcedure* none = schema->Procedures(2);
  EXPECT_EQ(none->Name, "P_NONE");
  EXPECT_EQ(none->InputFieldCount(), 0);
  EXPECT_EQ(none->OutputFieldCount(), 0);
  EXPECT_EQ(schema->Procedures(3)->OutputFieldCount(), 2);
  EXPECT_EQ(schema->Procedures(5)->Name, "\"low proc\"");
}

TEST_F(ProcsOnServer, TextsRecreateTheObjectsInCloneOrder) {
  CreateDatabaseWithScript(source, std::string(kTablesScript) + kObjectsScript);
  auto schema = LoadSchema(source);
  // The copy starts with the same tables but none of the views, triggers or procedures, so
  // whatever matches afterwards was made by the texts.
  CreateDatabaseWithScript(copy, kTablesScript);
  RunStatements(copy, CloneOrderDdl(*schema));
  EXPECT_EQ(ExtractSchema(copy), ExtractSchema(source));
  // The pieces isql -x leaves out or rewrites: trigger type codes and flags,
  // parameter order and types.
  const std::string query =
      "SELECT RDB$TRIGGER_NAME, RDB$RELATION_NAME, RDB$TRIGGER_SEQUENCE, RDB$TRIGGER_TYPE,\n"
      "  RDB$TRIGGER_INACTIVE FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1;\n"
      "SELECT P.RDB$PROCEDURE_NAME, P.RDB$PARAMETER_NAME, P.RDB$PARAMETER_TYPE,\n"
      "  P.RDB$PARAMETER_NUMBER, F.RDB$FIELD_TYPE, F.RDB$FIELD_LENGTH, F.RDB$FIELD_SCALE,\n"
      "  F.RDB$FIELD_SUB_TYPE FROM RDB$PROCEDURE_PARAMETERS P\n"
      "  JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = P.RDB$FIELD_SOURCE\n"
      "  WHERE P.RDB$SYSTEM_FLAG = 0 ORDER BY 1, 3, 4;\n"
      "SELECT RDB$PROCEDURE_NAME, RDB$PROCEDURE_TYPE FROM RDB$PROCEDURES ORDER BY 1;";
  // The trigger type codes also cover the order of actions: one written in another order would get
  // a different code and fail here.
  EXPECT_EQ(QueryLines(copy, query), QueryLines(source, query));
}

TEST_F(ProcsOnServer, ClonedProceduresAndViewsWork) {
  CreateDatabaseWithScript(source, std::string(kTablesScript) + kObjectsScript);
  auto schema = LoadSchema(source);
  CreateDatabaseWithScript(copy, kTablesScript);
  RunStatements(copy, CloneOrderDdl(*schema));
  // This runs the objects instead of comparing their definitions. The insert goes into the view
  // and reaches T1, where T1_BI replaces the name by 'x', so P_OUT_ONLY reads back 'x' and not
  // 'four'. The rollback at the end leaves both databases without the row.
  const std::string script =
      "INSERT INTO V1 (VID, VNAME) VALUES (4, 'four');\n"
      "EXECUTE PROCEDURE A_CALLER(5);\n"
      "SELECT R_ID, R_NAME FROM P_OUT_ONLY;\n"
      "SELECT ID, QTY FROM \"low view\";\n"
      "ROLLBACK;\n";
  const std::string output = QueryLines(copy, script);
  EXPECT_EQ(output, QueryLines(source, script));
  EXPECT_NE(output.find("11"), std::string::npos) << output;  // A_CALLER(5) = 5 * 2 + 1
}

TEST_F(ProcsOnServer, ProcedureGrantsFoldIntoOneGrantPerOption) {
  // Rows as the grants query orders them (option, user type, user, grantor):
  // a repeated row, then grantees of three kinds without and one with the
  // grant option.
  CreateDatabaseWithScript(source);
  auto database = MakeDatabase(source);
  TDrelTransaction transaction;
  transaction.SetDataBase(database.get());
  TDrelQuery rows(&transaction);
  // The columns are grantee, grantor, privilege, grant option and grantee type. The casts to
  // CHAR(31) pad the names with blanks, as in the system tables, so the loader has to trim them
  // for "ALICE" and "SYSDBA" to match below.
  rows.SetSQLText(
      "SELECT CAST(U AS CHAR(31)), CAST('SYSDBA' AS CHAR(31)), 'X', O, T FROM ("
      "SELECT 'P_OTHER' U, 0 O, 5 T FROM RDB$DATABASE UNION ALL "
      "SELECT 'ALICE', 0, 8 FROM RDB$DATABASE UNION ALL "
      "SELECT 'ALICE', 0, 8 FROM RDB$DATABASE UNION ALL "
      "SELECT 'BOB', 0, 8 FROM RDB$DATABASE UNION ALL "
      "SELECT 'READER', 0, 13 FROM RDB$DATABASE UNION ALL "
      "SELECT 'CAROL', 1, 8 FROM RDB$DATABASE)");
  // LoadProcedureGrants reads from a query that is already open; the procedure itself is not in
  // the database and needs no more than a name.
  rows.Open();
  TMetaDatabase schema;
  TMetaProcedure* procedure = schema.AddChild<TMetaProcedure>(OIDProcedure);
  procedure->Name = "P";
  procedure->LoadProcedureGrants(rows);

  // Rows are gathered by grant option and grantor together. Six rows from one grantor with two
  // option values make two grants.
  ASSERT_EQ(procedure->GrantCount(), 2);
  const TMetaProcedureGrant* plain = procedure->FindProcedureGrant(false, "SYSDBA");
  const TMetaProcedureGrant* withOption = procedure->FindProcedureGrant(true, "SYSDBA");
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(withOption, nullptr);
  // The rows without the option come first, so their grant is created first.
  EXPECT_EQ(plain, procedure->Grants(0));
  EXPECT_EQ(plain->GetChildCount(glUser), 2);  // ALICE once, BOB
  EXPECT_EQ(plain->GetChild(glUser, 0)->Name, "ALICE");
  // Grantees are kept in a list for each kind: type 13 went to the roles, type 5 to the procedures
  // and type 8 to the users.
  EXPECT_EQ(plain->GetChildCount(glRole), 1);
  EXPECT_EQ(plain->GetChildCount(glProcedure), 1);
  EXPECT_EQ(withOption->GetChildCount(glUser), 1);
  EXPECT_EQ(withOption->GetChild(glUser, 0)->Name, "CAROL");
  EXPECT_TRUE(withOption->GrantOption);
}

TEST_F(ProcsOnServer, ProcedureGrantsAreGrantedAgain) {
  CreateDatabaseWithScript(source,
                           std::string(kTablesScript) + kObjectsScript +
                               "CREATE ROLE READER;\n"
                               "GRANT EXECUTE ON PROCEDURE A_CALLER TO ALICE, BOB;\n"
                               "GRANT EXECUTE ON PROCEDURE A_CALLER TO ROLE READER;\n"
                               "GRANT EXECUTE ON PROCEDURE A_CALLER TO PROCEDURE P_NONE;\n"
                               "GRANT EXECUTE ON PROCEDURE A_CALLER TO CAROL WITH GRANT OPTION;\n"
                               "COMMIT;\n");
  auto schema = LoadSchema(source);
  const TMetaProcedure* caller = schema->Procedures(0);
  ASSERT_EQ(caller->Name, "A_CALLER");
  // The four GRANT statements load as two grants, because three of them differ just in the
  // grantees.
  ASSERT_EQ(caller->GrantCount(), 2);
  // The role must be created here, as CloneOrderDdl writes none and a grant to a missing role
  // would be refused.
  CreateDatabaseWithScript(copy, kTablesScript + std::string("CREATE ROLE READER;\nCOMMIT;\n"));
  std::vector<std::string> ddl = CloneOrderDdl(*schema);
  // Added after everything else: the grants name A_CALLER and the grantee P_NONE, and both must
  // exist.
  for (int i = 0; i < caller->GrantCount(); ++i) {
    ddl.push_back(caller->Grants(i)->GetOwnDdlText(false));
  }
  RunStatements(copy, ddl);
  // Rows whose grantee is also the grantor are left out, which removes the owner's own privileges
  // and leaves what the GRANT statements added.
  const std::string query =
      "SELECT RDB$USER, RDB$USER_TYPE, RDB$PRIVILEGE, RDB$GRANT_OPTION FROM RDB$USER_PRIVILEGES\n"
      "  WHERE RDB$RELATION_NAME = 'A_CALLER' AND RDB$USER <> RDB$GRANTOR ORDER BY 1, 2;";
  EXPECT_EQ(QueryLines(copy, query), QueryLines(source, query));
}

// --- The employee sample

TEST_F(ProcsOnServer, EmployeeSampleObjectsLoadAndRecreateThemselves) {
  MakeEmployeeDatabase(source);
  auto schema = LoadSchema(source);
  // Guards against an empty load, with which the comparisons at the end would have little to
  // check.
  EXPECT_GT(schema->GeneratorCount(), 0);
  EXPECT_GT(schema->ExceptionCount(), 0);
  EXPECT_GT(schema->ProcedureCount(), 0);
  EXPECT_GT(schema->ViewCount(), 0);

  // An empty database holding the sample's domains and tables.
  CreateDatabaseWithScript(copy);
  std::vector<std::string> ddl;
  // Domains go before the tables, whose columns may be based on them.
  for (int i = 0; i < schema->DomainCount(); ++i) {
    ddl.push_back(schema->Domains(i)->GetOwnDdlText(false));
  }
  for (int i = 0; i < schema->TableCount(); ++i) {
    ddl.push_back(schema->Tables(i)->GetOwnDdlText(false));
  }
  // Computed columns wait until all tables exist, since an expression may refer to another table.
  for (int i = 0; i < schema->TableCount(); ++i) {
    for (const std::string& text : schema->Tables(i)->ComputedColumnTexts(false))
      ddl.push_back(text);
  }
  RunStatements(copy, ddl);

  ddl.clear();
  // Generators and exceptions go ahead of the triggers and procedures, whose bodies may name them.
  // Each generator is created before it is set, as the set would be refused otherwise.
  for (int i = 0; i < schema->GeneratorCount(); ++i) {
    ddl.push_back(schema->Generators(i)->GetCreateText());
    ddl.push_back(schema->Generators(i)->GetSetValueText());
  }
  for (int i = 0; i < schema->ExceptionCount(); ++i) {
    ddl.push_back(schema->Exceptions(i)->GetOwnDdlText(false));
  }
  const std::vector<std::string> rest = CloneOrderDdl(*schema);
  ddl.insert(ddl.end(), rest.begin(), rest.end());
  RunStatements(copy, ddl);

  // The trigger, view and procedure sources are blobs, and isql prints a blob column with its id,
  // which need not agree between two databases. Cast to VARCHAR, the text itself is compared.
  const std::string query =
      "SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1;\n"
      "SELECT GEN_ID(EMP_NO_GEN, 0), GEN_ID(CUST_NO_GEN, 0) FROM RDB$DATABASE;\n"
      "SELECT RDB$EXCEPTION_NAME, RDB$MESSAGE FROM RDB$EXCEPTIONS ORDER BY 1;\n"
      "SELECT RDB$TRIGGER_NAME, RDB$RELATION_NAME, RDB$TRIGGER_SEQUENCE, RDB$TRIGGER_TYPE,\n"
      "  RDB$TRIGGER_INACTIVE, CAST(RDB$TRIGGER_SOURCE AS VARCHAR(8000))\n"
      "  FROM RDB$TRIGGERS WHERE RDB$SYSTEM_FLAG = 0 ORDER BY 1;\n"
      "SELECT RDB$RELATION_NAME, CAST(RDB$VIEW_SOURCE AS VARCHAR(8000)) FROM RDB$RELATIONS\n"
      "  WHERE RDB$VIEW_BLR IS NOT NULL AND RDB$SYSTEM_FLAG = 0 ORDER BY 1;\n"
      "SELECT RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$FIELD_POSITION FROM RDB$RELATION_FIELDS\n"
      "  WHERE RDB$RELATION_NAME IN (SELECT RDB$RELATION_NAME FROM RDB$RELATIONS\n"
      "    WHERE RDB$VIEW_BLR IS NOT NULL AND RDB$SYSTEM_FLAG = 0) ORDER BY 1, 3;\n"
      "SELECT RDB$PROCEDURE_NAME, RDB$PROCEDURE_TYPE, RDB$PROCEDURE_INPUTS,\n"
      "  RDB$PROCEDURE_OUTPUTS, CAST(RDB$PROCEDURE_SOURCE AS VARCHAR(8000))\n"
      "  FROM RDB$PROCEDURES ORDER BY 1;\n"
      "SELECT P.RDB$PROCEDURE_NAME, P.RDB$PARAMETER_NAME, P.RDB$PARAMETER_TYPE,\n"
      "  P.RDB$PARAMETER_NUMBER, F.RDB$FIELD_TYPE, F.RDB$FIELD_LENGTH, F.RDB$FIELD_SCALE\n"
      "  FROM RDB$PROCEDURE_PARAMETERS P\n"
      "  JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = P.RDB$FIELD_SOURCE ORDER BY 1, 3, 4;";
  EXPECT_EQ(QueryLines(copy, query), QueryLines(source, query));
}

}  // namespace

namespace {

TEST(SourceLostCharacters, OnlyALiteralWithAQuestionMarkTheCompiledFormLacks) {
  struct Case {
    const char* what;
    std::string source;
    std::string compiled;
    bool lost;
  };
  // A source counts as damaged when at least one string literal with a question mark cannot be
  // found in the compiled form. In the seventh case 'a?' is found and 'b?' is not, which is
  // enough. Doubled quotes are undone before the search, so it''s? is looked up as it's?. Comments
  // and quoted names are skipped, and a comment that never closes runs to the end of the text,
  // hiding the quotes inside it.
  const Case cases[] = {
      {"the engine wrote '?' for a byte", "select '?t?' from t", "\x04\x15\x03\xE9t\xE9", true},
      {"a real question mark is in the compiled form", "select 'what?' from t", "..what?..", false},
      {"a doubled quote stands for one", "select 'it''s?' from t", "..it's?..", false},
      {"a literal without '?'", "select 'abc' from t", "..", false},
      {"a '?' in a comment", "select 1 /* why? */ from t -- or?\n", "..", false},
      {"a '?' in a quoted name", "select \"A?\" from t", "..", false},
      {"the second literal lost one", "select 'a?', 'b?' from t", "..a?..", true},
      {"an unclosed comment", "select 1 /* '?'", "..", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SourceLostCharacters(c.source, c.compiled), c.lost) << c.what;
  }
}

}  // namespace
