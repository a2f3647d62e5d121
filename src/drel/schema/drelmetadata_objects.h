// Procedures, generators, exceptions and external functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drelmetadata_rows.h"
#include "drelmetadata_tables.h"

class TMetaProcedureGrant;

// A stored procedure. Child lists by TOIDProcedure.
class TMetaProcedure : public TMetaNode {
 public:
  explicit TMetaProcedure(TMetaNode* owner);

  void ReadFromStream(TByteStream& stream) override;
  // CREATE PROCEDURE with its parameters and the stored body.
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Fills the procedure from the current row of the procedure list query
  // (name, source).
  void LoadFromQuery(TDrelStatement& objects);
  // Adds the procedure's input (`parameterType` 0) or output (1) parameters
  // from its rows of the parameter query, in parameter order. Any failure
  // propagates.
  void LoadParameters(TMetaRowRun rows, int16_t parameterType, TDrelStatement& charsets,
                      TDrelStatement& dimensions);
  // Folds the procedure's rows of the grants query into procedure grants,
  // one per grant option and grantor.
  void LoadProcedureGrants(TMetaRowRun grants);
  // The grant with this option whose grantees `grantor` granted to, or null.
  TMetaProcedureGrant* FindProcedureGrant(bool grantOption, const std::string& grantor) const;

  // "<verb> PROCEDURE p", the input parameters in brackets and the RETURNS
  // list, each parameter on a line of its own.
  void WriteHeader(std::string& ddl, const std::string& verb, bool internalNames) const;
  // ALTER PROCEDURE with the stored body.
  void WriteAlterDdl(std::string& ddl, bool internalNames) const;
  std::string GetAlterDdlText() const;
  // CREATE PROCEDURE with a body that only suspends (with outputs) or exits,
  // so that the procedure exists before the objects its body needs.
  void WriteEmptyDdl(std::string& ddl, bool internalNames) const;
  std::string GetEmptyDdlText() const;

  TMetaProcInField* InputFields(int i) const {
    return ChildAt<TMetaProcInField>(OIDProcFieldIn, i);
  }
  int InputFieldCount() const { return GetChildCount(OIDProcFieldIn); }
  TMetaProcOutField* OutputFields(int i) const {
    return ChildAt<TMetaProcOutField>(OIDProcFieldOut, i);
  }
  int OutputFieldCount() const { return GetChildCount(OIDProcFieldOut); }
  TMetaProcedureGrant* Grants(int i) const;
  int GrantCount() const { return GetChildCount(OIDProcedureGrant); }

  std::string Source;  // the body after AS, as stored
};

class TMetaGenerator : public TMetaNode {
 public:
  using TMetaNode::TMetaNode;

  void ReadFromStream(TByteStream& stream) override;
  // The CREATE GENERATOR line, CR LF, the SET GENERATOR line.
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Sets Name from the raw name and reads the generator's current value on a
  // statement of its own in `transaction`. Raises EDrelError "Generator %s
  // not found." when the value query gives no row, and client errors.
  void LoadFromTransaction(TDrelTransaction& transaction, const std::string& rawName);
  // Reads the current values of `generators`, whose Names are set, on one
  // statement per hundred of them in `transaction`. Raises as
  // LoadFromTransaction.
  static void LoadValues(TDrelTransaction& transaction,
                         const std::vector<TMetaGenerator*>& generators);
  // Reads InitialValue and Increment from columns 1 and 2 of a row of the
  // Firebird 3 generator list; NULLs keep the defaults.
  void LoadSequenceOptions(TSQLResult& row);
  // "CREATE GENERATOR g;" (with START WITH and INCREMENT BY when they are
  // not the defaults) and "SET GENERATOR g TO value;" (all 64 bits).
  void WriteCreate(std::string& ddl) const;
  void WriteSetValue(std::string& ddl) const;
  std::string GetCreateText() const;
  std::string GetSetValueText() const;

  int64_t Value = 0;  // current value when loaded (generators are 64-bit)
  // Firebird 3 sequences: where a restart goes, and the step of NEXT VALUE FOR.
  int64_t InitialValue = 0;
  int32_t Increment = 1;
};

class TMetaException : public TMetaNode {
 public:
  using TMetaNode::TMetaNode;

  void ReadFromStream(TByteStream& stream) override;
  // CREATE EXCEPTION e 'message'; with the quotes of the message doubled.
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Fills the exception from the current row of the exception list query
  // (name, message, number).
  void LoadFromQuery(TDrelStatement& objects);

  std::string Message;  // RDB$MESSAGE as read
  int32_t Number = 0;
};

// A declared external function. Child list OIDUDFField: its arguments.
class TMetaUDF : public TMetaNode {
 public:
  explicit TMetaUDF(TMetaNode* owner);

  void ReadFromStream(TByteStream& stream) override;
  // DECLARE EXTERNAL FUNCTION with its arguments, its result (RETURNS type or
  // RETURNS PARAMETER n), ENTRY_POINT and MODULE_NAME.
  void WriteOwnDdl(std::string& ddl, bool internalNames) const override;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Fills the function from the current row of the function list query
  // (name, module, entry point, return argument) and, with OIDUDFField in
  // `kinds`, its arguments from `fields` (the argument query).
  void LoadFromQuery(TDrelStatement& objects, TDrelStatement& fields, TOIDUDFs kinds,
                     TDrelStatement& dimensions, TDrelStatement& charsets);

  TMetaUDFField* Arguments(int i) const { return ChildAt<TMetaUDFField>(OIDUDFField, i); }
  int ArgumentCount() const { return GetChildCount(OIDUDFField); }

  std::string ModuleName;
  std::string EntryPoint;
  int16_t ReturnArgument = 0;  // position of the result argument; 0: argument 0 by value
};
