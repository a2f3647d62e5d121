// The steps of a clone and their order: every statement it runs (and the
// copy of the rows), what each makes and needs, from the source's
// dependencies and from what the server doesn't record.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "creation_order.h"
#include "drelmetadata.h"
#include "job_progress.h"
#include "source_catalog.h"

// Where a step falls among those free to run: the order of the kinds a
// clone has always made them in, which decides only between steps that
// don't need each other.
enum TRank : int {
  rkCollations,
  rkRoles,
  rkUDFs,
  rkDomains,
  rkGenerators,
  rkExceptions,
  rkTables,
  rkEmptyProcedures,
  rkAfterTables,
  rkComputedColumns,
  rkViews,
  rkData,
  rkIdentities,
  rkUniques,
  rkPrimaries,
  rkForeigns,
  rkIndices,
  rkPlanViews,
  rkChecks,
  rkAfterData,
  rkTriggers,
  rkProcedureBodies,
  rkBodies,
  rkGrants,
  rkFurtherGrants,
  rkComments,
};

// One statement of the clone (or the copy of the rows, for Run).
struct TCloneStep {
  TCloneStep() = default;
  TCloneStep(std::string format, std::string name, std::string text = {}, std::string failure = {})
      : Format(std::move(format)),
        Name(std::move(name)),
        Text(std::move(text)),
        Failure(std::move(failure)) {}

  std::string Format;   // the log line, "Create Table: %s"
  std::string Name;     // the object's SQL name
  std::string Text;     // the statement
  std::string Failure;  // why there is none, when Text and Run are empty
  std::function<void()> Run;
  TJobPhase Phase = TJobPhase::Schema;
  std::string Owner;           // the user who creates it; empty for the clone's
  std::string Object;          // "Table T", naming it to a failure about its owner
  bool AltersRoutine = false;  // gives a procedure, function or package its code
  std::string Table;           // the table a key or index is built on
};

// Every step of a clone, and the order in which they run: each once what it
// needs exists (as the source's dependencies tell), rank breaking the ties.
class TClonePlan {
 public:
  TClonePlan(const TMetaDatabase& schema, const TSourceCatalog& catalog)
      : schema_(schema), catalog_(catalog) {
    for (const auto& [key, owner] : catalog.Owners)
      owners_[ObjectKey(key[0], schema.QuoteName(key.substr(2)))] = owner;
  }

  int Add(int rank, TCloneStep step) {
    steps_.push_back(std::move(step));
    return order_.Add(rank);
  }
  // A step creating the object of `kind` (see ObjectKey) called `name`,
  // logged as `format`, as its owner.
  int AddObject(int rank, const char* format, char kind, const char* what, const std::string& name,
                std::string text) {
    TCloneStep step{format, name, std::move(text)};
    step.Owner = OwnerOf(kind, name);
    step.Object = std::string(what) + " " + name;
    const int added = Add(rank, std::move(step));
    Makes(added, kind, name);
    return added;
  }
  void Makes(int step, char kind, const std::string& name) {
    order_.Makes(step, ObjectKey(kind, name));
  }
  void Makes(int step, const std::string& kinds, const std::string& name) {
    order_.Makes(step, kinds + ":" + name);
  }
  void Needs(int step, const std::string& kinds, const std::string& name) {
    order_.Needs(step, kinds + ":" + name);
  }
  void After(int step, int before) { order_.After(step, before); }
  // The step stands for the source's object of `type` called `name` among
  // its dependencies. A code (a routine's body or declaration, a trigger)
  // only needs the routines it calls declared; anything else, which may
  // evaluate them, needs their code.
  void Depends(int step, int type, const std::string& name, bool code) {
    dependents_[std::to_string(type) + ":" + name].push_back({step, code});
  }

  // The needs of every step from the source's dependencies.
  void AddDependencies();

  std::string OwnerOf(char kind, const std::string& name) const {
    const auto owner = owners_.find(ObjectKey(kind, name));
    return owner == owners_.end() ? std::string() : owner->second;
  }
  TCloneStep& Step(int i) { return steps_[i]; }
  std::vector<int> Order() const { return order_.Order(); }
  std::vector<std::set<int>> Predecessors() const { return order_.Predecessors(); }

  static constexpr int kCheckType = 1000;

 private:
  // What a step standing for the dependent of `dependency` waits for.
  std::string NeededKey(const TSourceDependency& dependency, bool code) const;

  const TMetaDatabase& schema_;
  const TSourceCatalog& catalog_;
  std::map<std::string, std::string> owners_;
  std::vector<TCloneStep> steps_;
  TCreationOrder order_;
  std::map<std::string, std::vector<std::pair<int, bool>>> dependents_;
};
