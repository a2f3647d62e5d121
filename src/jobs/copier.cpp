#include "copier.h"

#include <cstring>

#include "drellib_result.h"

namespace {

constexpr uint16_t kDialect = 3;
constexpr int32_t kCommitInterval = 500;
constexpr int32_t kReportInterval = 10000;

// New blobs and arrays are created without a blob parameter block.
const std::string kNoBlobParams;

// The prepared INSERT of one table; a table abandoned half way drops it here.
class TInsertStatement {
 public:
  explicit TInsertStatement(TDrelLibrary& library) : library_(library) {}
  ~TInsertStatement() {
    if (Handle == 0) return;
    try {
      library_.FreeStatement(Handle, DSQL_drop);
    } catch (...) {
      // The table's own failure is the one reported.
    }
  }
  TInsertStatement(const TInsertStatement&) = delete;
  TInsertStatement& operator=(const TInsertStatement&) = delete;

  isc_stmt_handle Handle = 0;

 private:
  TDrelLibrary& library_;
};

// A blob being written into the destination; cancelled unless it was closed.
class TNewBlob {
 public:
  explicit TNewBlob(TDrelLibrary& library) : library_(library) {}
  ~TNewBlob() {
    if (Handle == 0) return;
    std::lock_guard lock(library_.CallLock);
    ISC_STATUS status[ISC_STATUS_LENGTH] = {};
    library_.isc_cancel_blob(status, &Handle);
  }
  TNewBlob(const TNewBlob&) = delete;
  TNewBlob& operator=(const TNewBlob&) = delete;

  isc_blob_handle Handle = 0;

 private:
  TDrelLibrary& library_;
};

// Closes the source query when a table step leaves early, so that a failed
// table holds no cursor; the source transaction stays as it is.
class TSourceCloser {
 public:
  explicit TSourceCloser(TDrelQuery& query) : query_(query) {}
  ~TSourceCloser() {
    try {
      query_.Close(etmStayIn);
    } catch (...) {
      // The table's own failure is the one reported.
    }
  }
  TSourceCloser(const TSourceCloser&) = delete;
  TSourceCloser& operator=(const TSourceCloser&) = delete;

 private:
  TDrelQuery& query_;
};

// One run of the copier: the destination side and the per-table steps.
class TTableCopier {
 public:
  TTableCopier(TJobContext& context, isc_db_handle database, bool failsafeDataPump)
      : context_(context),
        library_(context.DstDatabase.ClientLibrary()),
        database_(database),
        failsafe_(failsafeDataPump) {}

  void Run(TMetaDatabase& schema, bool pumpMode) {
    context_.DstTransaction.Start();
    transaction_ = context_.DstTransaction.Handle;
    // In pump mode the order is computed before the first table, so a
    // foreign-key cycle leaves the copier before anything is copied.
    const int count = pumpMode ? schema.SortedTableCount() : schema.TableCount();
    for (int i = 0; i < count; ++i) {
      TMetaTable& table = pumpMode ? *schema.SortedTables(i) : *schema.Tables(i);
      // A global temporary table has no rows outside the connection that
      // writes them.
      if (table.IsTemporary()) continue;
      try {
        CopyTable(table);
      } catch (const Exception& error) {
        context_.LogLine("--- failed ---");
        context_.LogLine(error.Message());
        context_.LogLine("--------------");
        ++context_.ErrorCount;
      }
    }
  }

 private:
  void CopyTable(TMetaTable& table) {
    context_.LogFmt("Filling Table: %s", table.GetSqlName());
    TDrelQuery& source = context_.SrcQuery;
    TSourceCloser closer(source);
    source.SetSQLText(CopySelectText(table));
    source.Open(true);
    if (!source.Eof()) {
      TSQLResult& row = source.Fields();
      TInsertStatement insert(library_);
      library_.AllocateStatement(database_, insert.Handle);
      library_.PrepareStatement(database_, transaction_, insert.Handle, CopyInsertText(table, row),
                                kDialect, nullptr);
      int32_t inserted = 0;
      while (!source.Eof()) {
        context_.ThrowIfCancelled();
        CopyRow(row, insert.Handle, inserted);
        source.Next();
      }
      library_.FreeStatement(insert.Handle, DSQL_drop);
    }
    source.Close(etmStayIn);
  }

  // Inserts the current row. The result area goes unchanged to the insert
  // as its input; only blob and array identifiers are replaced by those of
  // copies made in the destination.
  void CopyRow(TSQLResult& row, isc_stmt_handle& insert, int32_t& inserted) {
    for (const int16_t column : row.BlobColumns()) {
      if (row.IsNull(column)) continue;
      // The record sits unaligned in the row image.
      TBlobData contents;
      std::memcpy(&contents, row.BlobData(column), sizeof contents);
      TNewBlob blob(library_);
      TQuad id{};
      library_.CreateBlob(database_, transaction_, blob.Handle, kNoBlobParams, id);
      row.WriteQuad(column, id);
      library_.WriteBlobData(blob.Handle, static_cast<uint32_t>(contents.BlobSize),
                             contents.BlobBuffer);
      library_.CloseBlob(blob.Handle);
    }
    for (const TArrayInfo& array : row.ArrayInfos) {
      const int column = array.ColumnIndex;
      if (row.IsNull(column)) continue;
      TQuad id{};
      int32_t length = array.SliceSize;
      library_.WriteArraySlice(database_, transaction_, id, array.Desc, row.ArrayData(column),
                               length);
      row.WriteQuad(column, id);
    }

    try {
      library_.ExecuteStatement(transaction_, insert, kDialect, &row);
    } catch (const EDrelError& error) {
      // The server has undone the failed statement and the transaction goes
      // on: rolling back here would also throw away every row inserted since
      // the last commit, which were counted as copied.
      LogFailedRow(row, error);
      ++context_.ErrorCount;
      return;
    }
    ++inserted;
    // A failed commit is no failure of this row: it goes to the table's guard.
    if (failsafe_ || inserted % kCommitInterval == 0) context_.DstTransaction.CommitRetaining();
    if (inserted % kReportInterval == 0) context_.LogFmt("Pumped %d records", inserted);
  }

  void LogFailedRow(TSQLResult& row, const EDrelError& error) {
    context_.LogLine("--- failed ---");
    context_.LogFmt("ErrorCode = %d\r\nSQLCode = %d", static_cast<int>(error.ErrorCode),
                    static_cast<int>(error.SQLCode));
    context_.LogLine(error.Message());
    context_.LogLine("--- source fields values ---");
    for (int i = 0; i < row.ColumnCount(); ++i) {
      switch (row.FieldKind(i)) {
        case fkBlob:
          context_.LogFmt("%s = [BLOB]", row.AliasNameOf(i));
          break;
        case fkArray:
          context_.LogFmt("%s = [ARRAY]", row.AliasNameOf(i));
          break;
        default:
          context_.LogFmt("%s = %s", row.AliasNameOf(i), row.ReadString(i));
      }
    }
    context_.LogLine("--- rolling back record and continue ---");
  }

  TJobContext& context_;
  TDrelLibrary& library_;
  isc_db_handle database_;
  isc_tr_handle transaction_ = 0;
  bool failsafe_;
};

}  // namespace

std::string CopySelectText(const TMetaTable& table) {
  std::string text = "select ";
  bool first = true;
  for (int i = 0; i < table.FieldCount(); ++i) {
    const TMetaTableField& field = *table.Fields(i);
    if (!field.ComputedText.empty()) continue;
    if (!first) text += ", ";
    text += field.GetSqlName();
    first = false;
  }
  text += " from ";
  text += table.GetSqlName();
  if (table.PrimaryCount() >= 1) {
    const TMetaPrimary& key = *table.Primary(0);
    text += " order by ";
    for (int i = 0; i < key.KeyFieldCount(); ++i) {
      if (i > 0) text += ", ";
      text += key.KeyFields(i)->GetSqlName();
    }
  }
  return text;
}

std::string CopyInsertText(const TMetaTable& table, TSQLDA& columns) {
  const int count = columns.ColumnCount();
  std::string text = "INSERT INTO " + table.GetSqlName() + " (";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ", ";
    text += table.QuoteName(columns.SqlNameOf(i));
  }
  text += ") VALUES (?";
  for (int i = 1; i < count; ++i) text += ",?";
  text += ");";
  return text;
}

void CopyTables(TJobContext& context, isc_db_handle dstDatabase, TMetaDatabase& schema,
                bool pumpMode, bool failsafeDataPump) {
  TTableCopier(context, dstDatabase, failsafeDataPump).Run(schema, pumpMode);
}
