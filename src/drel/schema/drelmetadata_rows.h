// The rows one object's loader reads from an open query.
#pragma once

#include <string>

class TDrelStatement;

// The rows of one object in an open query: every row of a query for that
// object alone, or, in a query over many objects ordered by the object's
// name first, the run of rows that carry the current row's object name in
// column NameColumn. The position is the query's own, so copies of a run
// walk the same rows, and a run read to its end leaves the query on the
// next object's first row.
class TMetaRowRun {
 public:
  // Every row of `query`; implicit, so that a loader taking a run also
  // takes a query for one object.
  TMetaRowRun(TDrelStatement& query) : query_(query) {}  // NOLINT(google-explicit-constructor)
  // The run of the current row's object. REQUIRES: the query is not at its end.
  TMetaRowRun(TDrelStatement& query, int nameColumn);

  // True at the end of the query or on a row of another object.
  bool Eof();
  void Next();
  // Steps over what is left of the run.
  void Skip();

  TDrelStatement& Query() const { return query_; }
  // The object's name as the query holds it, without the CHAR padding;
  // empty for a run over every row.
  const std::string& RawName() const { return rawName_; }

 private:
  TDrelStatement& query_;
  int nameColumn_ = -1;
  std::string rawName_;
};
