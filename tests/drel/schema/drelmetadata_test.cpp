/*
 * Exercises the schema metadata tree from quoting a single name up to saving and rebuilding a
 * whole database. Most tests build a small tree in memory: a TMetaDatabase is the root, AddChild
 * files typed nodes in numbered child lists, and the results are read back through typed
 * accessors, DDL text or a byte stream. Positions stored in nodes (columns, domains, referenced
 * tables) are resolved through the owner chain, so the order in which children are added matters.
 * One quoting test goes further and lets a real database server confirm the names. Quoting tests
 * share one table of cases, and two small node classes stand in where the behaviour of the base
 * class itself is under test.
 */
#include "drelmetadata.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "drel.h"
#include "drelerror.h"
#include "testdb.h"

namespace {

// --- Quoting

struct QuoteCase {
  // The input of a case. For quoting this is the bare name; the unquoting test reuses the struct
  // with the SQL text here.
  std::string raw;
  // The expected result, which is the unquoted name where the unquoting test fills the struct
  // itself.
  std::string sqlForm;
};

// Names read from a system table and their SQL form.
const std::vector<QuoteCase>& QuoteCases() {
  // A name stays bare when it starts with an upper-case letter, continues with upper-case letters,
  // digits, underscore or dollar, and is not reserved. Otherwise it is wrapped in double quotes
  // and each inner quote is doubled, so A"B becomes "A""B" and a lone quote becomes four. The
  // empty name stays empty instead of turning into a pair of quotes.
  static const std::vector<QuoteCase> cases = {
      {"CUSTOMER_2", "CUSTOMER_2"},
      {"RDB$X", "RDB$X"},
      {"A$1", "A$1"},
      {"X", "X"},
      {"Customer", "\"Customer\""},
      {"customer", "\"customer\""},
      {"2ND", "\"2ND\""},
      {"_X", "\"_X\""},
      {"MY-TABLE", "\"MY-TABLE\""},
      {"MY TABLE", "\"MY TABLE\""},
      {"x", "\"x\""},
      {"1", "\"1\""},
      {"_", "\"_\""},
      {"$", "\"$\""},
      {"\xC3\x89T\xC3\x89", "\"\xC3\x89T\xC3\x89\""},  // UTF-8
      {"DATE", "\"DATE\""},
      {"date", "\"date\""},
      {"Date", "\"Date\""},
      {"ORDER", "\"ORDER\""},
      {"A\"B", "\"A\"\"B\""},
      {"\"", "\"\"\"\""},
      {"\"X\"", "\"\"\"X\"\"\""},
      {"My \"Big\" Table", "\"My \"\"Big\"\" Table\""},
      {"", ""},
  };
  return cases;
}

// --- Tree helpers

// A node with two child lists of its own class that writes its Name as DDL
// and records its destruction.
class TestNode : public TMetaNode {
 public:
  explicit TestNode(TMetaNode* owner) : TMetaNode(owner) {
    // The order of these calls fixes the list numbers: the first becomes list 0, the second list
    // 1. Both hold the same class, so a test can tell lists apart by position alone.
    AddChildList(MetaClassOf<TestNode>());
    AddChildList(MetaClassOf<TestNode>());
  }
  ~TestNode() override {
    // A derived destructor body runs before the base destructor, so a node records its name before
    // those of its children. The null check keeps nodes quiet in tests that don't record.
    if (destroyed) destroyed->push_back(Name);
  }
  void ReadFromStream(TByteStream& stream) override { Name = ReadStreamString(stream); }
  void WriteToStream(TByteStream& stream) const override {
    WriteStreamString(stream, Name);
    WriteChildrenToStream(stream);
  }
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override {
    ddl += Name;
    // The mark makes it visible in the text which nodes received the flag.
    if (internalNames) ddl += "!";
  }
  void WriteDdl(std::string& ddl, bool internalNames) const override {
    WriteOwnDdl(ddl, internalNames);
    // Passes list 0 only, so children in list 1 stay out of the DDL. The plus sign is an easily
    // spotted separator.
    WriteChildrenDdl(ddl, 0, internalNames, "+");
  }

  // Shared by all nodes of the class and not owned. A test that points it at a local vector must
  // set it back to null before that vector goes away.
  static inline std::vector<std::string>* destroyed = nullptr;
};

// The minimal concrete node: shows what TMetaNode itself answers.
class BareNode : public TMetaNode {
 public:
  using TMetaNode::TMetaNode;
  void ReadFromStream(TByteStream&) override {}
  void WriteToStream(TByteStream&) const override {}
};

// Identifies a node class by making one node of it and asking for its kind, which lets child list
// classes be compared with plain enum values.
TMetaNodeKind KindMadeBy(const TMetaNodeClass* nodeClass) {
  TMetaDatabase database;
  return nodeClass->New(&database)->GetNodeKind();
}

// Turns the outcome of an action into text that can be compared. Only EDrelError is caught, so an
// exception of an unrelated type escapes and fails the test instead of passing for a list error.
std::string ListIndexError(const std::function<void()>& action) {
  try {
    action();
  } catch (const EDrelError& error) {
    return error.Message();
  }
  // Reached when nothing was thrown; the text matches none of the expected messages, so a missing
  // error shows up as a plain mismatch.
  return "(no error)";
}

// Files the field in the view's own column list. The view owns it, so the returned pointer is good
// only while the view lives.
TMetaField* AddIntegerField(TMetaView& view, const std::string& name) {
  auto* field = view.AddChild<TMetaField>(OIDViewField);
  field->Name = name;
  field->FieldType = ctInteger;
  return field;
}

}  // namespace

// --- Identifiers

// A stored source ending in a "--" comment gets a line break after it, so
// that the DDL's next character is not commented out; "--" inside quotes or
// a block comment is no comment.
TEST(AppendSourceText, EndsALineCommentThatEndsTheSource) {
  // Closed says whether a line break is expected. The comment in "a -- note\n+ 1" has already
  // ended at its own newline, so nothing is added; the doubled quote in 'it''s -- no comment' does
  // not end the string, so the dashes are still inside it.
  const struct {
    const char* Source;
    bool Closed;
  } cases[] = {
      {"a * 2", false},      {"a * 2 -- note", true},          {"a -- note\n+ 1", false},
      {"'--' || a", false},  {"'it''s -- no comment'", false}, {"\"A--B\" + 1", false},
      {"a /* -- */", false}, {"a /* open -- ", false},         {"select a from t --", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Source);
    // Starting with text already in the buffer shows that the source is appended and earlier DDL
    // is kept.
    std::string ddl = "X ";
    AppendSourceText(ddl, c.Source);
    EXPECT_EQ(ddl, std::string("X ") + c.Source + (c.Closed ? "\r\n" : ""));
  }
}

TEST(QuoteName, GivesTheSqlFormOfEveryRawName) {
  TMetaDatabase database;
  for (const auto& c : QuoteCases()) EXPECT_EQ(database.QuoteName(c.raw), c.sqlForm) << c.raw;
}

TEST(QuoteName, WorksOutsideADatabaseTreeWithTheSameReservedWords) {
  // With a null owner there is no database above the node whose keyword list could be consulted,
  // yet DATE and ORDER must still come out quoted.
  BareNode loose(nullptr);
  for (const auto& c : QuoteCases()) EXPECT_EQ(loose.QuoteName(c.raw), c.sqlForm) << c.raw;
}

TEST(QuoteIdentifier, QuotesIrregularNamesButNotReservedWords) {
  for (const auto& c : QuoteCases()) {
    // The table holds the QuoteName form, in which reserved words carry quotes. QuoteIdentifier
    // leaves them bare, so those rows don't apply here and DATE and ORDER are checked separately
    // below.
    if (!IsReservedWord(c.raw)) {
      EXPECT_EQ(QuoteIdentifier(c.raw), c.sqlForm) << c.raw;
    }
  }
  EXPECT_EQ(QuoteIdentifier("DATE"), "DATE");
  EXPECT_EQ(QuoteIdentifier("ORDER"), "ORDER");
  // Quoted because of its lower-case letters, not because it is a reserved word.
  EXPECT_EQ(QuoteIdentifier("date"), "\"date\"");
}

TEST(UnquoteIdentifier, UndoesQuotingExactly) {
  TMetaDatabase database;
  for (const auto& c : QuoteCases()) {
    // Both quoting functions must be reversible, including for names that never got quotes:
    // CUSTOMER_2 passes through unchanged in both directions.
    EXPECT_EQ(UnquoteIdentifier(database.QuoteName(c.raw)), c.raw) << c.raw;
    EXPECT_EQ(UnquoteIdentifier(QuoteIdentifier(c.raw)), c.raw) << c.raw;
  }
  // Here raw is the SQL text and sqlForm the name expected from it. Quotes are removed only as a
  // pair around the text: a single quote character, or a quote at just one end, is left alone,
  // while an empty pair gives the empty name.
  const QuoteCase cases[] = {
      {"\"My Table\"", "My Table"},
      {"PLAIN", "PLAIN"},
      {"\"", "\""},
      {"\"\"", ""},
      {"\"A", "\"A"},
      {"A\"", "A\""},
  };
  for (const auto& c : cases) EXPECT_EQ(UnquoteIdentifier(c.raw), c.sqlForm) << c.raw;
}

TEST(QuoteName, NamesSurviveARoundTripThroughTheServer) {
  // Declared before the database so that it is destroyed after it; the database file lives in this
  // directory.
  TTempDir dir;
  auto database = CreateTestDatabase(dir.File("names.fdb"));
  TDrelLibrary& library = database->ClientLibrary();
  TMetaDatabase schema;
  // Runs one statement in a transaction of its own. Committing each time makes a new table
  // available to the statements that follow.
  auto run = [&](const std::string& sql) {
    isc_tr_handle transaction = 0;
    library.BeginTransaction(transaction, &database->Handle, "");
    try {
      library.ExecuteImmediateSql(database->Handle, transaction, sql, 3);
    } catch (...) {
      // Ends the failed transaction before passing the error on, so the handle is not left open
      // and the surrounding assertion still sees the exception.
      library.RollbackTransaction(transaction);
      throw;
    }
    library.CommitTransaction(transaction);
  };
  // Must exist before the checking blocks below, which refer to it by name. Raising it is how a
  // block reports a missing catalogue row, since the error then surfaces as a C++ exception.
  run("CREATE EXCEPTION E_MISSING 'missing'");
  for (const auto& c : QuoteCases()) {
    // An empty name cannot name a table, so this case has no server counterpart.
    if (c.raw.empty()) continue;
    SCOPED_TRACE(c.raw);
    const std::string table = schema.QuoteName(c.raw);
    // The added lower-case letter forces quotes on the column even where the table name is
    // regular: X gives the table X and the column "Xc". One statement thus covers both forms.
    const std::string column = schema.QuoteName(c.raw + "c");
    // Stops the test on failure, because the catalogue lookup that follows needs the table. The
    // lookup passes the unquoted names as string literals, so it compares the stored characters
    // and not their SQL spelling.
    ASSERT_NO_THROW(run("CREATE TABLE " + table + " (" + column + " INTEGER)"));
    // The server must hold exactly the raw names.
    EXPECT_NO_THROW(
        run("EXECUTE BLOCK AS BEGIN IF (NOT EXISTS (SELECT 1 FROM RDB$RELATION_FIELDS "
            "WHERE RDB$RELATION_NAME = " +
            QuotedSqlString(UnquoteIdentifier(table)) + " AND RDB$FIELD_NAME = " +
            QuotedSqlString(UnquoteIdentifier(column)) + ")) THEN EXCEPTION E_MISSING; END"));
  }
}

// --- Class tree

TEST(MetaNodeClasses, EachClassHasItsKindCaptionAndChildLists) {
  using L = std::vector<TMetaNodeKind>;
  // Shared by the four object grant classes listed below. The order is significant, as each entry
  // is compared with the child list at the same position.
  const L objectGrantLists = {nkUserGrantee, nkRoleGrantee, nkProcedureGrantee, nkTriggerGrantee,
                              nkViewGrantee};
  const struct {
    const char* name;
    // The class object whose New makes the node under test.
    const TMetaNodeClass* nodeClass;
    TMetaNodeKind kind;
    const char* caption;
    // Kinds of the child lists in list number order. Inserting a list in the middle of a class
    // shifts the later numbers, and this table has to follow.
    L lists;
  } cases[] = {
      {"TMetaGenerator", MetaClassOf<TMetaGenerator>(), nkGenerator, "Generator", {}},
      {"TMetaException", MetaClassOf<TMetaException>(), nkException, "Exception", {}},
      {"TMetaCheck", MetaClassOf<TMetaCheck>(), nkCheck, "Check", {}},
      {"TMetaTrigger", MetaClassOf<TMetaTrigger>(), nkTrigger, "Trigger", {}},
      {"TMetaTable",
       MetaClassOf<TMetaTable>(),
       nkTable,
       "Table",
       {nkTableField, nkPrimary, nkForeign, nkTrigger, nkUnique, nkIndex, nkCheck, nkTableGrant,
        nkFieldGrant}},
      {"TMetaView",
       MetaClassOf<TMetaView>(),
       nkView,
       "View",
       {nkField, nkTrigger, nkTableGrant, nkFieldGrant}},
      {"TMetaProcedure",
       MetaClassOf<TMetaProcedure>(),
       nkProcedure,
       "Procedure",
       {nkProcInField, nkProcOutField, nkProcedureGrant}},
      {"TMetaUDF", MetaClassOf<TMetaUDF>(), nkUDF, "UDF", {nkUDFField}},
      {"TMetaRole", MetaClassOf<TMetaRole>(), nkRole, "Role", {nkRoleGrant}},
      {"TMetaBaseField", MetaClassOf<TMetaBaseField>(), nkBaseField, "Field", {}},
      {"TMetaField", MetaClassOf<TMetaField>(), nkField, "Field", {}},
      {"TMetaProcInField", MetaClassOf<TMetaProcInField>(), nkProcInField, "Input parameter", {}},
      {"TMetaProcOutField",
       MetaClassOf<TMetaProcOutField>(),
       nkProcOutField,
       "Output parameter",
       {}},
      {"TMetaTableField", MetaClassOf<TMetaTableField>(), nkTableField, "Field", {}},
      {"TMetaDomain", MetaClassOf<TMetaDomain>(), nkDomain, "Domain", {}},
      {"TMetaUDFField", MetaClassOf<TMetaUDFField>(), nkUDFField, "Field", {}},
      {"TMetaConstraint", MetaClassOf<TMetaConstraint>(), nkConstraint, "Constraint", {}},
      {"TMetaPrimary", MetaClassOf<TMetaPrimary>(), nkPrimary, "Primary key", {}},
      {"TMetaUnique", MetaClassOf<TMetaUnique>(), nkUnique, "Unique", {}},
      {"TMetaForeign", MetaClassOf<TMetaForeign>(), nkForeign, "Foreign", {}},
      {"TMetaIndex", MetaClassOf<TMetaIndex>(), nkIndex, "Indice", {}},
      {"TMetaGrant", MetaClassOf<TMetaGrant>(), nkGrant, "Grant", {}},
      {"TMetaRoleGrant", MetaClassOf<TMetaRoleGrant>(), nkRoleGrant, "Role Grant", {nkUserGrantee}},
      {"TMetaObjectGrant", MetaClassOf<TMetaObjectGrant>(), nkGrant, "Grant", objectGrantLists},
      {"TMetaProcedureGrant", MetaClassOf<TMetaProcedureGrant>(), nkProcedureGrant,
       "Procedure Grant", objectGrantLists},
      {"TMetaTableGrant", MetaClassOf<TMetaTableGrant>(), nkTableGrant, "Table/View Grant",
       objectGrantLists},
      {"TMetaFieldGrant", MetaClassOf<TMetaFieldGrant>(), nkFieldGrant, "Field Grant",
       objectGrantLists},
      {"TMetaGrantee", MetaClassOf<TMetaGrantee>(), nkGrantee, "Grantee", {}},
      {"TMetaUserGrantee", MetaClassOf<TMetaUserGrantee>(), nkUserGrantee, "User Grantee", {}},
      {"TMetaRoleGrantee", MetaClassOf<TMetaRoleGrantee>(), nkRoleGrantee, "Role Grantee", {}},
      {"TMetaProcedureGrantee",
       MetaClassOf<TMetaProcedureGrantee>(),
       nkProcedureGrantee,
       "Procedure Grantee",
       {}},
      {"TMetaTriggerGrantee",
       MetaClassOf<TMetaTriggerGrantee>(),
       nkTriggerGrantee,
       "Trigger Grantee",
       {}},
      {"TMetaViewGrantee", MetaClassOf<TMetaViewGrantee>(), nkViewGrantee, "View Grantee", {}},
  };
  TMetaDatabase database;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = c.nodeClass->New(&database);
    EXPECT_EQ(node->GetNodeKind(), c.kind);
    EXPECT_EQ(node->GetKindCaption(), c.caption);
    // Must hold before the loop, which uses the node's list count to index the expected kinds.
    ASSERT_EQ(node->ChildListCount(), static_cast<int>(c.lists.size()));
    for (int i = 0; i < node->ChildListCount(); ++i) {
      // A list is known by the class it holds, so a sample node of that class is made to learn its
      // kind.
      EXPECT_EQ(KindMadeBy(node->ChildListClass(i)), c.lists[i]) << "list " << i;
      EXPECT_EQ(node->GetChildCount(i), 0);
    }
  }
}

TEST(MetaNodeClasses, RootAndBaseClassesAnswerTheirKinds) {
  TMetaDatabase database;
  EXPECT_EQ(database.GetNodeKind(), nkDatabase);
  EXPECT_EQ(database.GetKindCaption(), "Database");
  EXPECT_EQ(database.Owner, nullptr);
  // Root lists in list number order; the first entry is list 0 and the last is list 7.
  const TMetaNodeKind lists[] = {nkDomain,    nkTable,     nkView, nkProcedure,
                                 nkGenerator, nkException, nkUDF,  nkRole};
  ASSERT_EQ(database.ChildListCount(), 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(KindMadeBy(database.ChildListClass(i)), lists[i]);

  BareNode bare(nullptr);
  EXPECT_EQ(bare.GetNodeKind(), nkNode);
  EXPECT_EQ(bare.GetKindCaption(), "Node");
  bare.Name = "N";
  // The base class returns the name as it stands and writes no DDL; anything more comes from
  // derived classes.
  EXPECT_EQ(bare.GetSqlName(), "N");
  EXPECT_EQ(bare.GetDdlText(true), "");

  TMetaTable table(&database);
  // Tables and views keep their grants at different list numbers, 7 and 8 for a table but 2 and 3
  // for a view. Each object therefore carries its own numbers, and shared code can find the right
  // list through them.
  EXPECT_EQ(table.GrantListIndex, OIDTableGrant);
  EXPECT_EQ(table.FieldGrantListIndex, OIDTableFieldGrant);
  TMetaView view(&database);
  EXPECT_EQ(view.GrantListIndex, OIDViewGrant);
  EXPECT_EQ(view.FieldGrantListIndex, OIDViewFieldGrant);
}

TEST(MetaDatabase, StartsWithEverythingToLoadAndTheReservedWords) {
  TMetaDatabase database;
  // In binary, 511 is nine set bits, 15 is four, 7 is three and 1 is one. For tables, views,
  // procedures, UDFs and roles that equals the number of child lists the class has; the database
  // has eight lists against nine bits.
  EXPECT_EQ(database.ObjectKinds, 511);
  EXPECT_EQ(database.TableKinds, 511);
  EXPECT_EQ(database.ViewKinds, 15);
  EXPECT_EQ(database.ProcedureKinds, 7);
  EXPECT_EQ(database.UDFKinds, 1);
  EXPECT_EQ(database.RoleKinds, 1);
  EXPECT_FALSE(database.SysInfos);
  EXPECT_EQ(database.DefaultCharset, csNONE);
  EXPECT_TRUE(database.SortedTableList.empty());
  // The keyword list is filled by the constructor, without a connection, and a lower-case spelling
  // is found in it.
  EXPECT_NE(database.Keywords.Search("yearday", asEqual), nullptr);
  EXPECT_EQ(database.Keywords.Search("customer", asEqual), nullptr);
}

TEST(MetaGrants, TakeTheNameOfTheirOwnerWhenCreated) {
  TMetaDatabase database;
  auto* table = database.AddChild<TMetaTable>(OIDTable);
  // Owners are named before their grants are added, because the grant picks the name up at
  // creation. It takes the name as stored, so the quotes are part of it.
  table->Name = "\"Orders\"";
  auto* role = database.AddChild<TMetaRole>(OIDRole);
  role->Name = "CLERK";
  auto* procedure = database.AddChild<TMetaProcedure>(OIDProcedure);
  procedure->Name = "P";
  EXPECT_EQ(table->AddChild<TMetaTableGrant>(OIDTableGrant)->Name, "\"Orders\"");
  EXPECT_EQ(table->AddChild<TMetaFieldGrant>(OIDTableFieldGrant)->Name, "\"Orders\"");
  EXPECT_EQ(role->AddChild<TMetaRoleGrant>(OIDRoleGrant)->Name, "CLERK");
  EXPECT_EQ(procedure->AddChild<TMetaProcedureGrant>(OIDProcedureGrant)->Name, "P");
  // The typed accessor reads the list selected by the table's own grant list number.
  EXPECT_EQ(table->Grants(0)->GetNodeKind(), nkTableGrant);
  EXPECT_EQ(table->FieldGrantCount(), 1);
}

// --- Child lists

TEST(MetaNodeChildren, AddChildAppendsInOrderAndTypedAccessorsReadThem) {
  TMetaDatabase database;
  // AddChild returns the new node, already filed, so its name can be set in the same statement.
  for (const char* name : {"A", "B", "C"}) database.AddChild<TMetaTable>(OIDTable)->Name = name;
  database.AddChild<TMetaGenerator>(OIDGenerator)->Name = "G";
  ASSERT_EQ(database.TableCount(), 3);
  EXPECT_EQ(database.Tables(0)->Name, "A");
  EXPECT_EQ(database.Tables(2)->Name, "C");
  // The generic and the typed accessor must give the same node, not merely equal ones.
  EXPECT_EQ(database.GetChild(OIDTable, 1), database.Tables(1));
  EXPECT_EQ(database.Tables(1)->Owner, &database);
  EXPECT_EQ(database.GeneratorCount(), 1);
  EXPECT_EQ(database.DomainCount(), 0);
}

TEST(MetaNodeChildren, OutOfRangePositionsAndListsRaise) {
  TMetaDatabase database;
  // A single table makes position 0 valid and position 1 the first one past the end.
  database.AddChild<TMetaTable>(OIDTable);
  // The number in the message is the offending one, whether a position or a list. The database has
  // lists 0 to 7, so list 8 is reported as (8); a table has lists 0 to 8, so 9 is the first it
  // lacks.
  const struct {
    const char* what;
    std::function<void()> action;
    const char* message;
  } cases[] = {
      {"empty list", [&] { database.GetChild(OIDDomain, 0); }, "Indice de liste hors limites (0)"},
      {"position = count", [&] { database.GetChild(OIDTable, 1); },
       "Indice de liste hors limites (1)"},
      {"negative position", [&] { database.GetChild(OIDTable, -1); },
       "Indice de liste hors limites (-1)"},
      {"typed accessor", [&] { database.Tables(5); }, "Indice de liste hors limites (5)"},
      {"list the node lacks", [&] { database.GetChild(8, 0); }, "Indice de liste hors limites (8)"},
      {"count of a list the node lacks", [&] { database.GetChildCount(-1); },
       "Indice de liste hors limites (-1)"},
      {"adding to a list the node lacks", [&] { database.Tables(0)->AddChild<TMetaCheck>(9); },
       "Indice de liste hors limites (9)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ListIndexError(c.action), c.message) << c.what;
  // The counterpart to the failures: the same list accepts its one valid position.
  EXPECT_NO_THROW(database.GetChild(OIDTable, 0));
}

TEST(MetaNodeChildren, AddingANodeOfAnotherClassThanTheListHoldsRaises) {
  TMetaDatabase database;
  auto* table = database.AddChild<TMetaTable>(OIDTable);
  // A list accepts the class it was declared with, and a view or plain field is not a table field
  // even though both describe columns.
  EXPECT_THROW(table->AddChild<TMetaField>(OIDTableField), Exception);
  EXPECT_THROW(database.AddChild<TMetaTableField>(OIDDomain), Exception);
  // The rejected node must not stay behind in the list, so the counts are checked after the
  // exceptions.
  EXPECT_EQ(table->FieldCount(), 0);
  EXPECT_EQ(database.DomainCount(), 0);
}

TEST(MetaNodeChildren, DestroyingANodeDestroysChildrenListByListInOrder) {
  std::vector<std::string> destroyed;
  // Set before the tree is built and cleared after it is gone, so that the destructions at the end
  // of the inner scope are the ones recorded.
  TestNode::destroyed = &destroyed;
  {
    TestNode root(nullptr);
    root.Name = "root";
    for (const char* name : {"a", "b"}) root.AddChild<TestNode>(0)->Name = name;
    auto* c = root.AddChild<TestNode>(1);
    c->Name = "c";
    // A grandchild shows whether a whole subtree goes before the next sibling.
    c->AddChild<TestNode>(0)->Name = "c.a";
    root.AddChild<TestNode>(1)->Name = "d";
  }
  TestNode::destroyed = nullptr;
  // List 0 gives a and b, then list 1 gives c and d. Since c takes its own child along first, c.a
  // comes before d.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"root", "a", "b", "c", "c.a", "d"}));
}

// --- DDL helpers

TEST(WriteChildrenDdl, StartsWithALineBreakAndSeparatesChildren) {
  TMetaDatabase database;
  TMetaView view(&database);
  std::string ddl;
  view.WriteChildrenDdl(ddl, OIDViewField, false, ",\r\n");
  // An empty list adds nothing at all, not even the leading line break.
  EXPECT_EQ(ddl, "");
  for (const char* name : {"A", "B", "C"}) AddIntegerField(view, name);
  view.WriteChildrenDdl(ddl, OIDViewField, false, ",\r\n");
  EXPECT_EQ(ddl, "\r\nA INTEGER,\r\nB INTEGER,\r\nC INTEGER");
  // With text in place and an empty separator, the line break still comes once before the first
  // child and the children run together. Separators therefore have to bring their own line breaks.
  ddl = "x";
  view.WriteChildrenDdl(ddl, OIDViewField, false, "");
  EXPECT_EQ(ddl, "x\r\nA INTEGERB INTEGERC INTEGER");
}

TEST(GetDdlText, IncludesDependantsWhereGetOwnDdlTextDoesNot) {
  TestNode root(nullptr);
  root.Name = "R";
  root.AddChild<TestNode>(0)->Name = "a";
  root.AddChild<TestNode>(0)->Name = "b";
  // Sits in list 1, which TestNode leaves out of its DDL; it proves that only the requested list
  // is written.
  root.AddChild<TestNode>(1)->Name = "ignored";
  EXPECT_EQ(root.GetOwnDdlText(false), "R");
  // The own text R comes first, then the line break of the child list, then a and b joined by the
  // plus sign.
  EXPECT_EQ(root.GetDdlText(false), "R\r\na+b");
  // The internal-names flag reaches every node.
  EXPECT_EQ(root.GetDdlText(true), "R!\r\na!+b!");

  TMetaDatabase database;
  TMetaView view(&database);
  TMetaField* field = AddIntegerField(view, "\"Qty\"");
  // For a field the own text is just the type, and the full text puts the name in front. The name
  // is stored in its SQL form, so it appears with the quotes it already has.
  EXPECT_EQ(field->GetOwnDdlText(false), "INTEGER");
  EXPECT_EQ(field->GetDdlText(false), "\"Qty\" INTEGER");
  auto* domain = database.AddChild<TMetaDomain>(OIDDomain);
  domain->Name = "D_ID";
  domain->FieldType = ctInteger;
  // A domain adds nothing beyond its own text, so both calls agree.
  EXPECT_EQ(domain->GetDdlText(false), domain->GetOwnDdlText(false));
}

TEST(FieldTypeText, WritesTheTypeOfEachColumnKind) {
  const struct {
    TColumnType type;
    // Length counts bytes. The character count is length divided by bytesPerChar, so 40 bytes at 4
    // per character give VARCHAR(10); a width of 0 means unset, and 5 is then used as it is. A
    // numeric column with subType 2 is written as DECIMAL, with 0 as NUMERIC.
    int16_t scale, length, precision, subType, segment, bytesPerChar;
    const char* charset;
    // The full type as used in DDL, with character set and blob details. An empty character set
    // name leaves the clause out.
    const char* typeText;
    // The short form drops the character set, blob sub-type and segment size.
    const char* shortText;
  } cases[] = {
      {ctNumeric, 2, 4, 9, 0, 0, 1, "", "NUMERIC(9,2)", "NUMERIC(9,2)"},
      {ctNumeric, 2, 4, 9, 2, 0, 1, "", "DECIMAL(9,2)", "DECIMAL(9,2)"},
      {ctVarchar, 0, 40, 0, 0, 0, 4, "UTF8", "VARCHAR(10) CHARACTER SET UTF8", "VARCHAR(10)"},
      {ctChar, 0, 5, 0, 0, 0, 1, "NONE", "CHAR(5) CHARACTER SET NONE", "CHAR(5)"},
      {ctCstring, 0, 20, 0, 0, 0, 1, "", "CSTRING(20)", "CSTRING(20)"},
      {ctChar, 0, 5, 0, 0, 0, 0, "", "CHAR(5)", "CHAR(5)"},  // unset width: bytes
      {ctBlob, 0, 8, 0, 1, 80, 1, "", "BLOB SUB_TYPE 1 SEGMENT SIZE 80", "BLOB"},
      {ctDoublePrecision, 0, 8, 0, 0, 0, 1, "", "DOUBLE PRECISION", "DOUBLE PRECISION"},
      {ctUnknown, 0, 0, 0, 0, 0, 1, "", "", ""},
  };
  for (const auto& c : cases) {
    // A fresh field for each case keeps values from leaking into the next one. The null owner
    // shows that a type can be written without a database around it.
    TMetaBaseField field(nullptr);
    field.FieldType = c.type;
    field.Scale = c.scale;
    field.Length = c.length;
    field.Precision = c.precision;
    field.SubType = c.subType;
    field.SegmentLength = c.segment;
    field.BytesPerChar = c.bytesPerChar;
    field.CharacterSetName = c.charset;
    EXPECT_EQ(field.GetOwnDdlText(false), c.typeText);
    EXPECT_EQ(field.GetTypeText(), c.shortText);
  }
  TMetaTableField column(nullptr);
  column.FieldType = ctInteger;
  // Each pair is a lower and an upper bound, so {1,10} and {0,3} become 1:10 and 0:3 inside one
  // pair of brackets.
  column.ArrayBounds = {{1, 10}, {0, 3}};
  EXPECT_EQ(column.GetTypeText(), "INTEGER [1:10,0:3]");
  EXPECT_EQ(column.ArrayBoundCount(), 2);
}

// --- Navigation

TEST(GetDatabase, FindsTheRootFromEveryLevel) {
  TMetaDatabase database;
  auto* table = database.AddChild<TMetaTable>(OIDTable);
  auto* field = table->AddChild<TMetaTableField>(OIDTableField);
  auto* grant = table->AddChild<TMetaTableGrant>(OIDTableGrant);
  // The deepest node here, three steps below the root through grant and table.
  auto* grantee = grant->AddChild<TMetaUserGrantee>(glUser);
  auto* role = database.AddChild<TMetaRole>(OIDRole);
  auto* domain = database.AddChild<TMetaDomain>(OIDDomain);
  const TMetaNode* nodes[] = {&database, table, field, grant, grantee, role, domain};
  for (const TMetaNode* node : nodes) {
    EXPECT_EQ(node->GetDatabase(), &database) << node->GetKindCaption();
  }
  // Without an owner the search ends with null instead of raising.
  TMetaTable loose(nullptr);
  EXPECT_EQ(loose.GetDatabase(), nullptr);
  TMetaTable unfiled(&database);  // owned by nobody, but knows its database
  EXPECT_EQ(unfiled.GetDatabase(), &database);
}

TEST(MetaPositions, KeysForeignKeysAndDomainsResolveThroughTheTree) {
  TMetaDatabase database;
  auto* domain = database.AddChild<TMetaDomain>(OIDDomain);
  domain->Name = "D_ID";
  auto* parent = database.AddChild<TMetaTable>(OIDTable);
  auto* child = database.AddChild<TMetaTable>(OIDTable);
  for (auto* table : {parent, child}) {
    // Both tables get the same column names, so a column resolved in the wrong table could not be
    // noticed by name. The checks below compare node addresses for that reason.
    for (const char* name : {"ID", "REF"}) {
      table->AddChild<TMetaTableField>(OIDTableField)->Name = name;
    }
  }
  // A position in the database's domain list. The second column leaves its index at the default,
  // which means no domain and gives null.
  child->Fields(0)->DomainIndex = 0;
  EXPECT_EQ(child->Fields(0)->GetDomain(), domain);
  EXPECT_EQ(child->Fields(1)->GetDomain(), nullptr);

  auto* key = child->AddChild<TMetaForeign>(OIDForeign);
  // Positions in the columns of the key's own table, in key order. The reversed order proves that
  // KeyFields(0) follows this list and gives column 1, REF, not the first column of the table.
  key->KeyFieldIndexes = {1, 0};
  key->RefTableIndex = 0;
  // Positions in the columns of the referenced table, which itself is a position in the database's
  // table list.
  key->RefFieldIndexes = {0, 1};
  EXPECT_EQ(key->KeyFields(0), child->Fields(1));
  EXPECT_EQ(key->KeyFields(1), child->Fields(0));
  EXPECT_EQ(key->RefTable(), parent);
  EXPECT_EQ(key->RefFields(1), parent->Fields(1));
  // The key has two columns, so position 2 is the first one out of range.
  EXPECT_THROW(key->KeyFields(2), EDrelError);
  // Storing a bad position is accepted; with two tables in the database the error comes when
  // RefTable resolves it.
  key->RefTableIndex = 7;
  EXPECT_THROW(key->RefTable(), EDrelError);
}

// --- Byte stream

TEST(StreamString, IsALittleEndianLengthThenTheBytes) {
  TByteStream stream;
  WriteStreamString(stream, "AB");
  WriteStreamString(stream, "");
  // Four length bytes, two characters and four zero bytes for the empty string make 10. The
  // explicit size is needed because the text contains zero bytes, at which a plain literal would
  // be cut off.
  EXPECT_EQ(stream.Bytes(), std::string("\x02\0\0\0AB\0\0\0\0", 10));
  // Reading and writing share one position, which stands at the end after the writes.
  stream.Seek(0, soBeginning);
  EXPECT_EQ(ReadStreamString(stream), "AB");
  EXPECT_EQ(ReadStreamString(stream), "");
  EXPECT_THROW(ReadStreamString(stream), Exception);  // at the end
}

TEST(StreamString, DamagedLengthsRaiseInsteadOfReadingOn) {
  // Explicit sizes keep the embedded zero bytes. In the first case the length promises five bytes
  // and only two follow.
  const std::string streams[] = {
      std::string("\x05\0\0\0AB", 6),      // runs past the end
      std::string("\xFF\xFF\xFF\xFF", 4),  // negative
      std::string("\xFF\xFF\xFF\x7F", 4),  // two gigabytes
      std::string("\x01\0", 2),            // the length itself is cut
  };
  for (const auto& bytes : streams) {
    TByteStream stream(bytes);
    EXPECT_THROW(ReadStreamString(stream), Exception);
  }
}

TEST(ByteStream, SeeksReadsAndWritesAtThePosition) {
  TByteStream stream;
  stream.WriteInt32(-2);
  stream.WriteInt16(0x1234);
  // Low byte first: -2 is FE FF FF FF in two's complement and 0x1234 is 34 12.
  EXPECT_EQ(stream.Bytes(), std::string("\xFE\xFF\xFF\xFF\x34\x12", 6));
  // Six bytes are stored, so two back from the end is 4. Reading two bytes returns to 6, and going
  // back six from there reaches 0.
  EXPECT_EQ(stream.Seek(-2, soEnd), 4);
  EXPECT_EQ(stream.ReadInt16(), 0x1234);
  EXPECT_EQ(stream.Seek(-6, soCurrent), 0);
  EXPECT_EQ(stream.ReadInt32(), -2);
  EXPECT_THROW(stream.Seek(-1, soBeginning), Exception);
  // Seeking beyond the end is allowed, unlike seeking before the start. The stream grows only with
  // the write, from 6 bytes to 9.
  stream.Seek(8, soBeginning);
  stream.WriteByte(7);  // past the end: the gap is zero-filled
  EXPECT_EQ(stream.Size(), 9);
  stream.Seek(6, soBeginning);
  EXPECT_EQ(stream.ReadInt16(), 0);
  char buffer[4];
  // The position is 8 of 9, so a request for four bytes returns the one that is left. Read reports
  // a short count where the typed readers raise.
  EXPECT_EQ(stream.Read(buffer, sizeof buffer), 1u);
  EXPECT_THROW(stream.ReadInt32(), Exception);
}

// --- Tree streams

TEST(CreateFromStream, AnEmptyDatabaseIsItsNameCharsetEightZeroCountsAndNoStatements) {
  TMetaDatabase database;
  database.Name = "db.fdb";
  database.DefaultCharset = csWIN1252;
  TByteStream stream;
  database.WriteToStream(stream);
  // The name takes 4 length bytes and 6 characters, the character set 4 more bytes. The 36 zero
  // bytes are nine 32-bit counts: one for each of the eight child lists and one for the
  // statements.
  std::string expected("\x06\0\0\0db.fdb", 10);
  expected += std::string("\x17\0\0\0", 4);
  expected += std::string(36, '\0');
  EXPECT_EQ(stream.Bytes(), expected);
  stream.Seek(0, soBeginning);
  auto copy = TMetaDatabase::CreateFromStream(stream);
  EXPECT_EQ(copy->Name, "db.fdb");
  EXPECT_EQ(copy->DefaultCharset, csWIN1252);
  EXPECT_EQ(copy->TableCount(), 0);
}

TEST(CreateFromStream, RebuildsTheSameTree) {
  TMetaDatabase database;
  database.Name = "/data/src.fdb";
  auto* domain = database.AddChild<TMetaDomain>(OIDDomain);
  domain->Name = "D_MONEY";
  domain->FieldType = ctNumeric;
  domain->Scale = 2;
  domain->Precision = 18;
  domain->SubType = 2;
  domain->CheckText = "CHECK (VALUE > 0)";
  auto* table = database.AddChild<TMetaTable>(OIDTable);
  table->Name = "\"Orders\"";
  auto* id = table->AddChild<TMetaTableField>(OIDTableField);
  id->Name = "ID";
  id->FieldType = ctInteger;
  id->NotNull = true;
  id->ArrayBounds = {{1, 4}};
  auto* note = table->AddChild<TMetaTableField>(OIDTableField);
  note->Name = "NOTE";
  note->FieldType = ctVarchar;
  note->Length = 40;
  // With 40 bytes at 4 per character the type reads VARCHAR(10), which is checked on the copy.
  note->BytesPerChar = 4;
  note->CharacterSetName = "UTF8";
  // Refers to the domain while the column also has a type of its own. Both must be saved, although
  // the column's DDL shows the domain.
  note->DomainIndex = 0;
  note->DefaultText = "'x'";
  auto* primary = table->AddChild<TMetaPrimary>(OIDPrimary);
  primary->Name = "PK_ORDERS";
  primary->KeyFieldIndexes = {0};
  primary->IndexName = "RDB$PRIMARY1";
  auto* foreign = table->AddChild<TMetaForeign>(OIDForeign);
  foreign->Name = "FK_SELF";
  foreign->KeyFieldIndexes = {0, 1};
  // Position 0 is the table itself. The column order is reversed here so that mixing up the two
  // index lists would show.
  foreign->RefTableIndex = 0;
  foreign->RefFieldIndexes = {1, 0};
  foreign->OnDelete = frCascade;
  foreign->OnUpdate = frSetDefault;
  foreign->Ascending = false;
  auto* trigger = table->AddChild<TMetaTrigger>(OIDTableTrigger);
  trigger->Name = "TR";
  trigger->Moment = tmAfter;
  trigger->Actions = 5;
  trigger->Position = 3;
  trigger->Active = false;
  trigger->Source = "AS BEGIN END";
  // Covers a key with an empty column list, which has to come back as an empty list without
  // shifting what follows it.
  table->AddChild<TMetaUnique>(OIDUnique)->Ascending = false;  // no columns
  auto* index = table->AddChild<TMetaIndex>(OIDIndex);
  index->Name = "IX";
  index->KeyFieldIndexes = {1};
  index->Unique = true;
  index->Active = false;
  table->AddChild<TMetaCheck>(OIDCheck)->Source = "CHECK (ID > 0)";
  auto* grant = table->AddChild<TMetaTableGrant>(OIDTableGrant);
  grant->Privileges = tpSelect | tpInsert;
  grant->GrantOption = true;
  grant->AddChild<TMetaUserGrantee>(glUser)->Name = "ANN";
  auto* viewGrantee = grant->AddChild<TMetaViewGrantee>(glView);
  viewGrantee->Name = "V";
  viewGrantee->Grantor = "SYSDBA";
  auto* columnGrant = table->AddChild<TMetaFieldGrant>(OIDTableFieldGrant);
  columnGrant->ColumnPrivilege = 1;
  columnGrant->Columns = {"ID", "NOTE"};
  columnGrant->AddChild<TMetaRoleGrantee>(glRole)->Name = "CLERK";
  auto* view = database.AddChild<TMetaView>(OIDView);
  view->Name = "V";
  view->Source = "SELECT ID FROM \"Orders\"";
  view->AddChild<TMetaField>(OIDViewField)->Name = "ID";
  auto* procedure = database.AddChild<TMetaProcedure>(OIDProcedure);
  procedure->Name = "P";
  procedure->Source = "BEGIN SUSPEND; END";
  procedure->AddChild<TMetaProcInField>(OIDProcFieldIn)->FieldType = ctBigint;
  auto* out = procedure->AddChild<TMetaProcOutField>(OIDProcFieldOut);
  out->FieldType = ctBlob;
  out->SubType = 1;
  out->SegmentLength = 80;
  procedure->AddChild<TMetaProcedureGrant>(OIDProcedureGrant)
      ->AddChild<TMetaTriggerGrantee>(glTrigger)
      ->Name = "TR";
  auto* generator = database.AddChild<TMetaGenerator>(OIDGenerator);
  generator->Name = "G";
  // Larger than 32 bits can hold, so a value cut on its way through the stream would be noticed.
  generator->Value = 5000000000LL;
  auto* exception = database.AddChild<TMetaException>(OIDException);
  exception->Name = "E";
  exception->Message = "it's wrong";
  exception->Number = 7;
  auto* udf = database.AddChild<TMetaUDF>(OIDUDF);
  udf->Name = "ADDONE";
  udf->ModuleName = "ib_udf";
  udf->EntryPoint = "addone";
  udf->ReturnArgument = 2;
  auto* argument = udf->AddChild<TMetaUDFField>(OIDUDFField);
  argument->Name = "Field 1";
  argument->FieldType = ctCstring;
  argument->Length = 20;
  argument->ArgumentPosition = 1;
  // A negative value checks that the sign survives.
  argument->Mechanism = -1;
  auto* role = database.AddChild<TMetaRole>(OIDRole);
  role->Name = "CLERK";
  // The trailing blanks are intended: strings are saved with their length and must come back
  // untrimmed.
  role->OwnerName = "SYSDBA    ";
  auto* membership = role->AddChild<TMetaRoleGrant>(OIDRoleGrant);
  membership->GrantOption = true;
  membership->AddChild<TMetaUserGrantee>(glUser)->Name = "ANN";

  TByteStream stream;
  database.WriteToStream(stream);
  stream.Seek(0, soBeginning);
  auto copy = TMetaDatabase::CreateFromStream(stream);
  // The reader must consume exactly what was written; a remainder would mean that the two sides
  // disagree about the layout.
  EXPECT_EQ(stream.Position(), stream.Size());
  TByteStream again;
  copy->WriteToStream(again);
  // Saving the copy again and comparing bytes covers all saved values at once. It cannot reveal a
  // value that is read into the wrong member and written back from there, which is why individual
  // fields are checked next.
  EXPECT_EQ(again.Bytes(), stream.Bytes());

  // Spot checks that the fields landed in the right places.
  const TMetaTable* t = copy->Tables(0);
  EXPECT_EQ(t->Name, "\"Orders\"");
  std::string noteType;  // the column itself is declared by its domain
  // The qualified call bypasses the override of the table field, which would write the domain's
  // name in place of the column's own type.
  t->Fields(1)->TMetaBaseField::WriteOwnDdl(noteType, false);
  EXPECT_EQ(noteType, "VARCHAR(10) CHARACTER SET UTF8");
  EXPECT_EQ(t->Fields(1)->GetOwnDdlText(false), "D_MONEY DEFAULT 'x'");
  // The index must resolve to the domain inside the copy, not to the one in the source tree.
  EXPECT_EQ(t->Fields(1)->GetDomain(), copy->Domains(0));
  EXPECT_EQ(copy->Domains(0)->GetTypeText(), "DECIMAL(18,2)");
  EXPECT_EQ(t->Fields(0)->ArrayBounds, (std::vector<TArrayBound>{{1, 4}}));
  // Reference position 0 was saved as column 1, so the first referenced column is NOTE.
  EXPECT_EQ(t->Foreign(0)->RefFields(0), t->Fields(1));
  EXPECT_EQ(t->Foreign(0)->OnUpdate, frSetDefault);
  EXPECT_EQ(t->Uniques(0)->KeyFieldCount(), 0);
  EXPECT_FALSE(t->Uniques(0)->Ascending);
  EXPECT_EQ(t->Triggers(0)->Source, "AS BEGIN END");
  EXPECT_EQ(t->Grants(0)->Privileges, tpSelect | tpInsert);
  // The grantee has to return to the view list, since the list number carries its meaning.
  EXPECT_EQ(t->Grants(0)->GetChild(glView, 0)->GetNodeKind(), nkViewGrantee);
  EXPECT_EQ(t->FieldGrants(0)->Columns, (std::vector<std::string>{"ID", "NOTE"}));
  EXPECT_EQ(copy->Procedures(0)->OutputFields(0)->GetOwnDdlText(false),
            "BLOB SUB_TYPE 1 SEGMENT SIZE 80");
  EXPECT_EQ(copy->Generators(0)->Value, 5000000000LL);
  EXPECT_EQ(copy->UDFs(0)->Arguments(0)->Mechanism, -1);
  EXPECT_EQ(copy->Roles(0)->OwnerName, "SYSDBA    ");
  EXPECT_TRUE(copy->Roles(0)->Grants(0)->GrantOption);
  // Rebuilt nodes must be linked to their new owner, as lookups such as GetDatabase depend on that
  // chain.
  EXPECT_EQ(copy->Roles(0)->Grants(0)->Owner, copy->Roles(0));
}

TEST(CreateFromStream, ATruncatedOrDamagedStreamRaisesAndLeaksNothing) {
  TMetaDatabase database;
  auto* table = database.AddChild<TMetaTable>(OIDTable);
  table->Name = "T";
  auto* field = table->AddChild<TMetaTableField>(OIDTableField);
  field->Name = "A";
  field->FieldType = ctChar;
  TByteStream stream;
  database.WriteToStream(stream);
  const std::string& bytes = stream.Bytes();
  // Tries each proper prefix, from the empty stream to one byte short. Wherever the cut falls, in
  // a length, a text or a count, reading must raise and not return a partial tree.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    TByteStream truncated(bytes.substr(0, cut));
    EXPECT_THROW(TMetaDatabase::CreateFromStream(truncated), Exception) << "cut at " << cut;
  }
  std::string negativeCount = bytes;
  // The last four bytes are a count that is zero here. Setting all their bits makes it -1, which
  // must be refused and not taken for an empty list.
  negativeCount.replace(negativeCount.size() - 4, 4, "\xFF\xFF\xFF\xFF");  // roles
  TByteStream damaged(negativeCount);
  EXPECT_THROW(TMetaDatabase::CreateFromStream(damaged), Exception);
}

TEST(CreateFromStream, BuildsASingleNodeOutsideAnyList) {
  TMetaDatabase database;
  TMetaTrigger trigger(&database);
  trigger.Name = "TR";
  trigger.Actions = 3;
  TByteStream stream;
  trigger.WriteToStream(stream);
  stream.Seek(0, soBeginning);
  // The owner is passed in, so the new node knows its database without being filed there. The
  // database has no trigger list of its own, and the caller holds the result.
  auto copy = TMetaNode::CreateFromStream<TMetaTrigger>(&database, stream);
  EXPECT_EQ(copy->Name, "TR");
  EXPECT_EQ(copy->Actions, 3);
  EXPECT_EQ(copy->Owner, &database);
}
