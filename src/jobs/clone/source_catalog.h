// What a clone reads from the source besides the schema tree: the
// dependencies between its objects (recorded by the server, and those it
// leaves out: column and parameter types), the objects' owners and the
// database's settings.
#pragma once

#include <map>
#include <string>
#include <vector>

class TDrelTransaction;

// Object types as the server numbers them among its dependencies.
enum TObjectType : int {
  otRelation = 0,
  otView = 1,
  otTrigger = 2,
  otComputedField = 3,
  otValidation = 4,
  otProcedure = 5,
  otExpressionIndex = 6,
  otException = 7,
  otUser = 8,
  otField = 9,
  otIndex = 10,
  otGenerator = 14,
  otFunction = 15,
  otCollation = 17,
  otPackageHeader = 18,
  otPackageBody = 19,
  // Not the server's: the declaration of a routine (its parameters), which
  // the empty form of the routine needs.
  otProcedureHeader = 105,
  otFunctionHeader = 115,
};

// One object needing another; names as the server stores them, trimmed.
struct TSourceDependency {
  std::string Dependent;
  int DependentType = 0;
  std::string DependedOn;
  int DependedOnType = 0;
  std::string Package;  // the package of the object depended on, if any
};

struct TDatabaseSettings {
  int Linger = 0;
  int SweepInterval = 20000;
  bool NoReserve = false;
  bool ReadOnly = false;
};

struct TSourceCatalog {
  std::vector<TSourceDependency> Dependencies;
  // The check constraint each of its triggers (CHECK_n) stands for.
  std::map<std::string, std::string> CheckOfTrigger;
  // The table (or view) of each computed column's field (RDB$n).
  std::map<std::string, std::string> TableOfComputedField;
  // Owner of each object, by the clone's key of it ("T:NAME", see
  // ObjectKey).
  std::map<std::string, std::string> Owners;
  // The id of each user collation.
  std::map<std::string, int> CollationIds;
  // The source database's owner, whose objects are the copy's owner's.
  std::string DatabaseOwner;
  // Users to whom the source grants RDB$ADMIN.
  std::vector<std::string> Administrators;
  TDatabaseSettings Settings;
};

// The clone's key of an object: a letter for its kind and its name as the
// server stores it. Kinds: T table or view, D domain, G sequence, E
// exception, R role, C collation, P procedure, F function, K package; B
// before the name of a routine stands for its code ("BP:NAME", "BF:NAME",
// "BK:NAME" a package body).
std::string ObjectKey(char kind, const std::string& name);

// Reads it all through `transaction` (started by its first statement).
TSourceCatalog ReadSourceCatalog(TDrelTransaction& transaction);
