// Schema statements: the objects that the node tree does not model one by
// one (collations, PSQL functions, packages, database and DDL triggers,
// descriptions, the grants the tree has no place for) and the steps that
// put tree objects in their final form once what they need exists (computed
// columns, domain checks that read tables). Each is one DDL statement,
// written when the schema is loaded and run in its phase.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// When a statement runs, in the order a clone goes through the phases.
enum TSchemaPhase : uint8_t {
  spCollations,        // first: collations, then the character sets' default collations
  spAfterTables,       // once tables and empty procedures exist: empty functions, package
                       // headers
  spAfterData,         // with the checks, once the rows are in: domain checks that read tables
  spBodies,            // with the procedures' code: function and package bodies
  spGrants,            // with the grants
  spComments,          // once every object exists: descriptions
  spDatabaseTriggers,  // last of all: database and DDL triggers
};
inline constexpr int kSchemaPhaseCount = 7;

struct TSchemaStatement {
  TSchemaPhase Phase = spCollations;
  std::string Caption;  // what the log calls the step, "Create Collation"
  std::string Name;     // the object's SQL name
  std::string Text;     // the statement; empty for an object DDL can't recreate
  std::string Failure;  // why it can't, when Text is empty
  bool Psql = false;    // holds a PSQL body, ended by "^" in an isql script

  bool operator==(const TSchemaStatement&) const = default;
};

// The description of an object as a COMMENT ON statement: `target` is what
// follows COMMENT ON ("TABLE T", "COLUMN T.C", "DATABASE"); the quotes of
// the text are doubled.
std::string CommentText(const std::string& target, const std::string& description);

// True when a string literal of `source` holds a '?' and its text is nowhere
// in `compiled` (the object's BLR, which holds every literal as its bytes):
// the server wrote '?' for a character the stored source could not hold.
bool SourceLostCharacters(std::string_view source, std::string_view compiled);
