// The rows one object's loader reads from an open query.
#include "drelmetadata_rows.h"

#include "drel_statement.h"
#include "drelmetadata_fields.h"

TMetaRowRun::TMetaRowRun(TDrelStatement& query, int nameColumn)
    : query_(query), nameColumn_(nameColumn), rawName_(ReadName(query.Fields(), nameColumn)) {}

bool TMetaRowRun::Eof() {
  if (query_.Eof()) return true;
  return nameColumn_ >= 0 && ReadName(query_.Fields(), nameColumn_) != rawName_;
}

void TMetaRowRun::Next() { query_.Next(); }

void TMetaRowRun::Skip() {
  while (!Eof()) Next();
}
