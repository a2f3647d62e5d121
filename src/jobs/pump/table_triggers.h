// The destination's table triggers during a pump. Every trigger of a table
// the pump fills is switched off for the load, those the source has and
// those only the destination has: a trigger left on would fire on every
// copied row and change it. Afterwards the triggers the source has are on
// as the source has them; those only the destination has are as they were.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "drelmetadata.h"
#include "job_context.h"
#include "put_back.h"

// One trigger of a table (not a view), as the destination's system tables
// hold it. Names are raw.
struct TTableTrigger {
  std::string Name;
  std::string Table;
  bool Active = false;

  bool operator==(const TTableTrigger&) const = default;
};

// The user triggers of the tables of the database behind `transaction`
// (no check's, no view's, no database's), by raw name, read in that
// transaction (started when needed, left as it is).
std::map<std::string, TTableTrigger> LoadTableTriggers(TDrelTransaction& transaction);

// ALTER TRIGGER x INACTIVE / ACTIVE.
std::string DeactivateTriggerText(const std::string& trigger, const TMetaNode& names);
// "Activating Trigger: T.X" (or `step` instead of "Activating Trigger")
// and ALTER TRIGGER X ACTIVE.
TPutBack TriggerPutBack(const std::string& table, const std::string& trigger,
                        const TMetaNode& names, const std::string& step = "Activating Trigger");

// Switches off the active triggers of `triggers` (the destination's) on
// the tables the pump fills that `schema` (the source's) has no trigger of
// that name for, one statement each, logging "Inactivating Trigger: T.X
// (only DEST has it)". Each one is appended to `switched` as soon as it is
// off. One that can't be switched off is logged and counted, and stays on.
void DeactivateDestinationTriggers(TJobContext& context, const TMetaDatabase& schema,
                                   const std::map<std::string, TTableTrigger>& triggers,
                                   std::vector<TTableTrigger>& switched);

// With triggers in `switched`: switches each on again, logging "Activating
// Trigger: T.X", and empties the list; as the other put-backs (put_back.h).
void ReactivateDestinationTriggers(TJobContext& context, const TMetaNode& names,
                                   std::vector<TTableTrigger>& switched);
