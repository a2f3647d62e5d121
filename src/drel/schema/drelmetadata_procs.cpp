// Triggers, views and stored procedures: the schema objects whose DDL carries
// the source text the server stored, loaded from the system tables and written
// back inside the statements that create them.
#include <fmt/format.h>

#include <cctype>

#include "drel_statement.h"
#include "drelerror.h"
#include "drelmetadata.h"

namespace {

// Fills triggers, views and procedures from system table rows and turns them back into CREATE,
// ALTER and activation statements. The loaders read the query's current row by column index or
// walk a TMetaRowRun to its end, so the select lists must keep their column order. The writers
// append to the caller's string and close the statement with a semicolon, while WriteHeader leaves
// it open for its callers to finish. A procedure can be written twice, first by WriteEmptyDdl and
// later by WriteAlterDdl, so that objects which need each other can be created.
const char* const kMomentWords[] = {"BEFORE", "AFTER"};
const char* const kActionWords[] = {"INSERT", "UPDATE", "DELETE"};

// The stored body ready to follow AS: trimmed, and indented by two blanks
// when it opens with variable declarations.
std::string PreparedBody(const std::string& source) {
  // The first four letters are compared in lower case, so DECLARE and declare both match, and
  // "DECLARE VARIABLE N" gets two blanks in front. A body shorter than four characters is only
  // trimmed.
  std::string body = std::string(TrimBlanks(source));
  if (body.size() >= 4) {
    std::string head = body.substr(0, 4);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head == "decl") body.insert(0, "  ");
  }
  return body;
}

}  // namespace

// ---------------------------------------------------------------------------
// Triggers

void TMetaTrigger::DecodeType(int16_t type, TTriggerMoment& moment, TTriggerActions& actions) {
  // Bit 0 gives the moment. Adding 1 to the code lines the actions up in two-bit slots from bit 1
  // on: 1 is insert, 2 update, 3 delete and 0 an unused slot. Type 17 is odd, so BEFORE; 17 + 1 =
  // 18 is binary 10010, whose slots are 1, 2 and 0: INSERT OR UPDATE.
  moment = (type & 1) != 0 ? tmBefore : tmAfter;
  actions = 0;
  const int coded = static_cast<int>(type) + 1;
  for (int k = 1; k <= 3; ++k) {
    const int slot = (coded >> (2 * k - 1)) & 3;
    if (slot != 0) actions |= static_cast<TTriggerActions>(1u << (slot - 1));
  }
}

// The slots keep the order in which the actions were declared, which the set in Actions can't
// show: type 11 gives 12, binary 1100, with slots 2 and 1, so UPDATE OR INSERT.
std::vector<TTriggerAction> TMetaTrigger::ActionOrder() const {
  std::vector<TTriggerAction> order;
  TTriggerMoment codedMoment;
  TTriggerActions codedActions;
  DecodeType(TypeCode, codedMoment, codedActions);
  // The stored code counts only while it agrees with Moment and Actions; if those fields were set
  // to something else, the order falls back to INSERT, UPDATE, DELETE.
  if (TypeCode > 0 && codedMoment == Moment && codedActions == Actions) {
    const int coded = static_cast<int>(TypeCode) + 1;
    for (int k = 1; k <= 3; ++k) {
      const int slot = (coded >> (2 * k - 1)) & 3;
      if (slot != 0) order.push_back(static_cast<TTriggerAction>(slot - 1));
    }
    return order;
  }
  for (int action = taInsert; action <= taDelete; ++action) {
    if ((Actions & (1u << action)) != 0) order.push_back(static_cast<TTriggerAction>(action));
  }
  return order;
}

void TMetaTrigger::LoadFromQuery(TDrelStatement& triggers) {
  TSQLResult& fields = triggers.Fields();
  Name = QuoteName(ReadName(fields, 0));
  Source = ReadText(triggers, 1);
  Position = fields.ReadSmallint(2);
  TypeCode = fields.ReadSmallint(3);
  // Derived from the code just read, so that ActionOrder finds all three fields in agreement.
  DecodeType(TypeCode, Moment, Actions);
  // The column is an inactive flag, so 0 means active.
  Active = fields.ReadSmallint(4) == 0;
}

void TMetaTrigger::WriteOwnDdl(std::string& ddl, bool) const {
  const std::string owner = Owner != nullptr ? Owner->GetSqlName() : std::string();
  ddl += fmt::format("CREATE TRIGGER {} FOR {}\r\n", GetSqlName(), owner);
  // A new trigger is active by default, so only the other state is written.
  if (!Active) ddl += "INACTIVE ";
  ddl += kMomentWords[Moment == tmAfter ? 1 : 0];
  ddl += ' ';
  bool first = true;
  for (const TTriggerAction action : ActionOrder()) {
    if (!first) ddl += " OR ";
    first = false;
    ddl += kActionWords[action];
  }
  ddl += fmt::format(" POSITION {}\r\n", Position);
  // Unlike a procedure's body, the stored source of a trigger begins with its own AS, so none is
  // added here.
  AppendSourceText(ddl, Source);
  ddl += ';';
}

void TMetaTrigger::WriteDeactivate(std::string& ddl) const {
  ddl += "ALTER TRIGGER ";
  ddl += GetSqlName();
  ddl += " INACTIVE;";
}

void TMetaTrigger::WriteActivate(std::string& ddl) const {
  ddl += "ALTER TRIGGER ";
  ddl += GetSqlName();
  ddl += " ACTIVE;";
}

std::string TMetaTrigger::GetDeactivateText() const {
  std::string ddl;
  WriteDeactivate(ddl);
  return ddl;
}

std::string TMetaTrigger::GetActivateText() const {
  std::string ddl;
  WriteActivate(ddl);
  return ddl;
}

// ---------------------------------------------------------------------------
// Views

void TMetaView::LoadFromQuery(TDrelStatement& objects) {
  Name = QuoteName(ReadName(objects.Fields(), 0));
  Source = std::string(TrimBlanks(ReadText(objects, 1)));
}

void TMetaView::LoadFields(TMetaRowRun rows, TDrelStatement& charsets, TDrelStatement& dimensions) {
  for (; !rows.Eof(); rows.Next()) {
    // WriteOwnDdl lists the columns in the order they are added here, which has to match the
    // select list of the view's source.
    AddChild<TMetaField>(OIDViewField)->LoadFromRow(rows.Query(), charsets, dimensions);
  }
}

void TMetaView::LoadTriggers(TMetaRowRun rows) {
  for (; !rows.Eof(); rows.Next()) {
    AddChild<TMetaTrigger>(OIDViewTrigers)->LoadFromQuery(rows.Query());
  }
}

void TMetaView::WriteOwnDdl(std::string& ddl, bool) const {
  ddl += fmt::format("CREATE VIEW {} (", GetSqlName());
  const int count = FieldCount();
  for (int i = 0; i < count; ++i) {
    ddl += "\r\n   ";
    ddl += Fields(i)->GetSqlName();
    if (i + 1 < count) ddl += ',';
  }
  ddl += "\r\n)\r\nAS\r\n";
  AppendSourceText(ddl, Source);
  ddl += ';';
}

// The script writer asks this to put views with a plan after the indices, which a plan may name.
bool TMetaView::HasPlan() const {
  // The word PLAN outside quotes and comments, as a word of its own.
  const std::string upper = AsciiUpper(Source);
  char quote = 0;
  for (size_t i = 0; i < upper.size(); ++i) {
    const char c = upper[i];
    if (quote != 0) {
      // A doubled quote closes the text and opens it again at the next character, so the content
      // stays hidden.
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if (upper.compare(i, 2, "--") == 0) {
      // Lands on the line feed, which the loop then steps over. A comment without a line end runs
      // to the end of the source, so no PLAN can follow.
      i = upper.find('\n', i);
      if (i == std::string::npos) return false;
      continue;
    }
    if (upper.compare(i, 2, "/*") == 0) {
      i = upper.find("*/", i + 2);
      if (i == std::string::npos) return false;
      // Moves from the star to the slash, so that the loop goes on after the comment.
      ++i;
      continue;
    }
    auto isWordChar = [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) != 0 || ch == '_' || ch == '$';
    };
    // Both neighbours are tested, because T_PLAN and PLAN1 are names and not the keyword.
    if (upper.compare(i, 4, "PLAN") == 0 && (i == 0 || !isWordChar(upper[i - 1])) &&
        (i + 4 == upper.size() || !isWordChar(upper[i + 4])))
      return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Procedures

void TMetaProcedure::LoadFromQuery(TDrelStatement& objects) {
  Name = QuoteName(ReadName(objects.Fields(), 0));
  // Kept as read; PreparedBody trims it when a statement is written.
  Source = ReadText(objects, 1);
}

void TMetaProcedure::LoadParameters(TMetaRowRun rows, int16_t parameterType,
                                    TDrelStatement& charsets, TDrelStatement& dimensions) {
  for (; !rows.Eof(); rows.Next()) {
    TMetaField* parameter = nullptr;
    // Any type other than 0 is taken as an output.
    if (parameterType == 0) {
      parameter = AddChild<TMetaProcInField>(OIDProcFieldIn);
    } else {
      parameter = AddChild<TMetaProcOutField>(OIDProcFieldOut);
    }
    parameter->LoadFromRow(rows.Query(), charsets, dimensions);
  }
}

TMetaProcedureGrant* TMetaProcedure::FindProcedureGrant(bool grantOption,
                                                        const std::string& grantor) const {
  for (int i = 0; i < GrantCount(); ++i) {
    TMetaProcedureGrant* grant = Grants(i);
    if (grant->GrantOption == grantOption && grant->SharedGrantor() == grantor) return grant;
  }
  return nullptr;
}

void TMetaProcedure::LoadProcedureGrants(TMetaRowRun rows) {
  TDrelStatement& grants = rows.Query();
  auto file = [this](const TGrantRow& row) {
    // Grantees with the same option and grantor share one grant; a new pair starts another.
    TMetaProcedureGrant* grant = FindProcedureGrant(row.GrantOption, row.Grantor);
    if (grant == nullptr) grant = AddChild<TMetaProcedureGrant>(OIDProcedureGrant);
    AddGrantee(*grant, row);
  };
  // A procedure has only the execute privilege, so rows differ by grantee,
  // grantor and option alone; a repeated row is the same grant.
  TGrantRow previous;
  bool havePrevious = false;
  for (; !rows.Eof(); rows.Next()) {
    TGrantRow row = ReadGrantRow(grants);
    // A row is held back until a different one follows, so neighbouring repeats collapse: rows A,
    // A, B file A once and then B. Repeats that are not adjacent are not caught here.
    if (!havePrevious || !(row == previous)) {
      if (havePrevious) file(previous);
      previous = std::move(row);
      havePrevious = true;
    }
  }
  // The last row has no successor to file it.
  if (havePrevious) file(previous);
}

void TMetaProcedure::WriteHeader(std::string& ddl, const std::string& verb,
                                 bool internalNames) const {
  // No line end follows the header, as each caller adds its own AS part.
  ddl += fmt::format("{} PROCEDURE {}", verb, GetSqlName());
  const int inputs = InputFieldCount();
  if (inputs > 0) {
    ddl += " (";
    for (int i = 0; i < inputs; ++i) {
      ddl += "\r\n   ";
      InputFields(i)->WriteDdl(ddl, internalNames);
      if (i + 1 < inputs) ddl += ',';
    }
    ddl += ')';
  }
  const int outputs = OutputFieldCount();
  if (outputs > 0) {
    ddl += "\r\nRETURNS (";
    for (int i = 0; i < outputs; ++i) {
      ddl += "\r\n   ";
      OutputFields(i)->WriteDdl(ddl, internalNames);
      if (i + 1 < outputs) ddl += ',';
    }
    ddl += ')';
  }
}

void TMetaProcedure::WriteOwnDdl(std::string& ddl, bool internalNames) const {
  WriteHeader(ddl, "CREATE", internalNames);
  ddl += "\r\nAS ";
  AppendSourceText(ddl, PreparedBody(Source));
  ddl += ';';
}

// ALTER PROCEDURE replaces the parameters along with the body, so the full header is written
// again.
void TMetaProcedure::WriteAlterDdl(std::string& ddl, bool internalNames) const {
  WriteHeader(ddl, "ALTER", internalNames);
  ddl += "\r\nAS \r\n";
  AppendSourceText(ddl, PreparedBody(Source));
  ddl += ';';
}

std::string TMetaProcedure::GetAlterDdlText() const {
  std::string ddl;
  WriteAlterDdl(ddl, false);
  return ddl;
}

void TMetaProcedure::WriteEmptyDdl(std::string& ddl, bool internalNames) const {
  WriteHeader(ddl, "CREATE", internalNames);
  // A selectable procedure must still be able to return rows.
  ddl += OutputFieldCount() > 0 ? "\r\nAS\r\nbegin\r\n  suspend;\r\nend;"
                                : "\r\nAS\r\nbegin\r\n  exit;\r\nend;";
}

std::string TMetaProcedure::GetEmptyDdlText() const {
  std::string ddl;
  WriteEmptyDdl(ddl, false);
  return ddl;
}
