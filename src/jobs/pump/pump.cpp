#include "pump.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <vector>

#include "copier.h"
#include "dest_tuning.h"
#include "drel_statement.h"
#include "drel_transaction.h"
#include "drellib_guards.h"
#include "drelmetadata_names.h"
#include "fill_order.h"
#include "fk_cycles.h"
#include "job_charsets.h"
#include "job_guards.h"
#include "key_rebuild.h"
#include "plain_indices.h"
#include "pump_check.h"
#include "reading_checks.h"
#include "set_aside_record.h"
#include "table_triggers.h"

namespace {

// After a pump stopped: the rows each table holds in the destination now,
// as another connection sees them, so that the user knows how far it got.
// Written even without Verbose. Nothing when the destination can't answer.
void ReportHowFarItGot(TJobContext& context, const TMetaDatabase& schema) {
  if (!context.AppendLogLine) return;
  try {
    TDrelTransaction transaction;
    transaction.SetDataBase(&context.DstDatabase);
    TDrelQuery query(&transaction);
    for (int t = 0; t < schema.TableCount(); ++t) {
      const TMetaTable& table = *schema.Tables(t);
      if (table.IsTemporary()) continue;
      query.SetSQLText("SELECT COUNT(*) FROM " + table.GetSqlName());
      query.Open();
      context.AppendLogLine(fmt::format("Pump stopped: {} holds {} rows", table.GetSqlName(),
                                        query.Fields().ReadString(0)));
      query.Close(etmStayIn);
    }
    transaction.Rollback();
  } catch (const std::exception&) {
    // The destination itself failed; the error that stopped the job says so.
  }
}

// The builds that follow the rows, in the order the keys phase runs them,
// each weighed by its table's rows: the progress shows them as i of N and
// estimates them.
void PlanBuilds(TJobContext& context, const TMetaDatabase& schema,
                const std::vector<TPlainIndex>& inactive,
                const std::vector<TKeyDefinition>& droppedKeys,
                std::initializer_list<const std::vector<TForeignKeyDefinition>*> foreignKeys) {
  std::vector<TPlannedBuild> builds;
  for (const TPlainIndex& index : inactive)
    builds.push_back({IndexPutBack(index, schema).Step, schema.QuoteName(index.Table)});
  for (const TKeyDefinition& key : droppedKeys)
    builds.push_back({KeyPutBack(key, schema).Step, schema.QuoteName(key.Table)});
  for (const auto* keys : foreignKeys)
    for (const TForeignKeyDefinition& key : *keys)
      builds.push_back({ForeignKeyPutBack(key, schema).Step, schema.QuoteName(key.Table)});
  context.Progress.PlanBuilds(std::move(builds));
}

struct TSwitchedTrigger {
  const TMetaTable* Table;
  const TMetaTrigger* Trigger;
};

bool IsSetAsideRecord(const TMetaTable& table) {
  return UnquoteIdentifier(table.Name) == kSetAsideTable;
}

// A source that holds a job's record of what it set aside (it was itself
// the destination of a pump) does not pass it on: that table belongs to
// the job that wrote it.
struct TSkipSetAsideRecord {
  TTableSelection& selection;
  const std::vector<std::string> previous = selection.Exclude;
  TSkipSetAsideRecord(TJobContext& context, const TMetaDatabase& schema)
      : selection(context.TableSelection) {
    for (int t = 0; t < schema.TableCount(); ++t)
      if (IsSetAsideRecord(*schema.Tables(t))) {
        context.LogFmt("Not copied: %s, a job's record of what it set aside in SOURCE",
                       schema.Tables(t)->GetSqlName());
        selection.Exclude.push_back("TARVIK$PUT\\_BACK");
      }
  }
  ~TSkipSetAsideRecord() { selection.Exclude = previous; }
};

void PumpBody(TJobContext& context) {
  // The frame has connected both.
  RefuseSameAttachedDatabase(context.SrcDatabase, context.DstDatabase);
  context.Changing = true;
  context.Progress.SetPhase(TJobPhase::Schema);
  std::unique_ptr<TMetaDatabase> schema = context.LoadSourceSchema();
  TSkipSetAsideRecord skipRecord(context, *schema);
  if (context.TableSelection.Given())
    for (const std::string& note : context.TableSelection.Resolve(context.SrcDatabase, *schema))
      context.LogLine(note);
  RefuseReadOnlyDestination(context);
  // No other job is changing the destination, and what one that died left
  // set aside is back before the destination is compared with the source.
  TSetAsideRecord record(context);
  record.Begin();
  // Nothing is changed in a destination that can't take the rows.
  CheckPumpDestination(context, *schema);
  context.DstTransaction.Commit();
  // The progress's row totals, counted while the destination is prepared.
  std::unique_ptr<TRowCounter> counts = CountSourceRows(context, *schema);
  // Forced writes stay off while the pump loads, then are what they were:
  // with them on, every page written waits for the disk.
  TLoadWriteMode writeMode(
      context, TWritesAfterLoad::Previous,
      {[&record] { record.AddForcedWritesOn(); }, [&record] { record.RemoveForcedWritesOn(); }});

  for (int i = 0; i < schema->GeneratorCount(); ++i) {
    const TMetaGenerator& generator = *schema->Generators(i);
    context.LogStep("Synchronizing Generator: %s", generator.GetSqlName());
    context.RunDdl(generator.GetSetValueText());
  }
  for (int t = 0; t < schema->TableCount(); ++t) {
    const TMetaTable& table = *schema->Tables(t);
    for (int i = 0; i < table.FieldCount(); ++i) {
      if (!table.Fields(i)->Identity) continue;
      context.LogStep("Synchronizing Identity: %s.%s", table.GetSqlName(),
                      table.Fields(i)->GetSqlName());
      context.RunDdl(table.Fields(i)->GetIdentityRestartText());
    }
  }

  // Tables that reference each other in a cycle have no order that suits
  // every key: the log says so, and the keys on the cycle are set aside
  // below instead of ending the job.
  try {
    schema->SortedTableCount();
  } catch (const EDrelError& cycle) {
    context.LogLine(cycle.Message());
  }

  // The triggers switched off, the foreign keys and checks dropped and the
  // indices made inactive, so that a failure before they are back never
  // leaves the destination without its business rules or its indices.
  std::vector<TSwitchedTrigger> switchedOff;
  std::vector<TTableTrigger> destinationOnly;
  std::vector<TForeignKeyDefinition> dropped;
  std::vector<TForeignKeyDefinition> deferred;
  std::vector<TKeyDefinition> droppedKeys;
  std::vector<TPlainIndex> inactive;
  std::vector<TCheckDefinition> checks;
  // Triggers the source has inactive stay so, triggers it has active are
  // switched on; the record of what the destination had is dropped then.
  auto triggerPutBack = [&](const TMetaTable& table, const TMetaTrigger& trigger,
                            const char* step) {
    return TriggerPutBack(UnquoteIdentifier(table.Name), UnquoteIdentifier(trigger.Name), *schema,
                          step);
  };
  auto putBackSourceTriggers = [&](const char* step, bool logInactive) {
    TJobContext::TCleanup cleanup(context);
    CommitBeforePuttingBack(context);
    while (!switchedOff.empty()) {
      const auto [table, trigger] = switchedOff.front();
      const TPutBack put = triggerPutBack(*table, *trigger, step);
      if (trigger->Active) {
        RunPutBack(context, put);
      } else {
        if (logInactive)
          context.LogFmt("NOT activating Trigger: %s.%s", table->GetSqlName(),
                         trigger->GetSqlName());
        Forget(context, put);
      }
      switchedOff.erase(switchedOff.begin());
    }
  };
  try {
    context.DstTransaction.Commit();
    const std::map<std::string, TTableTrigger> destinationTriggers =
        LoadTableTriggers(context.DstTransaction);
    context.DstTransaction.Commit();
    for (int t = 0; t < schema->TableCount(); ++t) {
      const TMetaTable& table = *schema->Tables(t);
      if (IsSetAsideRecord(table)) continue;
      for (int i = 0; i < table.TriggerCount(); ++i) {
        const TMetaTrigger& trigger = *table.Triggers(i);
        context.LogStep("Inactivating Trigger: %s.%s", table.GetSqlName(), trigger.GetSqlName());
        const auto found = destinationTriggers.find(UnquoteIdentifier(trigger.Name));
        // Recorded only when it is on in the destination: off, it is
        // already as it would be put back.
        if (found != destinationTriggers.end() && found->second.Active) {
          if (SetAside(context, trigger.GetDeactivateText(),
                       triggerPutBack(table, trigger, "Activating Trigger")))
            switchedOff.push_back({&table, &trigger});
        } else {
          const int errors = context.ErrorCount;
          context.RunDdl(trigger.GetDeactivateText());
          if (context.ErrorCount == errors) switchedOff.push_back({&table, &trigger});
        }
      }
    }
    DeactivateDestinationTriggers(context, *schema, destinationTriggers, destinationOnly);
    DropReadingChecks(context, *schema, checks);

    DropCyclicForeignKeys(context, *schema, dropped);
    if (context.RebuildKeys) DropKeysForLoad(context, *schema, droppedKeys, dropped);
    // Built once each from the rows instead of row by row.
    DeactivatePlainIndices(context, *schema, inactive);

    context.Progress.SetPhase(TJobPhase::Data);
    if (context.EmptyTablesOption) EmptyTables(context, context.DstDatabase.Handle, *schema);
    // After the deletions, which the keys still guard (and cascade).
    if (!context.RebuildKeys) DeferForeignKeys(context, *schema, deferred, dropped);
    PlanBuilds(context, *schema, inactive, droppedKeys, {&deferred, &dropped});
    CopyTables(context, context.DstDatabase.Handle, *schema, true, context.FailsafeDataPump,
               [&](const TMetaTable& table) {
                 RecreateForeignKeysBeforeFilling(context, *schema, table, deferred);
               });
    counts.reset();
    context.Progress.SetPhase(TJobPhase::Keys);
    ReactivatePlainIndices(context, *schema, inactive);
    RecreateKeys(context, *schema, droppedKeys);
    RecreateForeignKeys(context, *schema, deferred);
    RecreateForeignKeys(context, *schema, dropped);
    RecreateChecks(context, *schema, checks);
    context.Progress.SetPhase(TJobPhase::Triggers);
    // A stop asked meanwhile ends the job here, as a failure would.
    context.ThrowIfCancelled();
    putBackSourceTriggers("Activating Trigger", true);
    ReactivateDestinationTriggers(context, *schema, destinationOnly);
    context.DstTransaction.Commit();
    writeMode.Finish();
    record.End();
  } catch (...) {
    // The job ends by an exception: put back what was set aside (the
    // triggers as the source has them), then let the frame end the job. A
    // stop asked by the user waits until that is done.
    TJobContext::TCleanup cleanup(context);
    counts.reset();
    ReactivatePlainIndices(context, *schema, inactive);
    RecreateKeys(context, *schema, droppedKeys);
    RecreateForeignKeys(context, *schema, deferred);
    RecreateForeignKeys(context, *schema, dropped);
    RecreateChecks(context, *schema, checks);
    putBackSourceTriggers("Reactivating Trigger after the failure", false);
    ReactivateDestinationTriggers(context, *schema, destinationOnly);
    writeMode.Finish();
    record.End();
    ReportHowFarItGot(context, *schema);
    throw;
  }
}

}  // namespace

bool RunPumpJob(TJobContext& context) {
  RefuseSameDatabase(context);
  // Kept rows that collide with copied ones would fail as rows with live
  // keys; with the keys dropped they would break the keys instead.
  if (context.RebuildKeys && !context.EmptyTablesOption)
    throw Exception(
        "Rebuilding the keys needs the destination's tables emptied: not with kept rows.");
  // Rows travel between connections in one character set: the source's.
  const std::string charset = SourceConnectionCharset(context);
  const std::string previous = context.DstDatabase.GetParamValue("lc_ctype", "NONE");
  context.DstDatabase.Disconnect();
  context.DstDatabase.SetParamValue("lc_ctype", charset);
  struct TRestore {
    TJobContext& context;
    const std::string& previous;
    ~TRestore() { context.DstDatabase.SetParamValue("lc_ctype", previous); }
  } restore{context, previous};
  // The source is read once: a small page cache (see dest_tuning.h).
  TPageCacheRequest sourceCache(context.SrcDatabase, kSourcePageCache);
  return context.RunPumpFrame([&] { PumpBody(context); });
}

void EmptyTables(TJobContext& context, isc_db_handle dstDatabase, TMetaDatabase& schema) {
  context.DstTransaction.Start();
  isc_tr_handle transaction = context.DstTransaction.Handle;
  TDrelLibrary& library = context.DstDatabase.ClientLibrary();
  const std::vector<TMetaTable*> order = FillOrder(schema);
  for (auto next = order.rbegin(); next != order.rend(); ++next) {
    TMetaTable& table = **next;
    if (!context.TableSelection.Copies(table)) continue;
    try {
      context.LogStep("Emptying Table: %s", table.GetSqlName());
      const std::string sql = "delete from " + table.GetSqlName() + ";";
      TStatementGuard statement(library);
      library.AllocateStatement(dstDatabase, statement.Handle);
      library.PrepareStatement(dstDatabase, transaction, statement.Handle, sql, 3, nullptr);
      library.ExecuteStatement(transaction, statement.Handle, 3, nullptr);
      library.FreeStatement(statement.Handle, DSQL_drop);
    } catch (const Exception& error) {
      context.LogFailure(error.Message());
    }
  }
  context.DstTransaction.Commit();
}
