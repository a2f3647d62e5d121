// Roles, grants and grantees, and loading grants from RDB$USER_PRIVILEGES.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drelmetadata_objects.h"
#include "drelmetadata_rows.h"

class TMetaRoleGrant;

// A role. Child list OIDRoleGrant: the grants of the role to users.
class TMetaRole : public TMetaNode {
 public:
  explicit TMetaRole(TMetaNode* owner);

  void ReadFromStream(TByteStream& stream) override;
  // "CREATE ROLE name; /* By user owner */".
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Fills the role from the current row of the roles query (name, owner);
  // its grants come from LoadRoleGrants.
  void LoadFromQuery(TDrelStatement& roles);

  TMetaRoleGrant* Grants(int i) const { return ChildAt<TMetaRoleGrant>(OIDRoleGrant, i); }
  int GrantCount() const { return GetChildCount(OIDRoleGrant); }

  std::string OwnerName;  // as read, trailing blanks kept
};

// Base of grants. Name is the name of the granted object.
class TMetaGrant : public TMetaNode {
 public:
  using TMetaNode::TMetaNode;

  void ReadFromStream(TByteStream& stream) override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  bool GrantOption = false;  // for a role grant: the admin option

  // The grantor all its grantees share; empty when they don't or when it has none.
  std::string SharedGrantor() const;

 protected:
  // Every grantee of every child list, list by list, separated by ", ";
  // then " WITH <optionWord> OPTION" when GrantOption is set; then the
  // grantor (GrantedByText); then ";".
  void WriteGranteeList(std::string& ddl, const char* optionWord) const;
};

// Membership in a role. Child list 0: TMetaUserGrantee. Takes the role's Name.
class TMetaRoleGrant : public TMetaGrant {
 public:
  explicit TMetaRoleGrant(TMetaNode* owner);

  // The role's name, then " [ADMIN]" with the admin option.
  std::string GetSqlName() const override;
  // GRANT "role" TO users [WITH ADMIN OPTION];
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

// Indices of the grantee lists of an object grant.
enum TGranteeList : uint8_t { glUser, glRole, glProcedure, glTrigger, glView };

// Privileges on an object, gathered for grantees that share them. Child lists
// by TGranteeList. Takes the owner's Name.
class TMetaObjectGrant : public TMetaGrant {
 public:
  explicit TMetaObjectGrant(TMetaNode* owner);
};

class TMetaProcedureGrant : public TMetaObjectGrant {
 public:
  using TMetaObjectGrant::TMetaObjectGrant;

  // "P : EXECUTE", then " [GRANT]" with the grant option.
  std::string GetSqlName() const override;
  // GRANT EXECUTE ON PROCEDURE P TO grantees [WITH GRANT OPTION];
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

// Privilege bits of a table or view grant.
enum TTablePrivilege : uint8_t {
  tpSelect = 1,
  tpInsert = 2,
  tpUpdate = 4,
  tpDelete = 8,
  tpReferences = 16
};

class TMetaTableGrant : public TMetaObjectGrant {
 public:
  using TMetaObjectGrant::TMetaObjectGrant;

  void ReadFromStream(TByteStream& stream) override;
  // "T : SELECT,INSERT" or "T : ALL PRIVILEGES", then " [GRANT]" with the option.
  std::string GetSqlName() const override;
  // GRANT privileges ON T TO grantees [WITH GRANT OPTION];
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // "ALL PRIVILEGES" for all five bits, else the words of the set bits
  // joined by "," in the order SELECT, INSERT, UPDATE, DELETE, REFERENCES.
  std::string PrivilegeText() const;

  uint8_t Privileges = 0;  // TTablePrivilege bits
};

// A column grant: one privilege on a list of columns.
class TMetaFieldGrant : public TMetaObjectGrant {
 public:
  using TMetaObjectGrant::TMetaObjectGrant;

  void ReadFromStream(TByteStream& stream) override;
  // "T : UPDATE(A, B) " or "T : REFERENCE(A, B) ", then "[GRANT]" with the option.
  std::string GetSqlName() const override;
  // GRANT UPDATE(A, B) ON T TO grantees [WITH GRANT OPTION]; (REFERENCES alike)
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  uint8_t ColumnPrivilege = 0;       // 0 UPDATE, 1 REFERENCES
  std::vector<std::string> Columns;  // raw column names, in row order
};

// Base of grantees. Name is the grantee's raw name.
class TMetaGrantee : public TMetaNode {
 public:
  using TMetaNode::TMetaNode;

  void ReadFromStream(TByteStream& stream) override;
  // The grantee as a GRANT statement names it: its prefix word, if any, and
  // its name in SQL form.
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  std::string Grantor;  // the user who granted
};

class TMetaUserGrantee : public TMetaGrantee {
 public:
  using TMetaGrantee::TMetaGrantee;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

class TMetaRoleGrantee : public TMetaGrantee {
 public:
  using TMetaGrantee::TMetaGrantee;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

class TMetaProcedureGrantee : public TMetaGrantee {
 public:
  using TMetaGrantee::TMetaGrantee;
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;  // "PROCEDURE name"
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

class TMetaTriggerGrantee : public TMetaGrantee {
 public:
  using TMetaGrantee::TMetaGrantee;
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;  // "TRIGGER name"
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

class TMetaViewGrantee : public TMetaGrantee {
 public:
  using TMetaGrantee::TMetaGrantee;
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;  // "VIEW name"
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
};

// ---------------------------------------------------------------------------
// Loading grants from RDB$USER_PRIVILEGES

// RDB$OBJECT_TYPE of the granted object, the first parameter of the grants
// and column grants queries.
inline constexpr int32_t kGrantObjectRelation = 0;  // table or view
inline constexpr int32_t kGrantObjectProcedure = 5;
inline constexpr int32_t kGrantObjectRole = 13;

// One privilege row as the grant loaders carry it from row to row.
struct TGrantRow {
  std::string User;      // trimmed, at most 31 characters
  int32_t UserType = 0;  // 1 view, 2 trigger, 5 procedure, 8 user, 13 role
  std::string Grantor;   // trimmed, at most 31 characters
  bool GrantOption = false;
  bool operator==(const TGrantRow&) const = default;
};

// Reads columns 0 (user), 1 (grantor), 3 (option) and 4 (user type) of the
// current row of a grants query. GrantOption is column 3 equal to
// `optionValue`: 1 for the grant option, 2 for a role's admin option.
TGrantRow ReadGrantRow(TDrelStatement& query, int32_t optionValue = 1);

// Folds the object's rows of the grants query into the object grants of a
// table or view (the list at its GrantListIndex). Raises EDrelError
// "Unsupported GRANT PRIVILEGE %s" for a privilege letter other than S, I,
// U, D, R.
void LoadObjectGrants(TMetaBaseTable& object, TMetaRowRun grants);
// Folds the object's rows of the column grants query into column grants
// (the list at FieldGrantListIndex). Raises EDrelError "Unsupported FIELD
// GRANT PRIVILEGE %s" for a letter other than U and R.
void LoadColumnGrants(TMetaBaseTable& object, TMetaRowRun fieldGrants);
// Folds the role's rows of the grants query into the role's grants.
void LoadRoleGrants(TMetaRole& role, TMetaRowRun grants);

// Adds the row's grantee to the grantee list of its user type and sets the
// grant's option from the row. Raises EDrelError "Unsupported GRANT USER_TYPE
// %d" for a user type other than 1, 2, 5, 8 and 13.
void AddGrantee(TMetaObjectGrant& grant, const TGrantRow& row);

// The first grant of the object (or role) that matches, or null. Grants
// made by different users stay apart: each statement names one grantor.
TMetaTableGrant* FindObjectGrant(const TMetaBaseTable& object, uint8_t privileges, bool grantOption,
                                 const std::string& grantor);
TMetaFieldGrant* FindColumnGrant(const TMetaBaseTable& object, uint8_t columnPrivilege,
                                 bool grantOption, const std::vector<std::string>& columns,
                                 const std::string& grantor);
TMetaRoleGrant* FindRoleGrant(const TMetaRole& role, bool adminOption, const std::string& grantor);

// " GRANTED BY <grantor>" when `grantor` (a raw name) is not the GrantingUser
// of the node's database; empty when it is, or when either is unknown.
std::string GrantedByText(const TMetaNode& node, const std::string& grantor);
