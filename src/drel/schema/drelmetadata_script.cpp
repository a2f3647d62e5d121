// The whole-schema script: the DDL of every loaded object, one commented
// section per kind, in an order that an empty database can run.
#include <fmt/format.h>

#include <string_view>

#include "drelmetadata.h"

namespace {

// Where the sections go and how their statements are ended. In the isql
// form the statements of procedures and triggers hold PSQL bodies full of
// ";", so their sections switch isql to the terminator "^" and back.
struct TScriptWriter {
  const TMetaDatabase& Database;
  std::string& Ddl;
  bool InternalNames;
  bool Isql;

  void Header(std::string_view title) { Ddl += fmt::format("/* {} */{}", title, "\r\n"); }

  void BeginPsql(bool psql) {
    if (psql && Isql) Ddl += "SET TERM ^ ;\r\n";
  }
  void EndStatement(bool psql) {
    if (psql && Isql) Ddl += '^';
  }
  void EndPsql(bool psql) {
    if (psql && Isql) Ddl += "SET TERM ; ^\r\n";
  }

  // The objects held directly by the database, each with its own DDL (a
  // procedure with an empty body). With an empty separator the statements
  // are on consecutive lines, followed by one blank line.
  void WriteSection(std::string_view title, TOIDDatabase list, std::string_view separator,
                    bool psql = false) {
    Header(title);
    const int count = Database.GetChildCount(list);
    if (count == 0) {
      Ddl += "\r\n";
      return;
    }
    BeginPsql(psql);
    for (int i = 0; i < count; ++i) {
      const TMetaNode* node = Database.GetChild(list, i);
      if (node->GetNodeKind() == nkProcedure) {
        static_cast<const TMetaProcedure*>(node)->WriteEmptyDdl(Ddl, InternalNames);
      } else {
        node->WriteOwnDdl(Ddl, InternalNames);
      }
      EndStatement(psql);
      Ddl += "\r\n";
      Ddl += separator;
    }
    EndPsql(psql);
    if (separator.empty()) Ddl += "\r\n";
  }

  // The children of list `childList` of every object of a database list.
  // Nothing at all, not even the header, when the database list is empty.
  void WriteChildSection(std::string_view title, TOIDDatabase list, int childList,
                         std::string_view separator, bool psql = false) {
    const int count = Database.GetChildCount(list);
    if (count == 0) return;
    Header(title);
    bool written = false;
    for (int i = 0; i < count; ++i) {
      const TMetaNode* object = Database.GetChild(list, i);
      const int childCount = object->GetChildCount(childList);
      for (int k = 0; k < childCount; ++k) {
        if (!written) BeginPsql(psql);
        written = true;
        object->GetChild(childList, k)->WriteDdl(Ddl, InternalNames);
        EndStatement(psql);
        Ddl += "\r\n";
        Ddl += separator;
      }
    }
    if (written) EndPsql(psql);
    if (!written || separator.empty()) Ddl += "\r\n";
  }

  // The procedures again, now with their code, once every object their
  // bodies may use exists.
  void WriteProcedureCode() {
    const int count = Database.ProcedureCount();
    if (count == 0) return;
    Ddl += "/* PROCEDURES (Code) */\r\n";
    BeginPsql(true);
    for (int i = 0; i < count; ++i) {
      // One without its source text is named among the statements.
      if (Database.Procedures(i)->Source.empty()) continue;
      Database.Procedures(i)->WriteAlterDdl(Ddl, InternalNames);
      EndStatement(true);
      Ddl += "\r\n\r\n";
    }
    EndPsql(true);
  }

  // The schema statements of one phase; an object DDL can't recreate is
  // named in a comment. Nothing when the phase has none.
  void WriteStatements(std::string_view title, TSchemaPhase phase) {
    bool psql = false;
    bool any = false;
    for (const TSchemaStatement& statement : Database.Statements) {
      if (statement.Phase != phase) continue;
      any = true;
      psql = psql || statement.Psql;
    }
    if (!any) return;
    Header(title);
    BeginPsql(psql);
    for (const TSchemaStatement& statement : Database.Statements) {
      if (statement.Phase != phase) continue;
      if (statement.Text.empty()) {
        Ddl += "/* " + statement.Failure + " */\r\n";
        continue;
      }
      Ddl += statement.Text;
      EndStatement(psql);
      Ddl += "\r\n";
    }
    EndPsql(psql);
    Ddl += "\r\n";
  }

  void WriteComputedColumns() {
    bool any = false;
    for (int t = 0; t < Database.TableCount(); ++t) {
      for (const std::string& text : Database.Tables(t)->ComputedColumnTexts(InternalNames)) {
        if (!any) Header("COMPUTED COLUMNS");
        any = true;
        Ddl += text + "\r\n";
      }
    }
    if (any) Ddl += "\r\n";
  }

  // The views with a PLAN clause or those without.
  void WriteViews(std::string_view title, bool withPlan) {
    bool any = false;
    for (int i = 0; i < Database.ViewCount(); ++i) {
      const TMetaView& view = *Database.Views(i);
      if (view.HasPlan() != withPlan) continue;
      if (!any) Header(title);
      any = true;
      view.WriteOwnDdl(Ddl, InternalNames);
      Ddl += "\r\n\r\n";
    }
    if (!any && !withPlan) Ddl += fmt::format("/* {} */\r\n\r\n", title);
  }

  void WriteScript() {
    constexpr std::string_view kBlank = "\r\n";
    constexpr std::string_view kNone;
    WriteStatements("COLLATIONS", spCollations);
    WriteSection("ROLES", OIDRole, kNone);
    WriteSection("FUNCTIONS", OIDUDF, kBlank);
    WriteSection("DOMAINS", OIDDomain, kNone);
    WriteSection("GENERATORS", OIDGenerator, kBlank);
    WriteSection("EXEPTIONS", OIDException, kNone);
    WriteSection("TABLES", OIDTable, kBlank);
    WriteSection("PROCEDURES (Empty)", OIDProcedure, kBlank, true);
    WriteStatements("PSQL FUNCTIONS, PACKAGES", spAfterTables);
    WriteComputedColumns();
    WriteViews("VIEWS", false);
    WriteChildSection("UNIQUE CONSTRAINTS", OIDTable, OIDUnique, kNone);
    WriteChildSection("PRIMARY KEYS", OIDTable, OIDPrimary, kNone);
    WriteChildSection("FOREIGN KEYS", OIDTable, OIDForeign, kNone);
    WriteChildSection("INDICES", OIDTable, OIDIndex, kNone);
    WriteViews("VIEWS (with PLAN)", true);
    WriteChildSection("CHECK CONSTRAINTS", OIDTable, OIDCheck, kNone);
    WriteStatements("DOMAIN CHECKS", spAfterData);
    WriteChildSection("TABLES TRIGGERS", OIDTable, OIDTableTrigger, kBlank, true);
    WriteChildSection("VIEWS TRIGGERS", OIDView, OIDViewTrigers, kBlank, true);
    WriteProcedureCode();
    WriteStatements("PSQL FUNCTIONS, PACKAGES (Code)", spBodies);
    WriteChildSection("GRANTS (Roles)", OIDRole, OIDRoleGrant, kNone);
    WriteChildSection("GRANTS (Tables)", OIDTable, OIDTableGrant, kNone);
    WriteChildSection("GRANTS (Tables Fields)", OIDTable, OIDTableFieldGrant, kNone);
    WriteChildSection("GRANTS (Views)", OIDView, OIDViewGrant, kNone);
    WriteChildSection("GRANTS (Views Fields)", OIDView, OIDViewFieldGrant, kNone);
    WriteChildSection("GRANTS (Procedures)", OIDProcedure, OIDProcedureGrant, kNone);
    WriteStatements("GRANTS (Others)", spGrants);
    WriteStatements("COMMENTS", spComments);
    WriteStatements("DATABASE TRIGGERS", spDatabaseTriggers);
  }
};

}  // namespace

void TMetaDatabase::WriteDdl(std::string& ddl, bool internalNames) const {
  TScriptWriter{*this, ddl, internalNames, false}.WriteScript();
}

void TMetaDatabase::WriteIsqlScript(std::string& ddl, bool internalNames) const {
  TScriptWriter{*this, ddl, internalNames, true}.WriteScript();
}
