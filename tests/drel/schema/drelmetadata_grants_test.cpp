/*
 * Checks that privilege rows of a Firebird database become grant nodes, and that the statements
 * these nodes write restore the same privileges. The first tests build small trees by hand and
 * compare texts and captions. The GrantRows tests then give the loaders rows from literal SELECTs,
 * so that each case controls the content and order of its rows; they share one connection, whose
 * transaction is rolled back after each test. The last test joins both halves: it loads a real
 * schema, runs the statements on a copy and compares the privilege tables.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "drel_statement.h"
#include "drel_transaction.h"
#include "drelerror.h"
#include "drelmetadata.h"
#include "isql.h"
#include "testdb.h"

namespace {

// The list number chooses the child list the grantee goes into: one of the gl values for object
// and column grants, 0 for role grants. The name is passed raw, because quoting is left to the
// statement. The grantor is set by hand, as no loader is involved.
template <class T>
T* AddGranteeNode(TMetaNode& grant, int list, const std::string& name) {
  auto* grantee = grant.AddChild<T>(list);
  grantee->Name = name;
  grantee->Grantor = "SYSDBA";
  return grantee;
}

// A database tree holding one table T, one procedure P and one role R.
struct SmallTree {
  SmallTree() {
    table = database.AddChild<TMetaTable>(OIDTable);
    table->Name = "T";
    procedure = database.AddChild<TMetaProcedure>(OIDProcedure);
    procedure->Name = "P";
    role = database.AddChild<TMetaRole>(OIDRole);
    role->Name = "R";
    // The blanks imitate the padding of a fixed-width CHAR column, so the test on the role's text
    // can show that the owner is trimmed before it goes into the comment.
    role->OwnerName = "SYSDBA                         ";
  }

  TMetaDatabase database;
  TMetaTable* table;
  TMetaProcedure* procedure;
  TMetaRole* role;
};

// The DDL of each object and column grant of a table or view, in list order.
std::vector<std::string> GrantTexts(const TMetaBaseTable& object) {
  std::vector<std::string> texts;
  for (int i = 0; i < object.GrantCount(); ++i)
    texts.push_back(object.Grants(i)->GetDdlText(false));
  // Object grants come first and column grants after them, whatever order they were loaded in.
  // Expected lists in the tests below have to follow this.
  for (int i = 0; i < object.FieldGrantCount(); ++i) {
    texts.push_back(object.FieldGrants(i)->GetDdlText(false));
  }
  return texts;
}

}  // namespace

// ---------------------------------------------------------------------------
// Statements and captions of nodes built in memory

TEST(GrantDdl, RoleIsCreatedWithItsTrimmedOwnerInAComment) {
  SmallTree tree;
  EXPECT_EQ(tree.role->GetDdlText(false), "CREATE ROLE R; /* By user SYSDBA */");
  auto* lower = tree.database.AddChild<TMetaRole>(OIDRole);
  // A role's name is kept in SQL form, so it goes through QuoteName here. Grantee names are kept
  // raw instead; mixing up the two would leave quotes out or double them.
  lower->Name = lower->QuoteName("lowrole");
  lower->OwnerName = "Bob */ DROP TABLE T; /*";
  // The owner cannot end the comment and smuggle a statement in.
  EXPECT_EQ(lower->GetDdlText(false),
            "CREATE ROLE \"lowrole\"; /* By user Bob * / DROP TABLE T; /* */");
}

// In a membership grant the role is written between quotes even where CREATE ROLE would leave them
// out, so R becomes "R". A name that already has its quotes is used as it stands. The option of a
// role is called ADMIN, both in the statement and in the caption, whereas objects use GRANT.
TEST(GrantDdl, RoleMembershipNamesTheRoleBetweenQuotes) {
  SmallTree tree;
  auto* plain = tree.role->AddChild<TMetaRoleGrant>(OIDRoleGrant);
  AddGranteeNode<TMetaUserGrantee>(*plain, 0, "U1");
  AddGranteeNode<TMetaUserGrantee>(*plain, 0, "U2");
  auto* admin = tree.role->AddChild<TMetaRoleGrant>(OIDRoleGrant);
  admin->GrantOption = true;
  AddGranteeNode<TMetaUserGrantee>(*admin, 0, "U");
  EXPECT_EQ(plain->GetDdlText(false), "GRANT \"R\" TO U1, U2;");
  EXPECT_EQ(admin->GetDdlText(false), "GRANT \"R\" TO U WITH ADMIN OPTION;");
  EXPECT_EQ(plain->GetSqlName(), "R");
  EXPECT_EQ(admin->GetSqlName(), "R [ADMIN]");

  // The role's Name is in SQL form; it is not quoted a second time.
  const std::pair<std::string, std::string> names[] = {
      {"lowrole", "GRANT \"lowrole\" TO U;"},
      {"USER", "GRANT \"USER\" TO U;"},
      {"A\"B", "GRANT \"A\"\"B\" TO U;"},
  };
  for (const auto& [raw, ddl] : names) {
    auto* role = tree.database.AddChild<TMetaRole>(OIDRole);
    role->Name = role->QuoteName(raw);
    auto* grant = role->AddChild<TMetaRoleGrant>(OIDRoleGrant);
    AddGranteeNode<TMetaUserGrantee>(*grant, 0, "U");
    EXPECT_EQ(grant->GetDdlText(false), ddl);
  }
}

// The text and caption are built anew from the node's fields on each call, which is why clearing
// the option on the same node is enough to lose the [GRANT] suffix.
TEST(GrantDdl, ProcedureGrantWritesExecuteAndItsCaption) {
  SmallTree tree;
  auto* grant = tree.procedure->AddChild<TMetaProcedureGrant>(OIDProcedureGrant);
  AddGranteeNode<TMetaUserGrantee>(*grant, glUser, "U");
  grant->GrantOption = true;
  EXPECT_EQ(grant->GetDdlText(false), "GRANT EXECUTE ON PROCEDURE P TO U WITH GRANT OPTION;");
  EXPECT_EQ(grant->GetSqlName(), "P : EXECUTE [GRANT]");
  grant->GrantOption = false;
  EXPECT_EQ(grant->GetSqlName(), "P : EXECUTE");
}

// The privileges are a bit mask, so the order in which a caller combines the flags is lost:
// tpDelete | tpUpdate is written as UPDATE,DELETE. The full mask, 31, is not spelled out but
// becomes ALL PRIVILEGES. The caption follows the same rules as the statement.
TEST(GrantDdl, TablePrivilegesAreListedInFixedOrderOrAsAllPrivileges) {
  struct Case {
    uint8_t privileges;
    bool option;
    std::string ddl;
    std::string caption;
  };
  const Case cases[] = {
      {tpSelect | tpInsert, false, "GRANT SELECT,INSERT ON T TO A;", "T : SELECT,INSERT"},
      {tpReferences | tpSelect, true, "GRANT SELECT,REFERENCES ON T TO A WITH GRANT OPTION;",
       "T : SELECT,REFERENCES [GRANT]"},
      {tpDelete | tpUpdate, false, "GRANT UPDATE,DELETE ON T TO A;", "T : UPDATE,DELETE"},
      {31, false, "GRANT ALL PRIVILEGES ON T TO A;", "T : ALL PRIVILEGES"},
      {31, true, "GRANT ALL PRIVILEGES ON T TO A WITH GRANT OPTION;", "T : ALL PRIVILEGES [GRANT]"},
  };
  for (const auto& c : cases) {
    // A new tree for each case keeps T at a single grant, with nothing left over from the case
    // before.
    SmallTree tree;
    auto* grant = tree.table->AddChild<TMetaTableGrant>(OIDTableGrant);
    grant->Privileges = c.privileges;
    grant->GrantOption = c.option;
    AddGranteeNode<TMetaUserGrantee>(*grant, glUser, "A");
    EXPECT_EQ(grant->GetDdlText(false), c.ddl);
    EXPECT_EQ(grant->GetSqlName(), c.caption);
  }
}

// The lists are written as users, roles, procedures, triggers, views, and inside a list the order
// of adding is kept, so A stays before PUBLIC. Users and roles have no kind word in front; the
// server tells them apart by name.
TEST(GrantDdl, GranteesAreWrittenListByListWithTheirKindWord) {
  SmallTree tree;
  auto* grant = tree.table->AddChild<TMetaTableGrant>(OIDTableGrant);
  grant->Privileges = tpSelect;
  // Added out of list order: the statement still goes list by list.
  AddGranteeNode<TMetaViewGrantee>(*grant, glView, "V");
  AddGranteeNode<TMetaTriggerGrantee>(*grant, glTrigger, "TR");
  AddGranteeNode<TMetaProcedureGrantee>(*grant, glProcedure, "P");
  AddGranteeNode<TMetaRoleGrantee>(*grant, glRole, "R");
  AddGranteeNode<TMetaUserGrantee>(*grant, glUser, "A");
  AddGranteeNode<TMetaUserGrantee>(*grant, glUser, "PUBLIC");
  EXPECT_EQ(grant->GetDdlText(false),
            "GRANT SELECT ON T TO A, PUBLIC, R, PROCEDURE P, TRIGGER TR, VIEW V;");
}

// A name needs quotes when it has lower-case letters or blanks, or when it is a reserved word such
// as USER. The kind word stays outside the quotes, as in PROCEDURE "my proc".
TEST(GrantDdl, GranteeAndColumnNamesThatNeedQuotesAreQuoted) {
  SmallTree tree;
  auto* grant = tree.table->AddChild<TMetaTableGrant>(OIDTableGrant);
  grant->Privileges = tpSelect;
  AddGranteeNode<TMetaUserGrantee>(*grant, glUser, "mixedUser");
  AddGranteeNode<TMetaUserGrantee>(*grant, glUser, "USER");
  AddGranteeNode<TMetaProcedureGrantee>(*grant, glProcedure, "my proc");
  EXPECT_EQ(grant->GetDdlText(false),
            "GRANT SELECT ON T TO \"mixedUser\", \"USER\", PROCEDURE \"my proc\";");

  // No column privilege is set, so this relies on the default, which is UPDATE. Column names are
  // held raw, as grantee names are, and are quoted when the statement is written.
  auto* columns = tree.table->AddChild<TMetaFieldGrant>(OIDTableFieldGrant);
  columns->Columns = {"A", "low", "ORDER"};
  AddGranteeNode<TMetaUserGrantee>(*columns, glUser, "U");
  EXPECT_EQ(columns->GetDdlText(false), "GRANT UPDATE(A, \"low\", \"ORDER\") ON T TO U;");
  // The caption keeps the raw names.
  EXPECT_EQ(columns->GetSqlName(), "T : UPDATE(A, low, ORDER) ");
}

// A column grant holds one privilege for its whole column list, so update and references need two
// nodes even on the same columns. The captions differ from the statements: the word is REFERENCE,
// and a blank follows the bracket even when no [GRANT] comes after it.
TEST(GrantDdl, ColumnGrantsWriteUpdateOrReferencesAndTheirCaptions) {
  SmallTree tree;
  auto* update = tree.table->AddChild<TMetaFieldGrant>(OIDTableFieldGrant);
  update->Columns = {"A", "B"};
  AddGranteeNode<TMetaUserGrantee>(*update, glUser, "U");
  auto* references = tree.table->AddChild<TMetaFieldGrant>(OIDTableFieldGrant);
  references->ColumnPrivilege = 1;
  references->GrantOption = true;
  references->Columns = {"A", "B"};
  AddGranteeNode<TMetaUserGrantee>(*references, glUser, "U");
  EXPECT_EQ(update->GetDdlText(false), "GRANT UPDATE(A, B) ON T TO U;");
  EXPECT_EQ(references->GetDdlText(false), "GRANT REFERENCES(A, B) ON T TO U WITH GRANT OPTION;");
  EXPECT_EQ(update->GetSqlName(), "T : UPDATE(A, B) ");
  EXPECT_EQ(references->GetSqlName(), "T : REFERENCE(A, B) [GRANT]");
}

// The kind in the row decides which list receives the grantee: 13 goes to the role list and 15 has
// no list, so it raises. An accepted row also passes its grant option on to the grant, which the
// last check confirms.
TEST(GrantDdl, UnknownGranteeKindRaises) {
  SmallTree tree;
  auto* grant = tree.table->AddChild<TMetaTableGrant>(OIDTableGrant);
  TGrantRow row{"F1", 15, "SYSDBA", false};
  EXPECT_EQ(MessageOf([&] { AddGrantee(*grant, row); }), "Unsupported GRANT USER_TYPE 15");
  EXPECT_THROW(AddGrantee(*grant, row), EDrelError);
  row.UserType = 13;
  row.GrantOption = true;
  AddGrantee(*grant, row);
  EXPECT_EQ(grant->GetChildCount(glRole), 1);
  EXPECT_EQ(grant->GetChild(glRole, 0)->Name, "F1");
  EXPECT_TRUE(grant->GrantOption);
}

// ---------------------------------------------------------------------------
// Folding privilege rows into grants

namespace {

// One row as the grants queries return it; an empty privilege stands for NULL.
struct PrivilegeRow {
  std::string user;
  std::string privilege;
  // For objects and columns 1 means with grant option. For a role's members the value that counts
  // is 2, the admin option.
  int option;
  // The kinds the cases use are 1 for a view, 2 for a trigger, 5 for a procedure, 8 for a user and
  // 13 for a role.
  int userType;
  std::string column;
  // Comes last and has a default, so a case names a grantor only where the grantor matters.
  std::string grantor = "SYSDBA";
};

// A SELECT giving `rows` in the columns and types of the grants query (and,
// with `withColumn`, the column grants query), in the order given.
std::string RowsSql(const std::vector<PrivilegeRow>& rows, bool withColumn) {
  // UNION ALL keeps equal rows, which a plain UNION would drop. At least one row is needed,
  // because an empty list gives an empty text that cannot be opened as a query.
  std::string sql;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (i > 0) sql += " UNION ALL ";
    // The casts give the fixed-width types of the system columns, so names arrive padded with
    // blanks and the loader has to trim them as it would with real rows. RDB$DATABASE holds
    // exactly one row, so each SELECT adds one.
    sql += "SELECT CAST(" + QuotedSqlString(r.user) + " AS CHAR(31)), CAST(" +
           QuotedSqlString(r.grantor) + " AS CHAR(31)), CAST(" +
           (r.privilege.empty() ? std::string("NULL") : QuotedSqlString(r.privilege)) +
           " AS CHAR(6)), CAST(" + std::to_string(r.option) + " AS SMALLINT), CAST(" +
           std::to_string(r.userType) + " AS SMALLINT)";
    // The column name goes at the end, so the five columns before it keep their positions in both
    // kinds of query.
    if (withColumn) sql += ", CAST(" + QuotedSqlString(r.column) + " AS CHAR(31))";
    sql += " FROM RDB$DATABASE";
  }
  return sql;
}

// One database for all folding cases: the rows come from literal SELECTs.
class GrantRows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new TTempDir;
    // The raw pointer takes over ownership from the smart pointer, and TearDownTestSuite has to
    // delete it.
    database = CreateTestDatabase(dir->File("rows.fdb")).release();
    transaction = new TDrelTransaction;
    transaction->SetDataBase(database);
  }
  // Deleted in the reverse order of creation: the transaction uses the database, and the database
  // file lies in the directory.
  static void TearDownTestSuite() {
    delete transaction;
    delete database;
    delete dir;
  }
  // Ends the transaction that the queries of the test ran in, also when the test failed, so that
  // the next test starts a new one. The queries themselves are local to the test and are gone by
  // now.
  void TearDown() override { transaction->Rollback(); }

  // Opens a query on the rows, ready for a grant loader.
  static std::unique_ptr<TDrelQuery> Open(const std::vector<PrivilegeRow>& rows, bool withColumn) {
    // The query keeps using the shared transaction, so it must not outlive the suite's connection.
    auto query = std::make_unique<TDrelQuery>(transaction);
    query->CachedFetch = false;
    query->SetSQLText(RowsSql(rows, withColumn));
    query->Open();
    return query;
  }

  static inline TTempDir* dir = nullptr;
  static inline TDrelDataBase* database = nullptr;
  static inline TDrelTransaction* transaction = nullptr;
};

// The rows of one grantee stand next to each other in each case. The expected statements are in
// the order GrantTexts gives, which is that of the first row of each grant.
struct FoldCase {
  const char* what;
  std::vector<PrivilegeRow> rows;
  std::vector<std::string> ddl;
};

}  // namespace

TEST_F(GrantRows, ObjectRowsFoldIntoOneGrantPerPrivilegeSetAndOption) {
  const FoldCase cases[] = {
      {"two users with the same letters share a grant",
       {{"A", "S", 0, 8, ""}, {"A", "I", 0, 8, ""}, {"B", "I", 0, 8, ""}, {"B", "S", 0, 8, ""}},
       {"GRANT SELECT,INSERT ON T TO A, B;"}},
      {"a user and a role share a grant, the user first",
       {{"A", "S", 0, 8, ""}, {"R", "S", 0, 13, ""}},
       {"GRANT SELECT ON T TO A, R;"}},
      {"all five letters",
       {{"A", "D", 0, 8, ""},
        {"A", "I", 0, 8, ""},
        {"A", "R", 0, 8, ""},
        {"A", "S", 0, 8, ""},
        {"A", "U", 0, 8, ""}},
       {"GRANT ALL PRIVILEGES ON T TO A;"}},
      {"the grant option makes a second grant",
       {{"A", "S", 0, 8, ""}, {"B", "S", 1, 8, ""}},
       {"GRANT SELECT ON T TO A;", "GRANT SELECT ON T TO B WITH GRANT OPTION;"}},
      {"different sets make different grants",
       {{"A", "S", 0, 8, ""}, {"B", "S", 0, 8, ""}, {"B", "U", 0, 8, ""}, {"C", "S", 0, 8, ""}},
       {"GRANT SELECT ON T TO A, C;", "GRANT SELECT,UPDATE ON T TO B;"}},
      {"every kind of grantee",
       {{"V", "S", 0, 1, ""},
        {"TR", "S", 0, 2, ""},
        {"P", "S", 0, 5, ""},
        {"PUBLIC", "S", 0, 8, ""}},
       {"GRANT SELECT ON T TO PUBLIC, PROCEDURE P, TRIGGER TR, VIEW V;"}},
      {"the same user from two grantors is two groups",
       {{"A", "S", 0, 8, "", "SYSDBA"}, {"A", "I", 0, 8, "", "X"}},
       {"GRANT SELECT ON T TO A;", "GRANT INSERT ON T TO A;"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No granting user is set, so the case with two grantors shows the split itself without a
    // GRANTED BY clause.
    TMetaDatabase schema;
    auto* table = schema.AddChild<TMetaTable>(OIDTable);
    table->Name = "T";
    auto query = Open(c.rows, false);
    LoadObjectGrants(*table, *query);
    EXPECT_EQ(GrantTexts(*table), c.ddl);
  }
}

// A grant is shared only if the privilege, the option and the whole column list agree. U2 with (A,
// C) overlaps U1's (A, B) in column A and still gets a grant of its own; merging the two would
// give U1 a right on C.
TEST_F(GrantRows, ColumnRowsFoldByPrivilegeOptionGranteeAndColumnList) {
  const FoldCase cases[] = {
      {"one update grant over two columns",
       {{"U", "U", 0, 8, "A"}, {"U", "U", 0, 8, "B"}},
       {"GRANT UPDATE(A, B) ON T TO U;"}},
      {"references and update on the same columns are two grants",
       {{"U", "R", 0, 8, "A"}, {"U", "R", 0, 8, "B"}, {"U", "U", 0, 8, "A"}, {"U", "U", 0, 8, "B"}},
       {"GRANT REFERENCES(A, B) ON T TO U;", "GRANT UPDATE(A, B) ON T TO U;"}},
      {"the same columns share a grant",
       {{"U1", "U", 1, 8, "A"},
        {"U1", "U", 1, 8, "B"},
        {"U2", "U", 1, 8, "A"},
        {"U2", "U", 1, 8, "B"}},
       {"GRANT UPDATE(A, B) ON T TO U1, U2 WITH GRANT OPTION;"}},
      {"other columns make another grant",
       {{"U1", "U", 0, 8, "A"},
        {"U1", "U", 0, 8, "B"},
        {"U2", "U", 0, 8, "A"},
        {"U2", "U", 0, 8, "C"}},
       {"GRANT UPDATE(A, B) ON T TO U1;", "GRANT UPDATE(A, C) ON T TO U2;"}},
      {"a column name that needs quotes",
       {{"R1", "U", 0, 13, "low"}},
       {"GRANT UPDATE(\"low\") ON T TO R1;"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMetaDatabase schema;
    // A view is used here and a table in the object test, so both kinds of object pass through the
    // loaders they share.
    auto* view = schema.AddChild<TMetaView>(OIDView);
    view->Name = "T";
    auto query = Open(c.rows, true);
    LoadColumnGrants(*view, *query);
    EXPECT_EQ(GrantTexts(*view), c.ddl);
    // Column rows must not also turn up as object grants, since a grant on the whole view would
    // give more than the rows say.
    EXPECT_EQ(view->GrantCount(), 0);
  }
}

// Two grants come out of four rows: U1 with option 0 and U2 with option 1 fold into the plain one,
// U3 and R2 with option 2 into the admin one. R2 has the role kind 13 but is stored as a user
// grantee, so all members stay in list 0 and keep their row order.
TEST_F(GrantRows, RoleRowsFoldByAdminOptionAndEveryMemberIsAUser) {
  TMetaDatabase schema;
  auto* role = schema.AddChild<TMetaRole>(OIDRole);
  role->Name = "R";
  // The admin option is 2; 1 is no admin option for a role.
  auto query = Open(
      {{"U1", "M", 0, 8, ""}, {"U2", "M", 1, 8, ""}, {"U3", "M", 2, 8, ""}, {"R2", "M", 2, 13, ""}},
      false);
  LoadRoleGrants(*role, *query);
  ASSERT_EQ(role->GrantCount(), 2);
  EXPECT_EQ(role->Grants(0)->GetDdlText(false), "GRANT \"R\" TO U1, U2;");
  EXPECT_EQ(role->Grants(1)->GetDdlText(false), "GRANT \"R\" TO U3, R2 WITH ADMIN OPTION;");
  EXPECT_EQ(role->Grants(1)->GetChildCount(0), 2);
  EXPECT_EQ(role->Grants(1)->GetChild(0, 1)->GetNodeKind(), nkUserGrantee);
  EXPECT_EQ(static_cast<TMetaGrantee*>(role->Grants(1)->GetChild(0, 1))->Grantor, "SYSDBA");
}

// The grantor is compared with the schema's GrantingUser, the user who will run the statements. If
// they differ, GRANTED BY is added, and the grantor takes part in the grouping: A and C from ALICE
// share a statement although B's row from SYSDBA lies between them. With an empty GrantingUser
// there is nothing to compare, so the clause is left out.
TEST_F(GrantRows, GrantsByAnotherUserThanTheGrantingOneNameTheirGrantor) {
  struct Case {
    const char* what;
    std::string grantingUser;
    std::vector<PrivilegeRow> rows;
    std::vector<std::string> ddl;
  };
  const Case cases[] = {
      {"the granting user's own grants name no grantor",
       "SYSDBA",
       {{"A", "S", 0, 8, "", "SYSDBA"}},
       {"GRANT SELECT ON T TO A;"}},
      {"another grantor is named, after the option",
       "SYSDBA",
       {{"A", "S", 1, 8, "", "ALICE"}},
       {"GRANT SELECT ON T TO A WITH GRANT OPTION GRANTED BY ALICE;"}},
      {"grantees of different grantors don't share a statement",
       "SYSDBA",
       {{"A", "S", 0, 8, "", "ALICE"},
        {"B", "S", 0, 8, "", "SYSDBA"},
        {"C", "S", 0, 8, "", "ALICE"}},
       {"GRANT SELECT ON T TO A, C GRANTED BY ALICE;", "GRANT SELECT ON T TO B;"}},
      {"a grantor that needs quotes is quoted",
       "SYSDBA",
       {{"A", "S", 0, 8, "", "al ice"}},
       {"GRANT SELECT ON T TO A GRANTED BY \"al ice\";"}},
      {"an unknown granting user names no grantor",
       "",
       {{"A", "S", 0, 8, "", "ALICE"}},
       {"GRANT SELECT ON T TO A;"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMetaDatabase schema;
    schema.GrantingUser = c.grantingUser;
    auto* table = schema.AddChild<TMetaTable>(OIDTable);
    table->Name = "T";
    auto query = Open(c.rows, false);
    LoadObjectGrants(*table, *query);
    EXPECT_EQ(GrantTexts(*table), c.ddl);
  }

  // The same rule for the other two loaders. The rows in each pair agree in privilege, option and
  // column, so the grantor alone causes the split.
  TMetaDatabase schema;
  schema.GrantingUser = "SYSDBA";
  auto* table = schema.AddChild<TMetaTable>(OIDTable);
  table->Name = "T";
  auto columns = Open({{"A", "U", 0, 8, "C1", "ALICE"}, {"B", "U", 0, 8, "C1", "SYSDBA"}}, true);
  LoadColumnGrants(*table, *columns);
  EXPECT_EQ(GrantTexts(*table),
            (std::vector<std::string>{"GRANT UPDATE(C1) ON T TO A GRANTED BY ALICE;",
                                      "GRANT UPDATE(C1) ON T TO B;"}));
  auto* role = schema.AddChild<TMetaRole>(OIDRole);
  role->Name = "R";
  auto members = Open({{"U1", "M", 0, 8, "", "ALICE"}, {"U2", "M", 0, 8, "", "SYSDBA"}}, false);
  LoadRoleGrants(*role, *members);
  ASSERT_EQ(role->GrantCount(), 2);
  EXPECT_EQ(role->Grants(0)->GetDdlText(false), "GRANT \"R\" TO U1 GRANTED BY ALICE;");
  EXPECT_EQ(role->Grants(1)->GetDdlText(false), "GRANT \"R\" TO U2;");
}

// A row that cannot be expressed stops the load instead of being skipped, because skipping it
// would lose a privilege unnoticed. S is a valid letter for an object but not for a column, as the
// fourth case shows. A NULL letter reads as empty, so the message ends after its blank.
TEST_F(GrantRows, UnknownLettersAndGranteeKindsStopTheLoad) {
  struct Case {
    std::vector<PrivilegeRow> rows;
    bool columns;
    std::string message;
  };
  const Case cases[] = {
      {{{"A", "S", 0, 8, ""}, {"A", "X", 0, 8, ""}}, false, "Unsupported GRANT PRIVILEGE X"},
      {{{"A", "", 0, 8, ""}}, false, "Unsupported GRANT PRIVILEGE "},
      {{{"A", "S", 0, 99, ""}}, false, "Unsupported GRANT USER_TYPE 99"},
      {{{"A", "S", 0, 8, "C"}}, true, "Unsupported FIELD GRANT PRIVILEGE S"},
      {{{"A", "", 0, 8, "C"}}, true, "Unsupported FIELD GRANT PRIVILEGE "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    TMetaDatabase schema;
    auto* table = schema.AddChild<TMetaTable>(OIDTable);
    table->Name = "T";
    auto query = Open(c.rows, c.columns);
    // The loader runs inside a try block rather than a throw macro because the message is compared
    // too; the failure line catches a loader that returns normally.
    try {
      if (c.columns) {
        LoadColumnGrants(*table, *query);
      } else {
        LoadObjectGrants(*table, *query);
      }
      ADD_FAILURE() << "nothing raised";
    } catch (const EDrelError& error) {
      EXPECT_EQ(error.Message(), c.message);
    }
  }
}

// ---------------------------------------------------------------------------
// Replaying the loaded grants on a copy of the schema

namespace {

// Contains no roles and no grants, so it can be run on both databases. Whatever privileges the
// copy has beyond those of its owner must then come from the replayed statements.
const char* const kGrantSchema = R"(
CREATE TABLE T (A INTEGER NOT NULL PRIMARY KEY, B VARCHAR(10), "low" INTEGER);
CREATE TABLE "Other" (X INTEGER);
SET TERM ^;
CREATE PROCEDURE P1 RETURNS (X INTEGER) AS BEGIN X = 1; SUSPEND; END^
CREATE PROCEDURE "lowproc" RETURNS (X INTEGER) AS BEGIN X = 2; SUSPEND; END^
CREATE TRIGGER TR1 FOR T BEFORE INSERT AS BEGIN NEW.B = 'x'; END^
SET TERM ;^
CREATE VIEW V1 AS SELECT A, B FROM T;
COMMIT;
)";

// Goes to the source database only. The roles are committed before they are used as grantees. The
// set covers names that need quotes, both options, and each grantee kind, and U3 and U4 get the
// same column list so that folding can be seen.
const char* const kGrants = R"(
CREATE ROLE R1;
CREATE ROLE "lowrole";
COMMIT;
GRANT SELECT ON T TO U1;
GRANT SELECT, INSERT ON T TO U2 WITH GRANT OPTION;
GRANT ALL ON T TO U5;
GRANT DELETE, REFERENCES ON T TO PUBLIC;
GRANT UPDATE ON T TO R1;
GRANT SELECT ON T TO PROCEDURE P1;
GRANT SELECT, UPDATE ON T TO TRIGGER TR1;
GRANT SELECT ON T TO VIEW V1;
GRANT SELECT ON T TO PROCEDURE "lowproc";
GRANT UPDATE(B, "low") ON T TO U3;
GRANT REFERENCES(A) ON T TO U3 WITH GRANT OPTION;
GRANT UPDATE(B) ON T TO "lowrole";
GRANT UPDATE(B, "low") ON T TO U4;
GRANT SELECT ON V1 TO U4 WITH GRANT OPTION;
GRANT UPDATE(B) ON V1 TO U4;
GRANT SELECT ON "Other" TO "mixedUser";
GRANT EXECUTE ON PROCEDURE P1 TO U1;
GRANT EXECUTE ON PROCEDURE P1 TO U2 WITH GRANT OPTION;
GRANT EXECUTE ON PROCEDURE P1 TO TRIGGER TR1;
GRANT EXECUTE ON PROCEDURE "lowproc" TO PUBLIC;
GRANT R1 TO U1;
GRANT R1 TO U2 WITH ADMIN OPTION;
GRANT "lowrole" TO U3;
COMMIT;
)";

// Rows in which the user is also the grantor are left out, as these are the rights an owner has
// from creating the object. Sorting by all eight columns makes the result independent of the order
// in which the privileges were granted, which differs between source and copy.
const char* const kPrivilegeRows =
    "SELECT RDB$USER, RDB$GRANTOR, RDB$PRIVILEGE, RDB$GRANT_OPTION, RDB$RELATION_NAME, "
    "RDB$FIELD_NAME, RDB$USER_TYPE, RDB$OBJECT_TYPE FROM RDB$USER_PRIVILEGES "
    "WHERE RDB$USER <> RDB$GRANTOR ORDER BY 1, 2, 3, 4, 5, 6, 7, 8;\n";

}  // namespace

TEST(GrantRoundTrip, LoadedGrantsRecreateTheSamePrivilegesOnACopyOfTheSchema) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb");
  const std::string copy = dir.File("copy.fdb");
  // Resetting the pointer closes the connection before isql opens the same file.
  CreateTestDatabase(source).reset();
  RunIsql(source, std::string(kGrantSchema) + kGrants);
  CreateTestDatabase(copy).reset();
  RunIsql(copy, kGrantSchema);

  // Every statement the schema's roles and grants write, in clone order.
  std::vector<std::string> statements;
  {
    TMetaDatabase schema;
    // Limits the load to the kinds that carry grants here.
    schema.ObjectKinds =
        OIDBit(OIDTable) | OIDBit(OIDView) | OIDBit(OIDProcedure) | OIDBit(OIDRole);
    auto database = MakeDatabase(source);
    TDrelTransaction transaction;
    transaction.SetDataBase(database.get());
    schema.LoadFromDatabase(transaction);
    // The load has only read, so there is nothing to commit. The nodes remain usable for the rest
    // of the block.
    transaction.Rollback();

    ASSERT_EQ(schema.RoleCount(), 2);  // RDB$ADMIN is the server's own
    // Roles go first because later grants name them as grantees. A grant to R1 has no kind word,
    // so the role must already exist for the server to take R1 as a role and not as a user.
    for (int i = 0; i < schema.RoleCount(); ++i) {
      statements.push_back(schema.Roles(i)->GetDdlText(false));
      for (int k = 0; k < schema.Roles(i)->GrantCount(); ++k) {
        statements.push_back(schema.Roles(i)->Grants(k)->GetDdlText(false));
      }
    }
    for (int i = 0; i < schema.TableCount(); ++i) {
      for (const auto& text : GrantTexts(*schema.Tables(i))) statements.push_back(text);
    }
    for (int i = 0; i < schema.ViewCount(); ++i) {
      for (const auto& text : GrantTexts(*schema.Views(i))) statements.push_back(text);
    }
    for (int i = 0; i < schema.ProcedureCount(); ++i) {
      for (int k = 0; k < schema.Procedures(i)->GrantCount(); ++k) {
        statements.push_back(schema.Procedures(i)->Grants(k)->GetDdlText(false));
      }
    }

    // Spot checks of the grouping.
    const TMetaTable* t = schema.Tables(schema.FindTableIndex("T"));
    // U1, P1, "lowproc" and V1 hold SELECT alone and without the option, so they share this grant.
    // U2 has INSERT and the option as well and TR1 has UPDATE, so both belong to other grants.
    EXPECT_EQ(t->Grants(0)->GetDdlText(false),
              "GRANT SELECT ON T TO U1, PROCEDURE P1, PROCEDURE \"lowproc\", VIEW V1;");
    EXPECT_EQ(t->FieldGrants(1)->GetDdlText(false), "GRANT UPDATE(B, \"low\") ON T TO U3, U4;");
  }

  // Run each statement as the clone job does: immediately, then commit.
  {
    auto database = MakeDatabase(copy);
    TDrelTransaction transaction;
    transaction.SetDataBase(database.get());
    // Each statement is committed by itself, since a new role has to be committed before the next
    // statements can refer to it. The assertion ends the test at the first statement that fails,
    // with its text in the trace.
    for (const auto& sql : statements) {
      SCOPED_TRACE(sql);
      ASSERT_NO_THROW(transaction.ExecuteImmediate(sql));
      transaction.Commit();
    }
  }

  const std::string expected = RunIsql(source, kPrivilegeRows);
  // Guards the comparison below: two outputs that are both empty, or both hold the same error,
  // would be equal as well. The name also shows that a mixed-case user reached the table
  // unchanged.
  EXPECT_NE(expected.find("mixedUser"), std::string::npos);
  EXPECT_EQ(RunIsql(copy, kPrivilegeRows), expected);
}
