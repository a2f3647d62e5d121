// Plain indices of the destination during a pump: those that no key owns.
// Kept active, each row the pump inserts updates every one of them, page by
// page in key order; made inactive for the load and active again afterwards,
// each is built once from a sort of the rows. Unique indices stay active, so
// that a row that breaks one still fails on its own, as it would otherwise.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "drelmetadata.h"
#include "job_context.h"
#include "put_back.h"

// One index as the destination's system tables hold it. Names are raw
// (trailing blanks removed, not quoted).
struct TPlainIndex {
  std::string Name;
  std::string Table;

  bool operator==(const TPlainIndex&) const = default;
};

// The raw names of the tables of `schema` that a pump fills: those
// context.TableSelection copies, temporary ones left out.
std::set<std::string> FilledTables(const TJobContext& context, const TMetaDatabase& schema);

// The active, non-unique user indices of the database behind `transaction`
// that no primary, unique or foreign key uses, ordered by table and name,
// read in that transaction (started when needed, left as it is).
std::vector<TPlainIndex> LoadPlainIndices(TDrelTransaction& transaction);

// ALTER INDEX i INACTIVE / ACTIVE, the name written through `names`.
std::string DeactivateIndexText(const TPlainIndex& index, const TMetaNode& names);
std::string ActivateIndexText(const TPlainIndex& index, const TMetaNode& names);

// What makes the index active again: "Activating Index: T.I".
TPutBack IndexPutBack(const TPlainIndex& index, const TMetaNode& names);

// Makes inactive the plain indices of the destination's tables that the pump
// fills (the tables of `schema` that context.TableSelection copies), one
// statement each, logging "Inactivating Index: T.I" for each. Each index is
// appended to `switched` as soon as it is inactive, so a failure or a stop
// half-way leaves there exactly what must be made active again. An index
// the server won't switch off is noted in the log and stays active: the
// load is only slower.
void DeactivatePlainIndices(TJobContext& context, const TMetaDatabase& schema,
                            std::vector<TPlainIndex>& switched);

// With indices in `switched`: commits what the destination transaction
// holds, then makes each active again (the server builds it from the rows),
// logging "Activating Index: T.I", and empties the list. An index that can't
// be built is a failure naming it, logged and counted; the others are built
// all the same. A stop asked meanwhile waits until every index was tried.
// Raises only for a failure of the destination itself (or of the log), with
// the indices not yet tried left in `switched`.
void ReactivatePlainIndices(TJobContext& context, const TMetaNode& names,
                            std::vector<TPlainIndex>& switched);
