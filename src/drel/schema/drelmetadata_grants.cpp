// Roles and grants: folding RDB$USER_PRIVILEGES rows into grant nodes, and
// the CREATE ROLE and GRANT statements those nodes write.
#include <fmt/format.h>

#include "drel_statement.h"
#include "drelerror.h"
#include "drelmetadata.h"

namespace {

// The privilege letter of the current row, '\0' when the column is NULL or empty.
char PrivilegeLetter(TDrelStatement& query) {
  TSQLResult& fields = query.Fields();
  if (fields.IsNull(2)) return '\0';
  const std::string text = fields.ReadString(2);
  // Only the first character counts, so blanks that pad the column do no harm. NULL and empty text
  // both become '\0', which the two letter mappings below refuse with an exception.
  return text.empty() ? '\0' : text[0];
}

// Turns '\0' into empty text so that an error message never carries a NUL character.
std::string LetterText(char letter) {
  return letter == '\0' ? std::string() : std::string(1, letter);
}

// Gives each letter its own bit, so that LoadObjectGrants can OR the letters of several rows into
// one mask. Any other letter, '\0' included, raises and ends the load instead of dropping a
// privilege silently.
uint8_t TablePrivilegeBit(char letter) {
  switch (letter) {
    case 'S':
      return tpSelect;
    case 'I':
      return tpInsert;
    case 'U':
      return tpUpdate;
    case 'D':
      return tpDelete;
    case 'R':
      return tpReferences;
    default:
      throw EDrelError(fmt::format("Unsupported GRANT PRIVILEGE {}", LetterText(letter)));
  }
}

// Returns a code, not a bit: 0 is UPDATE and 1 is REFERENCES, and a column grant holds exactly one
// of them. As 0 is a valid result, an unknown letter can only be reported by raising.
uint8_t ColumnPrivilegeOf(char letter) {
  switch (letter) {
    case 'U':
      return 0;
    case 'R':
      return 1;
    default:
      throw EDrelError(fmt::format("Unsupported FIELD GRANT PRIVILEGE {}", LetterText(letter)));
  }
}

// A name that goes between double quotes whatever it is, as a role name in
// GRANT "role" TO ...; a quote inside is doubled.
std::string Delimited(const std::string& rawName) {
  // The loop copies each character and adds a second quote after a quote, so the raw name a"b
  // comes out as "a""b".
  std::string result = "\"";
  for (char c : rawName) {
    result += c;
    if (c == '"') result += '"';
  }
  return result + '"';
}

// A name read from the system tables, in SQL form, for a node that may hang
// outside a database tree (QuoteName then falls back to the shared word set).
std::string SqlFormOf(const TMetaNode& node, const std::string& rawName) {
  return node.QuoteName(rawName);
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading privilege rows

TGrantRow ReadGrantRow(TDrelStatement& query, int32_t optionValue) {
  // Reads columns 0, 1, 3 and 4 of the current row. The privilege letter (2) and the column name
  // (5) stay out of the result, so that rows differing only in those can compare equal and be
  // folded; the callers read them separately.
  TSQLResult& fields = query.Fields();
  TGrantRow row;
  // Names are at most 31 characters already; they are only trimmed here, as
  // cutting at a byte count would split a multi-byte character.
  row.User = ReadName(fields, 0);
  row.Grantor = ReadName(fields, 1);
  // An exact match, not a test for non-zero: LoadRoleGrants passes 2, so a stored 1 counts there
  // as no option.
  row.GrantOption = fields.ReadInteger(3) == optionValue;
  row.UserType = fields.ReadInteger(4);
  return row;
}

// ---------------------------------------------------------------------------
// Finding and filling grants

TMetaTableGrant* FindObjectGrant(const TMetaBaseTable& object, uint8_t privileges, bool grantOption,
                                 const std::string& grantor) {
  // A grant is written as one statement with one privilege list, one option and one GRANTED BY, so
  // a grantee may join it only when all three agree. The grantor is compared through SharedGrantor
  // because it is stored on the grantees, not on the grant.
  for (int i = 0; i < object.GrantCount(); ++i) {
    TMetaTableGrant* grant = object.Grants(i);
    if (grant->Privileges == privileges && grant->GrantOption == grantOption &&
        grant->SharedGrantor() == grantor) {
      return grant;
    }
  }
  return nullptr;
}

// Columns are compared as a sequence: a grant on (A, B) is not found for (B, A), which then gets a
// grant of its own.
TMetaFieldGrant* FindColumnGrant(const TMetaBaseTable& object, uint8_t columnPrivilege,
                                 bool grantOption, const std::vector<std::string>& columns,
                                 const std::string& grantor) {
  for (int i = 0; i < object.FieldGrantCount(); ++i) {
    TMetaFieldGrant* grant = object.FieldGrants(i);
    if (grant->ColumnPrivilege == columnPrivilege && grant->GrantOption == grantOption &&
        grant->Columns == columns && grant->SharedGrantor() == grantor) {
      return grant;
    }
  }
  return nullptr;
}

// Same search for a role, where no privilege is involved: only the admin option and the grantor
// tell its grants apart.
TMetaRoleGrant* FindRoleGrant(const TMetaRole& role, bool adminOption, const std::string& grantor) {
  for (int i = 0; i < role.GrantCount(); ++i) {
    TMetaRoleGrant* grant = role.Grants(i);
    if (grant->GrantOption == adminOption && grant->SharedGrantor() == grantor) return grant;
  }
  return nullptr;
}

// The row's user type selects both the grantee class and the child list it goes into, and the
// class decides the word written before the name. An unknown type raises.
void AddGrantee(TMetaObjectGrant& grant, const TGrantRow& row) {
  TMetaGrantee* grantee = nullptr;
  switch (row.UserType) {
    case 1:
      grantee = grant.AddChild<TMetaViewGrantee>(glView);
      break;
    case 2:
      grantee = grant.AddChild<TMetaTriggerGrantee>(glTrigger);
      break;
    case 5:
      grantee = grant.AddChild<TMetaProcedureGrantee>(glProcedure);
      break;
    case 8:
      grantee = grant.AddChild<TMetaUserGrantee>(glUser);
      break;
    case 13:
      grantee = grant.AddChild<TMetaRoleGrantee>(glRole);
      break;
    default:
      throw EDrelError(fmt::format("Unsupported GRANT USER_TYPE {}", row.UserType));
  }
  grantee->Name = row.User;
  grantee->Grantor = row.Grantor;
  // For a grant found by one of the searches this changes nothing, as the option was part of the
  // match. For a new grant it sets the value that later searches compare.
  grant.GrantOption = row.GrantOption;
}

// ---------------------------------------------------------------------------
// Folding rows into grants

void LoadObjectGrants(TMetaBaseTable& object, TMetaRowRun rows) {
  TDrelStatement& grants = rows.Query();
  auto file = [&object](const TGrantRow& group, uint8_t privileges) {
    TMetaTableGrant* grant = FindObjectGrant(object, privileges, group.GrantOption, group.Grantor);
    if (grant == nullptr) {
      grant = object.AddChild<TMetaTableGrant>(object.GrantListIndex);
      // Must be set before the next group is filed, since FindObjectGrant matches on it.
      grant->Privileges = privileges;
    }
    AddGrantee(*grant, group);
  };
  bool inGroup = false;
  TGrantRow group;
  uint8_t privileges = 0;
  while (!rows.Eof()) {
    TGrantRow row = ReadGrantRow(grants);
    const uint8_t bit = TablePrivilegeBit(PrivilegeLetter(grants));
    // The finished group is filed before group is overwritten, and the mask is cleared before this
    // row's bit goes in; otherwise the new grantee would inherit the previous one's privileges.
    if (inGroup && !(row == group)) {
      file(group, privileges);
      privileges = 0;
    }
    group = std::move(row);
    inGroup = true;
    privileges |= bit;
    rows.Next();
  }
  // No further row closes the last group, so it is filed here. An empty run files nothing.
  if (inGroup) file(group, privileges);
}

// Here each row adds a column, and the privilege is part of what delimits a group. Rows U on A, U
// on B and R on A for one user give two grants: UPDATE(A, B) and REFERENCES(A).
void LoadColumnGrants(TMetaBaseTable& object, TMetaRowRun rows) {
  TDrelStatement& fieldGrants = rows.Query();
  auto file = [&object](const TGrantRow& group, uint8_t columnPrivilege,
                        const std::vector<std::string>& columns) {
    TMetaFieldGrant* grant =
        FindColumnGrant(object, columnPrivilege, group.GrantOption, columns, group.Grantor);
    if (grant == nullptr) {
      grant = object.AddChild<TMetaFieldGrant>(object.FieldGrantListIndex);
      grant->ColumnPrivilege = columnPrivilege;
      grant->Columns = columns;
    }
    AddGrantee(*grant, group);
  };
  bool inGroup = false;
  TGrantRow group;
  uint8_t groupPrivilege = 0;
  std::vector<std::string> columns;
  while (!rows.Eof()) {
    TGrantRow row = ReadGrantRow(fieldGrants);
    const uint8_t privilege = ColumnPrivilegeOf(PrivilegeLetter(fieldGrants));
    if (inGroup && (privilege != groupPrivilege || !(row == group))) {
      file(group, groupPrivilege, columns);
      columns.clear();
    }
    group = std::move(row);
    groupPrivilege = privilege;
    inGroup = true;
    // Column names are kept raw and in row order. That order takes part in FindColumnGrant's match
    // and is the order the statement lists them in.
    columns.push_back(ReadName(fieldGrants.Fields(), 5));
    rows.Next();
  }
  if (inGroup) file(group, groupPrivilege, columns);
}

// Reads no privilege letter, so adjacent equal rows collapse into a single grantee. The groups are
// then shared out among grants by admin option and grantor.
void LoadRoleGrants(TMetaRole& role, TMetaRowRun rows) {
  TDrelStatement& grants = rows.Query();
  auto file = [&role](const TGrantRow& group) {
    TMetaRoleGrant* grant = FindRoleGrant(role, group.GrantOption, group.Grantor);
    if (grant == nullptr) grant = role.AddChild<TMetaRoleGrant>(OIDRoleGrant);
    // Whatever the row's user type, a member of a role is written as a user.
    TMetaUserGrantee* grantee = grant->AddChild<TMetaUserGrantee>(0);
    grantee->Name = group.User;
    grantee->Grantor = group.Grantor;
    // Set by hand because AddGrantee, which does it for the other grants, is bypassed here.
    grant->GrantOption = group.GrantOption;
  };
  bool inGroup = false;
  TGrantRow group;
  for (; !rows.Eof(); rows.Next()) {
    TGrantRow row = ReadGrantRow(grants, 2);
    if (inGroup && !(row == group)) file(group);
    group = std::move(row);
    inGroup = true;
  }
  if (inGroup) file(group);
}

void TMetaRole::LoadFromQuery(TDrelStatement& roles) {
  TSQLResult& fields = roles.Fields();
  // Name is stored in SQL form, while the owner is kept as read; its trailing blanks are cut only
  // when the statement is written.
  Name = QuoteName(ReadName(fields, 0));
  OwnerName = fields.ReadString(1);
}

// ---------------------------------------------------------------------------
// DDL and captions

void TMetaRole::WriteOwnDdl(std::string& ddl, bool) const {
  // The owner goes inside a comment: a "*/" in the name must not end it.
  std::string owner;
  for (const char c : TrimTrailingBlanks(OwnerName)) {
    if (c == '/' && !owner.empty() && owner.back() == '*') owner += ' ';
    owner += c;
  }
  ddl += fmt::format("CREATE ROLE {}; /* By user {} */", GetSqlName(), owner);
}

std::string TMetaGrant::SharedGrantor() const {
  // A null pointer means that no grantee has been seen yet, which an empty string could not
  // express: an empty grantor followed by a named one must count as a disagreement. The result is
  // empty for no grantees, for differing grantors and for a shared empty grantor alike.
  const std::string* shared = nullptr;
  for (const auto& list : ChildLists) {
    for (const auto& node : list.NodeList) {
      const std::string& grantor = static_cast<const TMetaGrantee&>(*node).Grantor;
      if (shared == nullptr) {
        shared = &grantor;
      } else if (*shared != grantor) {
        return {};
      }
    }
  }
  return shared == nullptr ? std::string() : *shared;
}

std::string GrantedByText(const TMetaNode& node, const std::string& grantor) {
  const TMetaDatabase* database = node.GetDatabase();
  // The clause is left out when the node has no database, when either name is unknown, or when the
  // grantor is the user running the script. Both names are compared raw; quoting happens only on
  // output.
  if (database == nullptr || database->GrantingUser.empty() || grantor.empty() ||
      grantor == database->GrantingUser) {
    return {};
  }
  return " GRANTED BY " + node.QuoteName(grantor);
}

// Finishes every GRANT statement of this file. Grantees come out list by list, so grouped by kind
// and not in row order. The option must precede GRANTED BY, as the server's grammar has it: A, B
// WITH GRANT OPTION GRANTED BY C;
void TMetaGrant::WriteGranteeList(std::string& ddl, const char* optionWord) const {
  bool first = true;
  for (const auto& list : ChildLists) {
    for (const auto& grantee : list.NodeList) {
      if (!first) ddl += ", ";
      first = false;
      grantee->WriteOwnDdl(ddl, false);
    }
  }
  if (GrantOption) ddl += fmt::format(" WITH {} OPTION", optionWord);
  ddl += GrantedByText(*this, SharedGrantor());
  ddl += ';';
}

std::string TMetaRoleGrant::GetSqlName() const { return GrantOption ? Name + " [ADMIN]" : Name; }

void TMetaRoleGrant::WriteOwnDdl(std::string& ddl, bool) const {
  // The role name always goes between double quotes; Name is already in SQL
  // form, so it is taken back to the raw name first.
  ddl += "GRANT " + Delimited(UnquoteIdentifier(Name)) + " TO ";
  WriteGranteeList(ddl, "ADMIN");
}

// A caption for display, such as P : EXECUTE [GRANT], not a name that can go into a statement.
std::string TMetaProcedureGrant::GetSqlName() const {
  return Name + " : EXECUTE" + (GrantOption ? " [GRANT]" : "");
}

void TMetaProcedureGrant::WriteOwnDdl(std::string& ddl, bool) const {
  // Name is inserted as it stands, so it must already be in SQL form; the table and column grants
  // below rely on the same.
  ddl += "GRANT EXECUTE ON PROCEDURE " + Name + " TO ";
  WriteGranteeList(ddl, "GRANT");
}

std::string TMetaTableGrant::PrivilegeText() const {
  constexpr uint8_t kAll = tpSelect | tpInsert | tpUpdate | tpDelete | tpReferences;
  // Only the full set of five bits is shortened; one missing bit gives the explicit list.
  if (Privileges == kAll) return "ALL PRIVILEGES";
  static constexpr struct {
    uint8_t Bit;
    const char* Word;
  } kWords[] = {{tpSelect, "SELECT"},
                {tpInsert, "INSERT"},
                {tpUpdate, "UPDATE"},
                {tpDelete, "DELETE"},
                {tpReferences, "REFERENCES"}};
  std::string text;
  // The table fixes the order of the words, whatever order the rows came in: tpUpdate | tpSelect
  // gives SELECT,UPDATE.
  for (const auto& word : kWords) {
    if ((Privileges & word.Bit) == 0) continue;
    if (!text.empty()) text += ',';
    text += word.Word;
  }
  return text;
}

std::string TMetaTableGrant::GetSqlName() const {
  return Name + " : " + PrivilegeText() + (GrantOption ? " [GRANT]" : "");
}

void TMetaTableGrant::WriteOwnDdl(std::string& ddl, bool) const {
  ddl += "GRANT " + PrivilegeText() + " ON " + Name + " TO ";
  WriteGranteeList(ddl, "GRANT");
}

std::string TMetaFieldGrant::GetSqlName() const {
  std::string caption = Name + " : " + (ColumnPrivilege == 0 ? "UPDATE(" : "REFERENCE(");
  for (size_t i = 0; i < Columns.size(); ++i) {
    caption += Columns[i];
    // The last column closes the parenthesis and adds the blank that separates it from the option
    // mark, as in T : UPDATE(A, B) [GRANT].
    caption += i + 1 < Columns.size() ? ", " : ") ";
  }
  if (GrantOption) caption += "[GRANT]";
  return caption;
}

void TMetaFieldGrant::WriteOwnDdl(std::string& ddl, bool) const {
  ddl += "GRANT ";
  ddl += ColumnPrivilege == 0 ? "UPDATE(" : "REFERENCES(";
  for (size_t i = 0; i < Columns.size(); ++i) {
    if (i > 0) ddl += ", ";
    // Columns hold raw names; the statement needs them in SQL form.
    ddl += SqlFormOf(*this, Columns[i]);
  }
  ddl += ") ON " + Name + " TO ";
  WriteGranteeList(ddl, "GRANT");
}

// Grantees hold raw names; a name that is not a plain upper-case identifier
// (or is a reserved word) must be quoted to name the same grantee.
void TMetaGrantee::WriteOwnDdl(std::string& ddl, bool) const { ddl += SqlFormOf(*this, Name); }

// The keyword is needed because a bare name after TO is taken for a user or role. The base method
// then adds the name, quoted where necessary; triggers and views work the same way.
void TMetaProcedureGrantee::WriteOwnDdl(std::string& ddl, bool internalNames) const {
  ddl += "PROCEDURE ";
  TMetaGrantee::WriteOwnDdl(ddl, internalNames);
}

void TMetaTriggerGrantee::WriteOwnDdl(std::string& ddl, bool internalNames) const {
  ddl += "TRIGGER ";
  TMetaGrantee::WriteOwnDdl(ddl, internalNames);
}

void TMetaViewGrantee::WriteOwnDdl(std::string& ddl, bool internalNames) const {
  ddl += "VIEW ";
  TMetaGrantee::WriteOwnDdl(ddl, internalNames);
}
