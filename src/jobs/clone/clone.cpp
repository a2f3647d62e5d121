#include "clone.h"

#include <fmt/ranges.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "copier.h"
#include "dest_tuning.h"
#include "drelmetadata.h"
#include "job_charsets.h"
#include "job_guards.h"

namespace {

// Runs `run`, counting an object created when it added no failure.
template <typename Run>
void CountCreated(TJobContext& context, Run run) {
  const int errors = context.ErrorCount;
  run();
  if (context.ErrorCount == errors) ++context.Record.ObjectsCreated;
}

// Logs `format` with the node's SQL name and runs `text` on the destination.
void Step(TJobContext& context, const char* format, const TMetaNode& node,
          const std::string& text) {
  context.LogStep(format, node.GetSqlName());
  CountCreated(context, [&] { context.RunDdl(text); });
}

// The text of an inactive index holds two statements, CREATE INDEX and
// ALTER INDEX ... INACTIVE, which the server only takes one at a time.
void CreateIndex(TJobContext& context, const TMetaIndex& index, bool names) {
  context.LogStep("Create Indice: %s", index.GetSqlName());
  const std::string text = index.GetDdlText(names);
  const size_t second = index.Active ? std::string::npos : text.find("\r\nALTER INDEX ");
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

// The keys and the indices: once the data are in, so that each is built once.
void CreateKeysAndIndices(TJobContext& context, TMetaDatabase& schema, bool names) {
  const int tables = schema.TableCount();
  for (int t = 0; t < tables; ++t) {
    const TMetaTable& table = *schema.Tables(t);
    for (int i = 0; i < table.UniqueCount(); ++i)
      Step(context, "Create Unique: %s", *table.Uniques(i), table.Uniques(i)->GetDdlText(names));
  }
  for (int t = 0; t < tables; ++t) {
    const TMetaTable& table = *schema.Tables(t);
    for (int i = 0; i < table.PrimaryCount(); ++i)
      Step(context, "Create Primary: %s", *table.Primary(i), table.Primary(i)->GetDdlText(names));
  }
  for (int t = 0; t < tables; ++t) {
    const TMetaTable& table = *schema.Tables(t);
    for (int i = 0; i < table.ForeignCount(); ++i)
      Step(context, "Create Foreign: %s", *table.Foreign(i), table.Foreign(i)->GetDdlText(names));
  }
  for (int t = 0; t < tables; ++t) {
    const TMetaTable& table = *schema.Tables(t);
    for (int i = 0; i < table.IndexCount(); ++i) CreateIndex(context, *table.Indices(i), names);
  }
}

void CreateChecks(TJobContext& context, TMetaDatabase& schema, bool names) {
  for (int t = 0; t < schema.TableCount(); ++t) {
    const TMetaTable& table = *schema.Tables(t);
    for (int i = 0; i < table.CheckCount(); ++i)
      Step(context, "Create Check: %s", *table.Checks(i), table.Checks(i)->GetDdlText(names));
  }
}

// The views, in dependency order: before the data those without a PLAN
// clause, after the indices those with one (it may name them).
void CreateViews(TJobContext& context, TMetaDatabase& schema, bool names, bool withPlan) {
  for (int i = 0; i < schema.ViewCount(); ++i) {
    const TMetaView& view = *schema.Views(i);
    if (view.HasPlan() == withPlan)
      Step(context, "Create View: %s", view, view.GetOwnDdlText(names));
  }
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

// The schema statements of one phase. An object that DDL can't recreate is
// a failure in the log.
void RunStatements(TJobContext& context, const TMetaDatabase& schema, TSchemaPhase phase) {
  for (const TSchemaStatement& statement : schema.Statements) {
    if (statement.Phase != phase) continue;
    context.LogStep(statement.Caption + ": %s", statement.Name);
    if (statement.Text.empty()) {
      context.LogFailure(statement.Failure);
    } else {
      CountCreated(context, [&] { context.RunDdl(statement.Text); });
    }
  }
}

void CreateGrants(TJobContext& context, TMetaDatabase& schema, bool names) {
  for (int r = 0; r < schema.RoleCount(); ++r) {
    const TMetaRole& role = *schema.Roles(r);
    for (int i = 0; i < role.GrantCount(); ++i)
      Step(context, "Grant To Role: %s", *role.Grants(i), role.Grants(i)->GetDdlText(names));
  }
  for (int t = 0; t < schema.TableCount(); ++t) {
    const TMetaTable& table = *schema.Tables(t);
    for (int i = 0; i < table.GrantCount(); ++i)
      Step(context, "Grant To Table: %s", *table.Grants(i), table.Grants(i)->GetDdlText(names));
    for (int i = 0; i < table.FieldGrantCount(); ++i)
      Step(context, "Grant To TableField: %s", *table.FieldGrants(i),
           table.FieldGrants(i)->GetDdlText(names));
  }
  for (int v = 0; v < schema.ViewCount(); ++v) {
    const TMetaView& view = *schema.Views(v);
    for (int i = 0; i < view.GrantCount(); ++i)
      Step(context, "Grant To View: %s", *view.Grants(i), view.Grants(i)->GetDdlText(names));
    for (int i = 0; i < view.FieldGrantCount(); ++i)
      Step(context, "Grant To ViewField: %s", *view.FieldGrants(i),
           view.FieldGrants(i)->GetDdlText(names));
  }
  for (int p = 0; p < schema.ProcedureCount(); ++p) {
    const TMetaProcedure& procedure = *schema.Procedures(p);
    for (int i = 0; i < procedure.GrantCount(); ++i)
      Step(context, "Grant To Procedure: %s", *procedure.Grants(i),
           procedure.Grants(i)->GetDdlText(names));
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
  auto schema = std::make_unique<TMetaDatabase>();
  schema->LoadFromDatabase(context.SrcTransaction);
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

// Everything the clone does once the destination exists.
void FillDestination(TJobContext& context, TMetaDatabase& schema) {
  const bool names = context.ForceInternalNames;
  // The destination keeps the source's default character set among its
  // parameters once the job is over, whatever it was connected with.
  struct TRestoreCharset {
    TJobContext& context;
    TCharacterSet charset;
    ~TRestoreCharset() { context.DstDatabase.SetCharacterSet(charset); }
  } restore{context, schema.DefaultCharset};
  // The attachment CREATE DATABASE leaves has no character set of our choice.
  context.DstDatabase.Disconnect();
  // The progress's row totals, counted while the schema is made.
  std::unique_ptr<TRowCounter> counts;
  if (!context.MetadataOnly) counts = CountSourceRows(context, schema);
  // Forced writes stay off while the clone loads, then follow the source.
  TLoadWriteMode writeMode(context);
  UseDestinationCharset(context, MetadataCharset(context));

  RunStatements(context, schema, spCollations);
  for (int i = 0; i < schema.RoleCount(); ++i)
    Step(context, "Create role: %s", *schema.Roles(i), schema.Roles(i)->GetDdlText(names));
  for (int i = 0; i < schema.UDFCount(); ++i)
    Step(context, "Create UDF: %s", *schema.UDFs(i), schema.UDFs(i)->GetDdlText(names));
  for (int i = 0; i < schema.DomainCount(); ++i)
    Step(context, "Create Domain: %s", *schema.Domains(i), schema.Domains(i)->GetDdlText(names));
  for (int i = 0; i < schema.GeneratorCount(); ++i) {
    const TMetaGenerator& generator = *schema.Generators(i);
    Step(context, "Create Generator: %s", generator, generator.GetCreateText());
    if (!context.MetadataOnly) context.RunDdl(generator.GetSetValueText());
  }
  for (int i = 0; i < schema.ExceptionCount(); ++i)
    Step(context, "Create Exception: %s", *schema.Exceptions(i),
         schema.Exceptions(i)->GetDdlText(names));
  for (int i = 0; i < schema.TableCount(); ++i)
    Step(context, "Create Table: %s", *schema.Tables(i), schema.Tables(i)->GetOwnDdlText(names));
  // Parameters may be typed by a table's column.
  for (int i = 0; i < schema.ProcedureCount(); ++i)
    Step(context, "Create Empty Procedure: %s", *schema.Procedures(i),
         schema.Procedures(i)->GetEmptyDdlText());
  RunStatements(context, schema, spAfterTables);
  for (int t = 0; t < schema.TableCount(); ++t) {
    const TMetaTable& table = *schema.Tables(t);
    for (const std::string& text : table.ComputedColumnTexts(names))
      Step(context, "Add Computed Column: %s", table, text);
  }
  CreateViews(context, schema, names, false);

  if (!context.MetadataOnly) {
    context.Progress.SetPhase(TJobPhase::Data);
    context.DstTransaction.Commit();
    UseDestinationCharset(context, SourceConnectionCharset(context));
    CopyTables(context, context.DstDatabase.Handle, schema, false, context.FailsafeDataPump);
    counts.reset();
    UseDestinationCharset(context, MetadataCharset(context));
    // The copied rows brought their identity values but left the identities
    // at their start.
    for (int t = 0; t < schema.TableCount(); ++t) {
      const TMetaTable& table = *schema.Tables(t);
      for (int i = 0; i < table.FieldCount(); ++i) {
        if (!table.Fields(i)->Identity) continue;
        Step(context, "Restart Identity: %s", *table.Fields(i),
             table.Fields(i)->GetIdentityRestartText());
      }
    }
  }

  context.Progress.SetPhase(TJobPhase::Keys);
  if (!context.IgnoreConstraints) CreateKeysAndIndices(context, schema, names);
  CreateViews(context, schema, names, true);
  if (!context.IgnoreConstraints) {
    CreateChecks(context, schema, names);
    RunStatements(context, schema, spAfterData);
  }
  context.Progress.SetPhase(TJobPhase::Triggers);
  for (int t = 0; t < schema.TableCount(); ++t) {
    const TMetaTable& table = *schema.Tables(t);
    for (int i = 0; i < table.TriggerCount(); ++i)
      Step(context, "Create Trigger: %s", *table.Triggers(i), table.Triggers(i)->GetDdlText(names));
  }
  for (int v = 0; v < schema.ViewCount(); ++v) {
    const TMetaView& view = *schema.Views(v);
    for (int i = 0; i < view.TriggerCount(); ++i)
      Step(context, "Create Trigger: %s", *view.Triggers(i), view.Triggers(i)->GetDdlText(names));
  }
  for (int i = 0; i < schema.ProcedureCount(); ++i) {
    // One without its source text is reported among the bodies below.
    if (schema.Procedures(i)->Source.empty()) continue;
    Step(context, "Alter Procedure: %s", *schema.Procedures(i),
         schema.Procedures(i)->GetAlterDdlText());
  }
  RunStatements(context, schema, spBodies);
  context.Progress.SetPhase(TJobPhase::Grants);
  if (!context.SkipGrants) {
    CreateGrants(context, schema, names);
    RunStatements(context, schema, spGrants);
  }
  RunStatements(context, schema, spComments);
  // Last, and with no further connection to the destination: an ON CONNECT
  // trigger could refuse it, a DDL trigger would fire on what came after.
  writeMode.Finish();
  CreateDatabaseTriggers(context, schema);
}

}  // namespace

bool RunCloneJob(TJobContext& context) {
  RefuseSameDatabase(context);
  // Smaller page caches than the engine gives by default (see dest_tuning.h).
  TPageCacheRequest sourceCache(context.SrcDatabase, kSourcePageCache);
  TPageCacheRequest destinationCache(context.DstDatabase, kClonePageCache);
  return context.RunCloneFrame([&] { CloneBody(context); });
}
