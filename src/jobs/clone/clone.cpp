#include "clone.h"

#include <fmt/printf.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "clone_plan.h"
#include "copier.h"
#include "database_settings.h"
#include "ddl_batch.h"
#include "dest_tuning.h"
#include "drelmetadata.h"
#include "job_charsets.h"
#include "job_guards.h"
#include "owner_sessions.h"
#include "set_aside_record.h"
#include "source_catalog.h"

namespace {

// Tables of up to so many rows get their keys and indices in batches.
constexpr int64_t kBatchedBuildRows = 1000;
constexpr const char* kForeignFormat = "Create Foreign: %s";
// Schemas of so many tables get fresh statistics of the destination's
// system indices before their keys (see RefreshSystemIndexStatistics).
constexpr int kFreshStatisticsTables = 200;

// Runs `run`, counting an object created when it added no failure.
template <typename Run>
void CountCreated(TJobContext& context, Run run) {
  const int errors = context.ErrorCount;
  run();
  if (context.ErrorCount == errors) ++context.Record.ObjectsCreated;
}

// The text of an inactive index holds two statements, CREATE INDEX and
// ALTER INDEX ... INACTIVE, which the server only takes one at a time.
void CreateInactiveIndex(TJobContext& context, const TMetaIndex& index, bool names) {
  context.LogStep("Create Indice: %s", index.GetSqlName());
  const std::string text = index.GetDdlText(names);
  const size_t second = text.find("\r\nALTER INDEX ");
  CountCreated(context, [&] {
    if (second == std::string::npos) {
      context.RunDdl(text);
      return;
    }
    const int errors = context.ErrorCount;
    context.RunDdl(text.substr(0, second));
    if (context.ErrorCount == errors) context.RunDdl(text.substr(second + 2));
  });
}

// The database and DDL triggers, with their descriptions, in one
// transaction: once committed, an ON TRANSACTION COMMIT trigger would fire
// on every later commit of the job, and might refuse it.
void CreateDatabaseTriggers(TJobContext& context, const TMetaDatabase& schema) {
  bool any = false;
  for (const TSchemaStatement& statement : schema.Statements) {
    if (statement.Phase != spDatabaseTriggers) continue;
    context.ThrowIfCancelled();
    any = true;
    context.LogFmt(statement.Caption + ": %s", statement.Name);
    if (statement.Text.empty()) {
      context.LogFailure(statement.Failure);
      continue;
    }
    try {
      context.DstTransaction.ExecuteImmediate(statement.Text);
    } catch (const Exception& error) {
      context.LogFailure(error.Message(), statement.Text);
      if (IsDatabaseFailure(error)) throw;
    }
  }
  if (!any) return;
  try {
    context.DstTransaction.Commit();
  } catch (const Exception& error) {
    context.LogFailure("The database triggers could not be committed: " + error.Message());
    if (IsDatabaseFailure(error)) throw;
  }
}

// Makes room for the new destination. A database already there is dropped
// through the engine, which refuses one that others use, once the user
// agreed; the source itself is never dropped, and a file the engine can't
// open as a database is never removed.
void RemoveExistingDestination(TJobContext& context) {
  TDrelDataBase& destination = context.DstDatabase;
  std::error_code error;
  const bool localFile = std::filesystem::is_regular_file(destination.DatabaseName, error);
  try {
    destination.Connect();
  } catch (const EDrelError& failure) {
    // Nothing there, or a server that says why when the database is created.
    if (!localFile) return;
    throw Exception(fmt::format(
        "The destination \"{}\" exists but can't be opened as a database; it was left as it "
        "is.\r\n{}",
        destination.DatabaseName, failure.Message()));
  }
  struct TDisconnectOnFailure {
    TDrelDataBase& database;
    ~TDisconnectOnFailure() {
      try {
        database.Disconnect();
      } catch (const std::exception&) {
        // The failure that brought us here is the one to report.
      }
    }
  } disconnect{destination};
  RefuseSameAttachedDatabase(context.SrcDatabase, destination);
  if (!context.Replace && !context.ReplaceAgreed &&
      !(context.ConfirmReplace &&
        context.ConfirmReplace("Destination file already exist, delete ?")))
    throw Exception("The destination database already exists; it was kept.");
  context.Changing = true;
  try {
    destination.DropDatabase();
  } catch (const EDrelError& failure) {
    throw Exception(fmt::format(
        "The destination database \"{}\" could not be dropped (is it in use?); it was left as "
        "it is.\r\n{}",
        destination.DatabaseName, failure.Message()));
  }
}

// Creates the destination file; when that fails, a file the attempt left
// behind is removed, so that no half-made database remains.
void CreateDestination(TJobContext& context, int32_t pageSize) {
  RemoveExistingDestination(context);
  context.Changing = true;
  const std::filesystem::path file(context.DstDatabase.DatabaseName);
  std::error_code error;
  const bool existed = std::filesystem::exists(file, error);
  try {
    context.DstDatabase.CreateDatabase(pageSize);
  } catch (...) {
    if (!existed && std::filesystem::is_regular_file(file, error))
      std::filesystem::remove(file, error);
    throw;
  }
}

// A clone that stops half-way leaves no half-made destination behind: it is
// dropped, unless the user keeps it (its forced writes are back by then).
// Either way the log says so.
void DiscardPartialDestination(TJobContext& context) {
  if (context.KeepPartial) {
    context.PartialDestinationKept = true;
    if (context.AppendLogLine)
      context.AppendLogLine("The destination is incomplete: it was kept as the job left it.");
    return;
  }
  try {
    context.DstDatabase.DropDatabase();
    if (context.AppendLogLine) context.AppendLogLine("The incomplete destination was dropped.");
  } catch (const Exception& error) {
    context.LogFailure("The incomplete destination could not be dropped: " + error.Message());
  }
}

void FillDestination(TJobContext& context, TMetaDatabase& schema);

void CloneBody(TJobContext& context) {
  context.Progress.SetPhase(TJobPhase::Schema);
  std::unique_ptr<TMetaDatabase> schema = context.LoadSourceSchema();
  // The record a pump keeps in its destination is none of the source's own
  // objects: the clone keeps one of its own while it runs.
  if (schema->RemoveTable(kSetAsideTable)) {
    context.LogFmt("Not copied: %s, a job's record of what it set aside in SOURCE", kSetAsideTable);
    for (const char* domain : kSetAsideDomains) schema->RemoveDomain(domain);
  }
  // Grants by the user who makes the copy need no GRANTED BY.
  if (const std::string user = AsciiUpper(context.DstDatabase.UserName()); !user.empty())
    schema->GrantingUser = user;
  // Before anything is made: a condition on an unknown table stops the job.
  if (context.TableSelection.Given())
    for (const std::string& note : context.TableSelection.Resolve(context.SrcDatabase, *schema))
      context.LogLine(note);

  context.DstDatabase.SetCharacterSet(schema->DefaultCharset);
  context.DstDatabase.SetSQLDialect(context.SrcDatabase.InfoValue(isc_info_db_sql_dialect));
  const int32_t pageSize = context.TargetPageSize();
  if (std::ranges::find(TJobContext::kPageSizes, pageSize) == std::end(TJobContext::kPageSizes))
    throw Exception(
        fmt::format("Page size {} is not offered: use 4096, 8192, 16384 or 32768.", pageSize));
  context.LogFmt("Create database (page_size %d)", pageSize);
  try {
    CreateDestination(context, pageSize);
  } catch (const EDrelError& error) {
    // Firebird 3 reads the size as a 16-bit number and refuses 32768 with
    // "Short integer expected".
    if (pageSize <= 16384 || error.SQLCode != -842) throw;
    throw Exception(
        fmt::format("The destination's server has no page size {}: use 4096, 8192 or 16384.\r\n{}",
                    pageSize, error.Message()));
  }
  // A server gives a size it lacks another one without a word: the
  // database it made is not the one asked for.
  if (const int32_t made = context.DstDatabase.InfoValue(isc_info_page_size); made != pageSize) {
    context.DstDatabase.DropDatabase();
    std::vector<std::string> sizes;
    for (const int32_t size : TJobContext::kPageSizes)
      if (size <= made) sizes.push_back(std::to_string(size));
    throw Exception(
        fmt::format("The destination's server has no page size {} (it made {}): use {}.", pageSize,
                    made, fmt::join(sizes, ", ")));
  }

  try {
    FillDestination(context, *schema);
  } catch (...) {
    TJobContext::TCleanup cleanup(context);
    DiscardPartialDestination(context);
    throw;
  }
}

// What a schema statement makes and stands for, by its caption.
struct TStatementRole {
  const char* Caption;
  const char* Makes;  // kinds, as in ObjectKey; "" for nothing
  int Type;           // among the source's dependencies; -1 for none
  bool Code;
  char OwnerKind;  // the kind whose owner creates it; 0 for the clone's user
  const char* What;
};
constexpr TStatementRole kStatementRoles[] = {
    {"Create Collation", "C", otCollation, false, 'C', "Collation"},
    {"Create Empty Function", "F", otFunctionHeader, true, 'F', "Function"},
    {"Create Function", "F|BF", otFunction, true, 'F', "Function"},
    {"Alter Function", "BF", otFunction, true, 'F', "Function"},
    {"Create Package", "K", otPackageHeader, true, 'K', "Package"},
    {"Create Package Body", "BK", otPackageBody, true, 'K', "Package"},
    {"Alter Procedure", "BP", -1, true, 0, ""},
    {"Add Domain Check", "", otValidation, false, 0, ""},
};

int RankOf(TSchemaPhase phase) {
  switch (phase) {
    case spCollations:
      return rkCollations;
    case spAfterTables:
      return rkAfterTables;
    case spAfterData:
      return rkAfterData;
    case spBodies:
      return rkBodies;
    case spGrants:
      return rkFurtherGrants;
    default:
      return rkComments;
  }
}

// The kinds of object a grant or a comment may be about, each of which it
// waits for.
constexpr const char* kNamedKinds[] = {"T", "P", "F", "K", "G", "E", "D", "R", "C"};

void AddStatements(TClonePlan& plan, const TMetaDatabase& schema, const TSourceCatalog& catalog,
                   const TJobContext& context, int data) {
  // The server numbers a character set's user collations down from the
  // highest id: created from the highest id down, they get the source's.
  std::vector<std::pair<int, int>> collations;
  for (const TSchemaStatement& statement : schema.Statements) {
    if (statement.Phase == spDatabaseTriggers) continue;
    if (statement.Phase == spAfterData && context.IgnoreConstraints) continue;
    if (statement.Phase == spGrants && context.SkipGrants) continue;
    TCloneStep step{statement.Caption + ": %s", statement.Name, statement.Text, statement.Failure};
    const TStatementRole* role = nullptr;
    for (const TStatementRole& known : kStatementRoles)
      if (statement.Caption == known.Caption) role = &known;
    step.AltersRoutine =
        statement.Caption == "Alter Function" || statement.Caption == "Create Package Body";
    if (role != nullptr && role->OwnerKind != 0) {
      step.Object = std::string(role->What) + " " + statement.Name;
      step.Owner = plan.OwnerOf(role->OwnerKind, statement.Name);
    }
    const int added = plan.Add(RankOf(statement.Phase), std::move(step));
    if (statement.Phase == spAfterData) {
      plan.Step(added).Phase = TJobPhase::Keys;
      if (data >= 0) plan.After(added, data);
    } else if (statement.Phase == spBodies) {
      plan.Step(added).Phase = TJobPhase::Triggers;
    } else if (statement.Phase >= spGrants) {
      plan.Step(added).Phase = TJobPhase::Grants;
      for (const char* kind : kNamedKinds) plan.Needs(added, kind, statement.Name);
    }
    if (role == nullptr) continue;
    std::string makes = role->Makes;
    for (size_t start = 0; start < makes.size();) {
      size_t end = makes.find('|', start);
      if (end == std::string::npos) end = makes.size();
      plan.Makes(added, makes.substr(start, end - start), statement.Name);
      start = end + 1;
    }
    if (role->Type >= 0) plan.Depends(added, role->Type, statement.Name, role->Code);
    if (statement.Caption == "Create Collation")
      for (const auto& [name, id] : catalog.CollationIds)
        if (schema.QuoteName(name) == statement.Name) collations.emplace_back(-id, added);
  }
  std::ranges::sort(collations);
  for (size_t i = 1; i < collations.size(); ++i)
    plan.After(collations[i].second, collations[i - 1].second);
}

// The domains whose check calls a procedure or a function, by SQL name.
std::set<std::string> DomainsCallingRoutines(const TSourceCatalog& catalog,
                                             const TMetaDatabase& schema) {
  std::set<std::string> names;
  for (const TSourceDependency& dependency : catalog.Dependencies)
    if (dependency.DependentType == otValidation &&
        (!dependency.Package.empty() || dependency.DependedOnType == otProcedure ||
         dependency.DependedOnType == otFunction || dependency.DependedOnType == otPackageHeader))
      names.insert(schema.QuoteName(dependency.Dependent));
  return names;
}

// The grants of the tree, each once the object it is on exists.
void AddGrants(TClonePlan& plan, const TMetaDatabase& schema, bool names) {
  auto add = [&](const char* format, const TMetaNode& grant, const char* kind,
                 const TMetaNode& on) {
    TCloneStep made{format, grant.GetSqlName(), grant.GetDdlText(names)};
    made.Phase = TJobPhase::Grants;
    plan.Needs(plan.Add(rkGrants, std::move(made)), kind, on.GetSqlName());
  };
  for (int r = 0; r < schema.RoleCount(); ++r) {
    const TMetaRole& role = *schema.Roles(r);
    for (int i = 0; i < role.GrantCount(); ++i)
      add("Grant To Role: %s", *role.Grants(i), "R", role);
  }
  for (int t = 0; t < schema.TableCount(); ++t) {
    const TMetaTable& table = *schema.Tables(t);
    for (int i = 0; i < table.GrantCount(); ++i)
      add("Grant To Table: %s", *table.Grants(i), "T", table);
    for (int i = 0; i < table.FieldGrantCount(); ++i)
      add("Grant To TableField: %s", *table.FieldGrants(i), "T", table);
  }
  for (int v = 0; v < schema.ViewCount(); ++v) {
    const TMetaView& view = *schema.Views(v);
    for (int i = 0; i < view.GrantCount(); ++i)
      add("Grant To View: %s", *view.Grants(i), "T", view);
    for (int i = 0; i < view.FieldGrantCount(); ++i)
      add("Grant To ViewField: %s", *view.FieldGrants(i), "T", view);
  }
  for (int p = 0; p < schema.ProcedureCount(); ++p) {
    const TMetaProcedure& procedure = *schema.Procedures(p);
    for (int i = 0; i < procedure.GrantCount(); ++i)
      add("Grant To Procedure: %s", *procedure.Grants(i), "BP", procedure);
  }
}

// Everything the clone does once the destination exists.
// The key and index builds among the clone's steps, in the order they run,
// each with its table: the progress shows them as i of N and estimates them
// from the table's rows.
std::vector<TPlannedBuild> PlannedBuilds(TClonePlan& plan, const std::vector<int>& order,
                                         const TMetaDatabase& schema) {
  std::map<std::string, std::string> tables;  // step text to table
  const auto add = [&tables](const char* kind, const TMetaNode& node, const TMetaTable& table) {
    tables.emplace(std::string(kind) + ": " + node.GetSqlName(), table.GetSqlName());
  };
  for (int t = 0; t < schema.TableCount(); ++t) {
    const TMetaTable& table = *schema.Tables(t);
    for (int i = 0; i < table.UniqueCount(); ++i) add("Create Unique", *table.Uniques(i), table);
    for (int i = 0; i < table.PrimaryCount(); ++i) add("Create Primary", *table.Primary(i), table);
    for (int i = 0; i < table.ForeignCount(); ++i) add("Create Foreign", *table.Foreign(i), table);
    for (int i = 0; i < table.IndexCount(); ++i) add("Create Indice", *table.Indices(i), table);
  }
  std::vector<TPlannedBuild> builds;
  for (const int i : order) {
    const TCloneStep& step = plan.Step(i);
    // An index is a step of its own that logs "Create Indice: I" itself.
    const std::string text = !step.Format.empty() ? fmt::sprintf(step.Format, step.Name)
                             : step.Run && step.Phase == TJobPhase::Keys
                                 ? "Create Indice: " + step.Name
                                 : std::string();
    if (const auto found = tables.find(text); found != tables.end())
      builds.push_back({text, found->second});
  }
  return builds;
}

void FillDestination(TJobContext& context, TMetaDatabase& schema) {
  const bool names = context.ForceInternalNames;
  const bool constraints = !context.IgnoreConstraints;
  // The destination keeps the source's default character set among its
  // parameters once the job is over, whatever it was connected with.
  struct TRestoreCharset {
    TJobContext& context;
    TCharacterSet charset;
    ~TRestoreCharset() { context.DstDatabase.SetCharacterSet(charset); }
  } restore{context, schema.DefaultCharset};
  // The attachment CREATE DATABASE leaves has no character set of our choice.
  context.DstDatabase.Disconnect();
  const TSourceCatalog catalog = ReadSourceCatalog(context.SrcTransaction);
  ApplyDatabaseSettings(context, catalog.Settings);
  // The progress's row totals, counted while the schema is made.
  std::unique_ptr<TRowCounter> counts;
  if (!context.MetadataOnly) counts = CountSourceRows(context, schema);
  // Forced writes stay off while the clone loads, then follow the source.
  TLoadWriteMode writeMode(context);
  UseDestinationCharset(context, MetadataCharset(context));
  // A pump into this destination while it is built is refused, naming this
  // clone.
  TSetAsideRecord lock(context);
  lock.Begin();
  // Statements of plain ASCII are compiled through the connection character
  // set the source's were, so that their literals carry the same.
  const std::string literals = SourceLiteralCharset(context.SrcTransaction);

  TClonePlan plan(schema, catalog);
  std::vector<int> deferredChecks;
  auto object = [&](int rank, const char* format, char kind, const char* what,
                    const TMetaNode& node, std::string text) {
    return plan.AddObject(rank, format, kind, what, node.GetSqlName(), std::move(text));
  };
  auto step = [&](int rank, TJobPhase phase, const char* format, const TMetaNode& node,
                  std::string text) {
    TCloneStep made{format, node.GetSqlName(), std::move(text)};
    made.Phase = phase;
    return plan.Add(rank, std::move(made));
  };

  for (int i = 0; i < schema.RoleCount(); ++i)
    object(rkRoles, "Create role: %s", 'R', "Role", *schema.Roles(i),
           schema.Roles(i)->GetDdlText(names));
  for (int i = 0; i < schema.UDFCount(); ++i) {
    const TMetaUDF& udf = *schema.UDFs(i);
    const int made = object(rkUDFs, "Create UDF: %s", 'F', "Function", udf, udf.GetDdlText(names));
    plan.Makes(made, "BF", udf.GetSqlName());
  }
  const std::set<std::string> callingRoutines = DomainsCallingRoutines(catalog, schema);
  for (int i = 0; i < schema.DomainCount(); ++i) {
    TMetaDomain& domain = *schema.Domains(i);
    // A check calling a routine may read any table: the domain gets it once
    // the rows are in, as a check reading a table does.
    std::string deferred;
    if (!domain.CheckText.empty() && callingRoutines.contains(domain.GetSqlName()))
      deferred = std::exchange(domain.CheckText, {});
    const int made =
        object(rkDomains, "Create Domain: %s", 'D', "Domain", domain, domain.GetDdlText(names));
    if (!deferred.empty()) {
      domain.CheckText = deferred;
      if (constraints) {
        TCloneStep check{"Add Domain Check: %s", domain.GetSqlName(),
                         fmt::format("ALTER DOMAIN {} ADD {};", domain.GetSqlName(), deferred)};
        check.Phase = TJobPhase::Keys;
        const int added = plan.Add(rkAfterData, std::move(check));
        plan.After(added, made);
        deferredChecks.push_back(added);
        plan.Depends(added, otValidation, domain.GetSqlName(), false);
      }
      continue;
    }
    // A check the domain gets later stands for it among the dependencies.
    const bool checkLater = std::ranges::any_of(schema.Statements, [&](const auto& statement) {
      return statement.Caption == "Add Domain Check" && statement.Name == domain.GetSqlName();
    });
    if (!checkLater) plan.Depends(made, otValidation, domain.GetSqlName(), false);
  }
  for (int i = 0; i < schema.GeneratorCount(); ++i) {
    const TMetaGenerator& generator = *schema.Generators(i);
    const int made = object(rkGenerators, "Create Generator: %s", 'G', "Sequence", generator,
                            generator.GetCreateText());
    if (!context.MetadataOnly)
      plan.After(plan.Add(rkGenerators, {"", generator.GetSqlName(), generator.GetSetValueText()}),
                 made);
  }
  for (int i = 0; i < schema.ExceptionCount(); ++i)
    object(rkExceptions, "Create Exception: %s", 'E', "Exception", *schema.Exceptions(i),
           schema.Exceptions(i)->GetDdlText(names));
  std::vector<int> tables;
  for (int i = 0; i < schema.TableCount(); ++i) {
    const TMetaTable& table = *schema.Tables(i);
    const int made =
        object(rkTables, "Create Table: %s", 'T', "Table", table, table.GetOwnDdlText(names));
    plan.Depends(made, otRelation, table.GetSqlName(), false);
    tables.push_back(made);
    for (const std::string& text : table.ComputedColumnTexts(names)) {
      const int column =
          step(rkComputedColumns, TJobPhase::Schema, "Add Computed Column: %s", table, text);
      plan.Makes(column, 'T', table.GetSqlName());
      plan.Depends(column, otComputedField, table.GetSqlName(), false);
      plan.After(column, made);
    }
  }
  for (int i = 0; i < schema.ProcedureCount(); ++i) {
    const TMetaProcedure& procedure = *schema.Procedures(i);
    const int made = object(rkEmptyProcedures, "Create Empty Procedure: %s", 'P', "Procedure",
                            procedure, procedure.GetEmptyDdlText());
    plan.Depends(made, otProcedureHeader, procedure.GetSqlName(), true);
    // One without its source text is reported among the bodies.
    if (procedure.Source.empty()) continue;
    const int body = step(rkProcedureBodies, TJobPhase::Triggers, "Alter Procedure: %s", procedure,
                          procedure.GetAlterDdlText());
    plan.Makes(body, "BP", procedure.GetSqlName());
    plan.Step(body).Owner = plan.OwnerOf('P', procedure.GetSqlName());
    plan.Step(body).Object = "Procedure " + procedure.GetSqlName();
    plan.Step(body).AltersRoutine = true;
    plan.Depends(body, otProcedure, procedure.GetSqlName(), true);
    plan.After(body, made);
  }

  // The rows, between the tables and their keys, so that each key is built
  // once.
  int data = -1;
  if (!context.MetadataOnly) {
    TCloneStep copy;
    copy.Phase = TJobPhase::Data;
    copy.Run = [&] {
      context.DstTransaction.Commit();
      UseDestinationCharset(context, SourceConnectionCharset(context));
      CopyTables(context, context.DstDatabase.Handle, schema, false, context.FailsafeDataPump);
      counts.reset();
      UseDestinationCharset(context, MetadataCharset(context));
    };
    data = plan.Add(rkData, std::move(copy));
    for (const int table : tables) plan.After(data, table);
    // The copied rows brought their identity values but left the identities
    // at their start.
    for (int t = 0; t < schema.TableCount(); ++t) {
      const TMetaTable& table = *schema.Tables(t);
      for (int i = 0; i < table.FieldCount(); ++i) {
        if (!table.Fields(i)->Identity) continue;
        plan.After(step(rkIdentities, TJobPhase::Data, "Restart Identity: %s", *table.Fields(i),
                        table.Fields(i)->GetIdentityRestartText()),
                   data);
      }
    }
  }
  for (const int check : deferredChecks)
    if (data >= 0) plan.After(check, data);
  auto afterData = [&](int made) {
    if (data >= 0) plan.After(made, data);
    return made;
  };

  std::vector<int> keysAndIndices;
  if (constraints) {
    for (int t = 0; t < schema.TableCount(); ++t) {
      const TMetaTable& table = *schema.Tables(t);
      auto build = [&](int rank, const char* format, const TMetaNode& node, std::string text) {
        const int added = afterData(step(rank, TJobPhase::Keys, format, node, std::move(text)));
        plan.Step(added).Table = table.GetSqlName();
        keysAndIndices.push_back(added);
        return added;
      };
      for (int i = 0; i < table.UniqueCount(); ++i)
        build(rkUniques, "Create Unique: %s", *table.Uniques(i),
              table.Uniques(i)->GetDdlText(names));
      for (int i = 0; i < table.PrimaryCount(); ++i)
        build(rkPrimaries, "Create Primary: %s", *table.Primary(i),
              table.Primary(i)->GetDdlText(names));
      for (int i = 0; i < table.ForeignCount(); ++i)
        build(rkForeigns, kForeignFormat, *table.Foreign(i), table.Foreign(i)->GetDdlText(names));
      for (int i = 0; i < table.IndexCount(); ++i) {
        const TMetaIndex& index = *table.Indices(i);
        int added;
        if (index.Active) {
          added = build(rkIndices, "Create Indice: %s", index, index.GetDdlText(names));
        } else {
          TCloneStep made{"", index.GetSqlName()};
          made.Phase = TJobPhase::Keys;
          made.Run = [&context, &index, names] { CreateInactiveIndex(context, index, names); };
          added = afterData(plan.Add(rkIndices, std::move(made)));
          keysAndIndices.push_back(added);
        }
        plan.Depends(added, otExpressionIndex, index.GetSqlName(), false);
      }
    }
  }
  for (int i = 0; i < schema.ViewCount(); ++i) {
    const TMetaView& view = *schema.Views(i);
    const bool withPlan = view.HasPlan();
    const int made = object(withPlan ? rkPlanViews : rkViews, "Create View: %s", 'T', "View", view,
                            view.GetOwnDdlText(names));
    plan.Depends(made, otView, view.GetSqlName(), false);
    // A PLAN clause may name any index.
    if (withPlan)
      for (const int index : keysAndIndices) plan.After(made, index);
  }
  if (constraints) {
    for (int t = 0; t < schema.TableCount(); ++t) {
      const TMetaTable& table = *schema.Tables(t);
      for (int i = 0; i < table.CheckCount(); ++i) {
        const int made = afterData(step(rkChecks, TJobPhase::Keys, "Create Check: %s",
                                        *table.Checks(i), table.Checks(i)->GetDdlText(names)));
        plan.Depends(made, TClonePlan::kCheckType, table.Checks(i)->GetSqlName(), false);
      }
    }
  }
  auto triggers = [&](const TMetaNode& owner, int count, auto at) {
    for (int i = 0; i < count; ++i) {
      const TMetaTrigger& trigger = *at(i);
      const int made = afterData(step(rkTriggers, TJobPhase::Triggers, "Create Trigger: %s",
                                      trigger, trigger.GetDdlText(names)));
      plan.Depends(made, otTrigger, trigger.GetSqlName(), true);
      plan.Needs(made, "T", owner.GetSqlName());
    }
  };
  for (int t = 0; t < schema.TableCount(); ++t) {
    const TMetaTable& table = *schema.Tables(t);
    triggers(table, table.TriggerCount(), [&](int i) { return table.Triggers(i); });
  }
  for (int v = 0; v < schema.ViewCount(); ++v) {
    const TMetaView& view = *schema.Views(v);
    triggers(view, view.TriggerCount(), [&](int i) { return view.Triggers(i); });
  }
  if (!context.SkipGrants) AddGrants(plan, schema, names);
  AddStatements(plan, schema, catalog, context, data);
  plan.AddDependencies();

  TOwnerSessions owners(context, catalog.DatabaseOwner, catalog.Administrators);
  const std::vector<int> order = plan.Order();
  const std::vector<std::set<int>> predecessors = plan.Predecessors();
  if (constraints) context.Progress.PlanBuilds(PlannedBuilds(plan, order, schema));
  // The key and index builds of a table with more than a few rows run one
  // at a time, each committed, so that the progress follows them and a key
  // the rows break fails at once, not with the builds of a whole batch.
  std::unordered_map<std::string, int64_t> copied;  // the rows of each table, once copied
  const auto quickBuild = [&](const TCloneStep& step) {
    if (copied.empty())
      for (const TTableRecord& table : context.Record.Tables)
        copied.emplace(table.Name, table.RowsCopied);
    const auto rows = copied.find(step.Table);
    return rows == copied.end() || rows->second <= kBatchedBuildRows;
  };
  TDdlBatch batch(context);
  TJobPhase phase = TJobPhase::Schema;
  bool foreignKeysBegun = false;
  for (const int i : order) {
    TCloneStep& next = plan.Step(i);
    const std::string runsAs = owners.RunsAs(next.Owner);
    const std::string charset =
        next.Text.empty() ? std::string() : StatementCharset(context, next.Text, literals);
    const bool alone = next.Phase == TJobPhase::Keys && (next.Table.empty() || !quickBuild(next));
    const bool batched = !next.Run && !next.Text.empty() && !alone && next.Phase == phase &&
                         !owners.ClosesOthers(next.AltersRoutine) &&
                         DestinationCharsetIs(context, charset) &&
                         batch.Takes(runsAs, predecessors[i]);
    if (!batched) batch.Flush();
    // Once the tables are there, and again once their primary and unique
    // keys are, for the foreign keys that look those up; a small schema's
    // system tables are read fast enough without (each time costs about
    // 20 ms).
    if (schema.TableCount() >= kFreshStatisticsTables &&
        ((next.Phase == TJobPhase::Keys && phase < TJobPhase::Keys) ||
         (next.Format == kForeignFormat && !foreignKeysBegun))) {
      batch.Flush();
      RefreshSystemIndexStatistics(context);
      foreignKeysBegun = foreignKeysBegun || next.Format == kForeignFormat;
    }
    if (next.Phase > phase) context.Progress.SetPhase(phase = next.Phase);
    if (next.Run) {
      next.Run();
      continue;
    }
    const std::string line =
        next.Format.empty() ? std::string() : fmt::sprintf(next.Format, next.Name);
    if (!line.empty()) context.LogStep("%s", line);
    if (next.Text.empty()) {
      context.LogFailure(next.Failure);
      continue;
    }
    UseDestinationCharset(context, charset);
    const int errors = context.ErrorCount;
    if (alone) {
      owners.Run(next.Owner, next.Object, next.Text, next.AltersRoutine);
      if (!line.empty() && context.ErrorCount == errors) ++context.Record.ObjectsCreated;
      continue;
    }
    TDrelTransaction& transaction = owners.Prepare(next.Owner, next.Object, next.AltersRoutine);
    // A failure about the owner leaves the object made, not counted.
    batch.Run(i, transaction, runsAs, next.Text, line,
              !line.empty() && context.ErrorCount == errors);
  }
  batch.Flush();
  owners.Finish();
  lock.End();
  if (phase < TJobPhase::Grants) context.Progress.SetPhase(TJobPhase::Grants);
  // Last, and with no further connection to the destination: an ON CONNECT
  // trigger could refuse it, a DDL trigger would fire on what came after.
  writeMode.Finish();
  CreateDatabaseTriggers(context, schema);
  ApplyReadOnly(context, catalog.Settings);
}
}  // namespace

bool RunCloneJob(TJobContext& context) {
  RefuseSameDatabase(context);
  // Smaller page caches than the engine gives by default (see dest_tuning.h).
  TPageCacheRequest sourceCache(context.SrcDatabase, kSourcePageCache);
  TPageCacheRequest destinationCache(context.DstDatabase, kClonePageCache);
  return context.RunCloneFrame([&] { CloneBody(context); });
}
