// The root of the schema tree: one database's schema.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "drelavl.h"
#include "drelconst.h"
#include "drelmetadata_grants.h"
#include "drelmetadata_statements.h"

// The schema of one database. Child lists by TOIDDatabase (OIDDBCharset has
// none). Owns the reserved-word set used by QuoteName.
// The name of a collation and whether it is its character set's default
// collation today (which a declaration without COLLATE takes).
struct TCollationName {
  std::string Name;
  bool IsDefault = false;
};

class TMetaDatabase : public TMetaNode {
 public:
  // Creates the eight child lists, the default options and Keywords.
  TMetaDatabase();
  // Frees SortedTableList and Keywords, then the children.
  ~TMetaDatabase() override;

  void ReadFromStream(TByteStream& stream) override;
  // The whole schema script: every object kind in its own commented section,
  // in an order an empty database can run (procedures first with empty
  // bodies and again at the end with their code, grants last).
  void WriteDdl(std::string& ddl, bool internalNames) const override;
  // The same script in the form isql replays: the sections whose statements
  // hold PSQL bodies (procedures, triggers) are wrapped in SET TERM ^ lines
  // and each of their statements is followed by "^". Removing those lines
  // and marks gives WriteDdl's text.
  void WriteIsqlScript(std::string& ddl, bool internalNames) const;
  std::string GetKindCaption() const override;
  TMetaNodeKind GetNodeKind() const override;
  void WriteToStream(TByteStream& stream) const override;

  // Builds a database and its whole tree from a stream. Raises Exception
  // "Stream read error" when the stream ends early, holds a count or length
  // larger than the bytes that remain, a value outside its type, or a
  // position (domain, key column, referenced table or column) outside the
  // tree it rebuilds.
  static std::unique_ptr<TMetaDatabase> CreateFromStream(TByteStream& stream);

  // The schema stream file of this tree: a header (signature, format
  // version, length and CRC-32 of the tree's bytes), then the tree as
  // WriteToStream writes it. STREAM.md describes the layout.
  std::string SaveToStreamFile() const;
  // Builds a tree from the bytes of a schema stream file, with the header or
  // without it (files written before it existed). Raises Exception "Stream
  // read error" for a damaged file, a failed checksum included, and "N bytes
  // after the schema" for a file that goes on after its tree.
  static std::unique_ptr<TMetaDatabase> LoadFromStreamFile(const std::string& bytes);

  // Reads the schema of the database behind `transaction` from the system
  // tables, each object kind the options ask for, into this newly constructed
  // node. Neither starts nor ends the transaction; its first statement starts
  // it. Any failure ends the load and propagates; the nodes read so far stay.
  void LoadFromDatabase(TDrelTransaction& transaction);
  // Adds the Statements of a Firebird 3 database (collations, functions,
  // packages, database triggers, descriptions, further grants, deferred
  // checks and computed columns) and puts views in dependency order. Called
  // by LoadFromDatabase with its character set and array bound queries.
  void LoadStatements(TDrelTransaction& transaction, TDrelStatement& charsets,
                      TDrelStatement& dimensions);

  // The tables in foreign-key dependency order, rebuilt when the count of
  // SortedTableList differs from TableCount. Raises EDrelError "Cycle
  // detected, ..." when foreign keys form a cycle; EDrelError "Indice de
  // liste hors limites (%d)" for a position outside the list.
  TMetaTable* SortedTables(int position);
  int SortedTableCount();

  // Position in Tables (Domains) of the first node whose SQL name equals
  // `sqlName` exactly. Raises Exception "Table \"%s\" not found." ("Domain %s
  // not found.") when there is none.
  int FindTableIndex(const std::string& sqlName) const;
  // Takes the table of raw name `rawName` out of the tree, with its keys,
  // indices, triggers and grants; true when there was one. A table that
  // other tables' foreign keys reference stays.
  bool RemoveTable(const std::string& rawName);
  // Takes the domain of raw name `rawName` out of the tree when no column
  // of a table is of it; true when it did.
  bool RemoveDomain(const std::string& rawName);
  int FindDomainIndex(const std::string& sqlName) const;

  TMetaDomain* Domains(int i) const { return ChildAt<TMetaDomain>(OIDDomain, i); }
  int DomainCount() const { return GetChildCount(OIDDomain); }
  TMetaTable* Tables(int i) const { return ChildAt<TMetaTable>(OIDTable, i); }
  int TableCount() const { return GetChildCount(OIDTable); }
  TMetaView* Views(int i) const { return ChildAt<TMetaView>(OIDView, i); }
  int ViewCount() const { return GetChildCount(OIDView); }
  TMetaProcedure* Procedures(int i) const { return ChildAt<TMetaProcedure>(OIDProcedure, i); }
  int ProcedureCount() const { return GetChildCount(OIDProcedure); }
  TMetaGenerator* Generators(int i) const { return ChildAt<TMetaGenerator>(OIDGenerator, i); }
  int GeneratorCount() const { return GetChildCount(OIDGenerator); }
  TMetaException* Exceptions(int i) const { return ChildAt<TMetaException>(OIDException, i); }
  int ExceptionCount() const { return GetChildCount(OIDException); }
  TMetaUDF* UDFs(int i) const { return ChildAt<TMetaUDF>(OIDUDF, i); }
  int UDFCount() const { return GetChildCount(OIDUDF); }
  TMetaRole* Roles(int i) const { return ChildAt<TMetaRole>(OIDRole, i); }
  int RoleCount() const { return GetChildCount(OIDRole); }

  TOIDDatabases ObjectKinds = kAllOIDDatabases;
  TOIDTables TableKinds = kAllOIDTables;
  TOIDViews ViewKinds = kAllOIDViews;
  TOIDProcedures ProcedureKinds = kAllOIDProcedures;
  TOIDUDFs UDFKinds = kAllOIDUDFs;
  TOIDRoles RoleKinds = kAllOIDRoles;
  bool SysInfos = false;
  TCharacterSet DefaultCharset = csNONE;
  // The database's SQL dialect. In dialect 1 a name between double quotes is
  // a string, so QuoteName quotes none (the names there are plain anyway).
  // Names are kept in SQL form, so a tree read from a stream needs no dialect
  // but for the few names written from their raw form (grantees, grantors).
  int SqlDialect = 3;
  // The user that runs the DDL: a grant made by anyone else names its
  // grantor (GRANTED BY). The loader sets it to the user it reads with;
  // empty: no grant names its grantor.
  std::string GrantingUser;
  // Called once per kind of object the loader reads, with what it read
  // ("tables: 120"), so that a long load shows how far it is.
  std::function<void(const std::string&)> OnLoadStep;
  // The statements of the objects outside the tree, in the order they run
  // within each phase.
  std::vector<TSchemaStatement> Statements;
  std::vector<TMetaTable*> SortedTableList;  // dependency order; not owning
  // What the columns of a load read once for all of them. While
  // LoadFromDatabase runs (Active), the first column that needs a collation
  // reads every collation (by character set id and collation id), and the
  // identity columns wait for their generators' values, which the loader
  // reads together once the columns are loaded. A column loaded outside a
  // load looks its own up.
  struct TLoadCache {
    bool Active = false;
    bool CollationsFilled = false;
    std::map<std::pair<int16_t, int16_t>, TCollationName> Collations;
    std::vector<TMetaTableField*> PendingIdentities;
  } Loading;
  TAvlStringTree Keywords;  // the reserved words
};
