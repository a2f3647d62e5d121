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
      Database.Procedures(i)->WriteAlterDdl(Ddl, InternalNames);
      EndStatement(true);
      Ddl += "\r\n\r\n";
    }
    EndPsql(true);
  }

  void WriteScript() {
    constexpr std::string_view kBlank = "\r\n";
    constexpr std::string_view kNone;
    WriteSection("ROLES", OIDRole, kNone);
    WriteSection("FUNCTIONS", OIDUDF, kBlank);
    WriteSection("DOMAINS", OIDDomain, kNone);
    WriteSection("GENERATORS", OIDGenerator, kBlank);
    WriteSection("EXEPTIONS", OIDException, kNone);
    WriteSection("PROCEDURES (Empty)", OIDProcedure, kBlank, true);
    WriteSection("TABLES", OIDTable, kBlank);
    WriteSection("VIEWS", OIDView, kBlank);
    WriteChildSection("UNIQUE CONSTRAINTS", OIDTable, OIDUnique, kNone);
    WriteChildSection("PRIMARY KEYS", OIDTable, OIDPrimary, kNone);
    WriteChildSection("FOREIGN KEYS", OIDTable, OIDForeign, kNone);
    WriteChildSection("INDICES", OIDTable, OIDIndex, kNone);
    WriteChildSection("CHECK CONSTRAINTS", OIDTable, OIDCheck, kNone);
    WriteChildSection("TABLES TRIGGERS", OIDTable, OIDTableTrigger, kBlank, true);
    WriteChildSection("VIEWS TRIGGERS", OIDView, OIDViewTrigers, kBlank, true);
    WriteProcedureCode();
    WriteChildSection("GRANTS (Roles)", OIDRole, OIDRoleGrant, kNone);
    WriteChildSection("GRANTS (Tables)", OIDTable, OIDTableGrant, kNone);
    WriteChildSection("GRANTS (Tables Fields)", OIDTable, OIDTableFieldGrant, kNone);
    WriteChildSection("GRANTS (Views)", OIDView, OIDViewGrant, kNone);
    WriteChildSection("GRANTS (Views Fields)", OIDView, OIDViewFieldGrant, kNone);
    WriteChildSection("GRANTS (Procedures)", OIDProcedure, OIDProcedureGrant, kNone);
  }
};

}  // namespace

void TMetaDatabase::WriteDdl(std::string& ddl, bool internalNames) const {
  TScriptWriter{*this, ddl, internalNames, false}.WriteScript();
}

void TMetaDatabase::WriteIsqlScript(std::string& ddl, bool internalNames) const {
  TScriptWriter{*this, ddl, internalNames, true}.WriteScript();
}
