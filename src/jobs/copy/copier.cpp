#include "copier.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "copier_rows.h"
#include "drellib_guards.h"
#include "drellib_result.h"
#include "fill_order.h"
#include "row_literals.h"

namespace {

constexpr uint16_t kDialect = 3;
constexpr int32_t kCommitInterval = 500;
constexpr int32_t kReportInterval = 10000;
// Rows per EXECUTE BLOCK, largest first; each divides both intervals above.
constexpr int kBatchSizes[] = {25, 20, 10, 5, 4, 2};
// Statement texts must stay under 64 KB, and so should a block's input
// message: the server takes a larger one several times more slowly than the
// same rows one by one.
constexpr size_t kMaxBatchText = 60000;
constexpr uint64_t kMaxBlockMessage = 60000;
// Blobs up to this size travel inside a block's message as text, which
// saves creating each one through the client (three calls and a handle).
constexpr uint16_t kInlineBlobBytes = 1024;
// The reader hands rows over in batches of up to kReadRows rows and
// kReadBytes bytes of row images (but at least one block), or earlier once
// their blob contents reach kReadBlobBytes. Few handovers keep the two
// threads from waking each other all the time.
constexpr int kReadRows = 250;
constexpr uint32_t kReadBytes = 256 << 10;
constexpr uint64_t kReadBlobBytes = 1 << 20;
// A blob taking more memory than this is not read ahead with its row: the
// job's thread copies it from the source blob into the destination blob
// piece by piece when it writes the row, so memory does not grow with the
// largest blob.
constexpr uint64_t kHoldBlobBytes = 1 << 20;

// The bytes one row takes in a block's message: its image, room for the
// alignment of each column, and the room of its blobs' text when they go
// inline (`inlineBytes` each, length word included, in place of the
// identifier).
uint64_t MessageBytes(const TRowLayout& layout, uint32_t inlineBytes) {
  uint64_t bytes = layout.RowSize + 8 * layout.Columns.size();
  if (inlineBytes > 0) bytes += layout.BlobColumns.size() * (inlineBytes - sizeof(ISC_QUAD));
  return bytes;
}

// Only binary and text blobs can be made from text without a filter.
bool BlobsCanGoInline(const TRowLayout& layout) {
  if (layout.BlobColumns.empty()) return false;
  for (const int16_t column : layout.BlobColumns) {
    const ISC_SHORT subtype = layout.Descriptors[column].sqlsubtype;
    if (subtype != isc_blob_untyped && subtype != isc_blob_text) return false;
  }
  return true;
}

// Rows per reader batch: a multiple of the block size.
int ReadBatchRows(uint32_t rowSize, int blockRows) {
  const int fit =
      static_cast<int>(std::min<uint32_t>(kReadRows, kReadBytes / std::max(rowSize, 1u)));
  return std::max(blockRows, fit / blockRows * blockRows);
}

// New blobs are created as the source's were: segmented by default, or as
// stream blobs.
const std::string kSegmentedBlob;
const std::string kStreamBlob = "type=1";

// The source's own reading of blobs with each fetch goes off while the
// copier reads them itself, and comes back afterwards.
class TFetchBlobsOff {
 public:
  explicit TFetchBlobsOff(TDrelQuery& query) : query_(query), was_(query.FetchBlobs) {
    query_.FetchBlobs = false;
  }
  ~TFetchBlobsOff() { query_.FetchBlobs = was_; }
  TFetchBlobsOff(const TFetchBlobsOff&) = delete;
  TFetchBlobsOff& operator=(const TFetchBlobsOff&) = delete;

 private:
  TDrelQuery& query_;
  bool was_;
};

// The "<null>" of a failed row's value lines, which tells NULL from an
// empty text.
constexpr const char* kNullValue = "<null>";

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

// The statements that insert the rows of one table: the INSERT of one row,
// and an EXECUTE BLOCK holding BatchRows of them when the table allows it.
struct TTableInserts {
  explicit TTableInserts(TDrelLibrary& library) : Row(library), Batch(library) {}
  TStatementGuard Row;
  TStatementGuard Batch;
  int BatchRows = 1;
  // Room of one inline blob (length word and text) in a block; 0 when the
  // table's blobs always go through the client.
  uint32_t InlineBytes = 0;
  // The block's statement, prepared when the first block of rows is there:
  // a table of fewer rows than a block (most of a schema-heavy database's)
  // never pays for compiling it.
  std::string BatchText;
  bool BatchPrepared = false;
};

// What writing the rows of one table works with: their layout, the
// statements, the input areas of one row and of one block, and the text of
// a block's inline blobs.
struct TTableWrite {
  TTableWrite(const TRowLayout& layout, TTableInserts& inserts)
      : Layout(layout),
        Inserts(inserts),
        One(layout, 1),
        Many(layout, inserts.BatchRows),
        InlineText(static_cast<size_t>(inserts.BatchRows) * layout.BlobColumns.size() *
                   inserts.InlineBytes) {}
  const TRowLayout& Layout;
  TTableInserts& Inserts;
  TRowArea One;
  TRowArea Many;
  std::vector<uint8_t> InlineText;
};

// One run of the copier: the destination side and the per-table steps.
class TTableCopier {
 public:
  TTableCopier(TJobContext& context, isc_db_handle database, bool failsafeDataPump)
      : context_(context),
        library_(context.DstDatabase.ClientLibrary()),
        sourceLibrary_(context.SrcDatabase.ClientLibrary()),
        database_(database),
        failsafe_(failsafeDataPump) {}

  void Run(TMetaDatabase& schema, bool pumpMode, const TBeforeTable& beforeTable) {
    context_.DstTransaction.Start();
    transaction_ = context_.DstTransaction.Handle;
    std::vector<TMetaTable*> order;
    if (pumpMode) {
      order = FillOrder(schema);
    } else {
      for (int i = 0; i < schema.TableCount(); ++i) order.push_back(schema.Tables(i));
    }
    // A global temporary table has no rows outside the connection that
    // writes them.
    std::erase_if(order, [](const TMetaTable* table) { return table->IsTemporary(); });
    std::erase_if(order, [this](const TMetaTable* table) {
      if (context_.TableSelection.Copies(*table)) return false;
      context_.LogFmt("Skipping Table: %s (not selected)", table->GetSqlName());
      return true;
    });
    std::vector<std::string> names;
    for (const TMetaTable* table : order) names.push_back(table->GetSqlName());
    context_.Progress.BeginTables(names);
    const TRecordTotals totals{context_, context_.Record.Tables.size()};
    for (size_t i = 0; i < order.size(); ++i) {
      TMetaTable& table = *order[i];
      context_.Progress.BeginTable(static_cast<int>(i), table.GetSqlName());
      if (beforeTable) {
        // It may have ended the destination transaction.
        beforeTable(table);
        context_.DstTransaction.Start();
        transaction_ = context_.DstTransaction.Handle;
      }
      try {
        CopyTable(table);
      } catch (const Exception& error) {
        if (IsDatabaseFailure(error)) {
          context_.LogFailure(error.Message());
          throw;
        }
        // A read that broke off names the rows it left behind.
        context_.LogFailure(readFailed_ ? error.Message() + "\r\n" + UnreadRows(table)
                                        : error.Message());
      } catch (const std::bad_alloc&) {
        context_.LogFailure("not enough memory to copy the rows of table " + table.GetSqlName());
      }
    }
  }

 private:
  // Once the tables are through (or the copy stopped), the source's counts
  // known by then go to the record of each table copied.
  struct TRecordTotals {
    TJobContext& context;
    size_t first;
    ~TRecordTotals() {
      std::vector<TTableRecord>& tables = context.Record.Tables;
      for (size_t i = first; i < tables.size(); ++i)
        tables[i].RowsInSource = context.Progress.Total(tables[i].Name);
    }
  };

  // Sets the seconds of the table's record whichever way its copy ends.
  struct TTableTimer {
    TJobContext& context;
    size_t index;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    ~TTableTimer() {
      context.Record.Tables[index].Seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      // Its line in the log comes now, right after its rows.
      context.Progress.EndTable();
    }
  };

  // The rows are fetched on a thread of their own, a few batches ahead,
  // while this one writes them; until the table's rows are through, this
  // thread uses the source connection only to read the blobs too large to
  // be read ahead (the client library's lock keeps the two apart).
  void CopyTable(TMetaTable& table) {
    const std::string condition = context_.TableSelection.ConditionOf(table);
    if (!condition.empty())
      context_.LogFmt("Selecting Rows: %s where %s", table.GetSqlName(), condition);
    context_.LogStep("Filling Table: %s", table.GetSqlName());
    context_.Record.Tables.push_back({.Name = table.GetSqlName()});
    const TTableTimer timer{context_, context_.Record.Tables.size() - 1};
    record_ = &context_.Record.Tables.back();
    table_ = &table;
    readFailed_ = false;
    keyColumns_.reset();
    TDrelQuery& source = context_.SrcQuery;
    const TFetchBlobsOff blobsOff(source);
    TSourceCloser closer(source);
    source.SetSQLText(CopySelectText(table, condition));
    try {
      source.Open(true);
    } catch (const Exception& error) {
      // The user's condition failed: the log shows the statement it is in.
      if (condition.empty() || IsDatabaseFailure(error)) throw;
      context_.LogFailure(error.Message(), source.SQLText());
      return;
    }
    if (!source.Eof()) {
      TSQLResult& row = source.Fields();
      const TRowLayout layout(row);
      TTableInserts inserts(library_);
      library_.AllocateStatement(database_, inserts.Row.Handle);
      library_.PrepareStatement(database_, transaction_, inserts.Row.Handle,
                                CopyInsertText(table, row), kDialect, nullptr);
      ChooseBatch(table, row, layout, inserts);
      TTableWrite write(layout, inserts);
      inserted_ = 0;
      const std::vector<int> keyColumns = KeyColumns(row);
      const TBlobSource blobs{sourceLibrary_, context_.SrcDatabase.Handle,
                              context_.SrcTransaction.Handle, kHoldBlobBytes,
                              [this, keyColumns, &layout](const uint8_t* image) {
                                return RowName(layout, image, keyColumns);
                              }};
      {
        TBatchPipe pipe(
            row, layout, ReadBatchRows(layout.RowSize, inserts.BatchRows), kReadBlobBytes,
            [&source] {
              source.Next();
              return !source.Eof();
            },
            &blobs);
        const auto next = [this, &pipe] {
          try {
            return pipe.Next();
          } catch (...) {
            readFailed_ = true;
            throw;
          }
        };
        while (TRowBatch* rows = next()) {
          record_->RowsRead += rows->Count();
          WriteRows(*rows, write);
          pipe.GiveBack(rows);
        }
      }
      library_.FreeStatement(inserts.Row.Handle, DSQL_drop);
    }
    source.Close(etmStayIn);
    CheckAllRead(table);
  }

  // The rows the copy's SELECT of the table finds in the source, counted in
  // the copy's own snapshot; -1 when that count fails too.
  int64_t SourceRows(const TMetaTable& table) {
    try {
      TDrelQuery count(&context_.SrcTransaction);
      count.SetSQLText(CopyCountText(table, context_.TableSelection.ConditionOf(table)));
      count.Open(true);
      const int64_t rows = std::stoll(count.Fields().ReadString(0));
      count.Close(etmStayIn);
      return rows;
    } catch (const Exception& error) {
      if (IsDatabaseFailure(error)) throw;
      return -1;
    }
  }

  // A read that ends early without an error (a damaged source can do so)
  // must not pass for a complete copy: when the rows read fall short of the
  // table's count, the missing rows are a failure of the table, counted as
  // failed rows. The count of the progress comes from another snapshot and
  // without the condition, so a difference is checked again in the copy's
  // own snapshot before it is reported.
  void CheckAllRead(const TMetaTable& table) {
    const int64_t read = record_->RowsRead;
    if (context_.TableSelection.ConditionOf(table).empty() &&
        context_.Progress.Total(table.GetSqlName()) == read)
      return;
    const int64_t stored = SourceRows(table);
    if (stored <= read) return;
    record_->RowsFailed += stored - read;
    context_.LogFailure(
        fmt::format("SOURCE: the read of table {} ended without an error after {} of its {} "
                    "rows; {} rows were not copied",
                    table.GetSqlName(), read, stored, stored - read));
  }

  // After a read of the table that failed: how many of its rows it left
  // behind, counted as failed rows, as a line for the failure's message.
  std::string UnreadRows(const TMetaTable& table) {
    const int64_t read = record_->RowsRead;
    int64_t stored = SourceRows(table);
    if (stored < 0 && context_.TableSelection.ConditionOf(table).empty())
      stored = context_.Progress.Total(table.GetSqlName());
    if (stored < 0)
      return fmt::format(
          "SOURCE: {} rows of table {} were read before the failure; the rows after them were "
          "not copied (the source could not count them)",
          read, table.GetSqlName());
    const int64_t unread = std::max<int64_t>(stored - read, 0);
    record_->RowsFailed += unread;
    return fmt::format(
        "SOURCE: {} of the {} rows of table {} were read before the failure; {} rows were not "
        "copied",
        read, stored, table.GetSqlName(), unread);
  }

  // "row ID = 5 of table T", or "a row of table T" without a primary key.
  std::string RowName(const TRowLayout& layout, const uint8_t* image,
                      const std::vector<int>& keyColumns) const {
    std::string key;
    for (const int column : keyColumns) {
      if (!key.empty()) key += ", ";
      key += std::string(layout.Descriptors[column].sqlname,
                         static_cast<size_t>(layout.Descriptors[column].sqlname_length)) +
             " = " + RowValueText(layout, image, column);
    }
    const std::string table = "table " + table_->GetSqlName();
    return key.empty() ? "a row of " + table : "row " + key + " of " + table;
  }

  // Chooses the EXECUTE BLOCK of the largest batch size whose text and
  // message fit, with room for inline blobs when the table has blobs that
  // can go so and there is room. Leaves BatchRows at 1 when rows must go one
  // by one: with a commit after every row, with array columns (which have
  // no place in a block), or when even two rows don't fit.
  void ChooseBatch(const TMetaTable& table, TSQLResult& row, const TRowLayout& layout,
                   TTableInserts& inserts) {
    if (failsafe_ || !layout.Arrays.empty()) return;
    std::vector<uint32_t> inlineChoices{0};
    if (BlobsCanGoInline(layout)) inlineChoices.insert(inlineChoices.begin(), kInlineBlobBytes + 2);
    for (const uint32_t inlineBytes : inlineChoices) {
      for (const int rows : kBatchSizes) {
        if (rows * MessageBytes(layout, inlineBytes) > kMaxBlockMessage) continue;
        std::string text = CopyBatchText(table, row, rows);
        if (text.size() > kMaxBatchText) continue;
        inserts.BatchRows = rows;
        inserts.InlineBytes = inlineBytes;
        inserts.BatchText = std::move(text);
        return;
      }
    }
  }

  // Prepares the chosen block once; when the server refuses it, the rows go
  // one by one from here on (not worth a failure).
  bool BatchReady(TTableInserts& inserts) {
    if (inserts.BatchPrepared) return true;
    try {
      library_.AllocateStatement(database_, inserts.Batch.Handle);
      library_.PrepareStatement(database_, transaction_, inserts.Batch.Handle, inserts.BatchText,
                                kDialect, nullptr);
      inserts.BatchPrepared = true;
    } catch (const EDrelError&) {
      inserts.BatchRows = 1;
      inserts.InlineBytes = 0;
    }
    return inserts.BatchPrepared;
  }

  // Batches start at multiples of the batch size, which divides the commit
  // and report intervals, so both fall on the same rows as one by one.
  void WriteRows(TRowBatch& rows, TTableWrite& write) {
    int i = 0;
    while (i < rows.Count()) {
      context_.ThrowIfCancelled();
      const int size = write.Inserts.BatchRows;
      if (size > 1 && inserted_ % size == 0 && rows.Count() - i >= size &&
          !rows.AnyReadFailure(i, size) && BatchReady(write.Inserts)) {
        InsertBatch(rows, i, write);
        i += size;
      } else {
        InsertRow(rows, i, write);
        ++i;
      }
    }
  }

  void InsertBatch(TRowBatch& rows, int first, TTableWrite& write) {
    const int size = write.Inserts.BatchRows;
    const bool inlineBlobs = BlobsFitInline(rows, first, write);
    try {
      for (int k = 0; k < size; ++k) {
        uint8_t* image = rows.Image(first + k);
        write.Many.Point(k, image);
        if (inlineBlobs) {
          PutBlobsInline(image, k, write);
        } else {
          WriteBlobs(rows, first + k, write.Layout);
        }
      }
      library_.ExecuteStatement(transaction_, write.Inserts.Batch.Handle, kDialect, &write.Many);
    } catch (const EDrelError& error) {
      if (IsDatabaseFailure(error)) throw;
      // The server undid the whole block. Each row goes again on its own
      // (with new blobs: the block's went with it), so a bad row is reported
      // as itself and costs only itself.
      for (int k = 0; k < size; ++k) InsertRow(rows, first + k, write);
      return;
    } catch (const std::bad_alloc&) {
      for (int k = 0; k < size; ++k) InsertRow(rows, first + k, write);
      return;
    }
    inserted_ += size;
    Inserted(size);
  }

  // A text parameter makes a segmented blob of one segment: only such
  // blobs keep their structure when they go inline.
  bool BlobsFitInline(TRowBatch& rows, int first, const TTableWrite& write) const {
    const uint32_t room = write.Inserts.InlineBytes;
    if (room == 0) return false;
    const TRowLayout& layout = write.Layout;
    for (int k = 0; k < write.Inserts.BatchRows; ++k) {
      const uint8_t* image = rows.Image(first + k);
      for (size_t b = 0; b < layout.BlobColumns.size(); ++b) {
        if (layout.IsNull(image, layout.BlobColumns[b])) continue;
        const TCopiedBlob& blob = rows.Blob(first + k, b);
        if (!blob.Held || blob.Stream || blob.Segments.size() != 1) return false;
        if (blob.Size + 2 > room) return false;
      }
    }
    return true;
  }

  // Group k of the block carries the row's blobs as text.
  void PutBlobsInline(const uint8_t* image, int k, TTableWrite& write) {
    const TRowLayout& layout = write.Layout;
    const uint32_t room = write.Inserts.InlineBytes;
    const size_t blobs = layout.BlobColumns.size();
    for (size_t b = 0; b < blobs; ++b) {
      const int16_t column = layout.BlobColumns[b];
      uint8_t* text = write.InlineText.data() + (static_cast<size_t>(k) * blobs + b) * room;
      const TBlobData contents =
          layout.IsNull(image, column) ? TBlobData{0, nullptr} : layout.BlobData(image, column);
      const auto length = static_cast<uint16_t>(contents.BlobSize);
      std::memcpy(text, &length, sizeof length);
      if (length > 0) std::memcpy(text + sizeof length, contents.BlobBuffer, length);
      write.Many.PointText(k, column, text, static_cast<uint16_t>(room - sizeof length));
    }
  }

  // Inserts one row image. Its blob and array identifiers are replaced by
  // those of copies made in the destination; everything else goes to the
  // insert as it was fetched.
  void InsertRow(TRowBatch& rows, int index, TTableWrite& write) {
    const TRowLayout& layout = write.Layout;
    uint8_t* image = rows.Image(index);
    if (!rows.ReadFailure(index).empty()) {
      write.One.Point(0, image);
      LogFailedRow(write, image, EDrelError(rows.ReadFailure(index)));
      return;
    }
    try {
      WriteBlobs(rows, index, layout);
      for (const TArrayInfo& array : layout.Arrays) {
        const int column = array.ColumnIndex;
        if (layout.IsNull(image, column)) continue;
        TQuad id{};
        int32_t length = array.SliceSize;
        library_.WriteArraySlice(database_, transaction_, id, array.Desc,
                                 image + layout.Columns[column].Contents, length);
        std::memcpy(image + layout.Columns[column].Data, id.data(), id.size());
      }
      write.One.Point(0, image);
    } catch (const std::bad_alloc&) {
      EDrelError error("DEST: not enough memory to write " +
                       RowName(layout, image, KeyColumns(write.One)));
      write.One.Point(0, image);
      LogFailedRow(write, image, error);
      return;
    }
    try {
      library_.ExecuteStatement(transaction_, write.Inserts.Row.Handle, kDialect, &write.One);
    } catch (const EDrelError& error) {
      // A dead destination is no failure of this row: the table's guard
      // reports it once and the job stops.
      if (IsDatabaseFailure(error)) throw;
      // The server has undone the failed statement and the transaction goes
      // on: rolling back here would also throw away every row inserted since
      // the last commit, which were counted as copied.
      LogFailedRow(write, image, error);
      return;
    }
    ++inserted_;
    Inserted(1);
  }

  // After inserted_ grew by one row or one batch of `rows`. A failed commit
  // is no failure of a row: it goes to the table's guard.
  void Inserted(int rows) {
    record_->RowsCopied = inserted_;
    context_.Progress.AddRows(rows);
    if (failsafe_ || inserted_ % kCommitInterval == 0) context_.DstTransaction.CommitRetaining();
    if (inserted_ % kReportInterval == 0) context_.LogFmt("Pumped %d records", inserted_);
  }

  // Makes a copy of each blob of row `index` in the destination, of the
  // same type and cut into the same segments, and puts the copies'
  // identifiers into the row image.
  void WriteBlobs(TRowBatch& rows, int index, const TRowLayout& layout) {
    uint8_t* image = rows.Image(index);
    for (size_t b = 0; b < layout.BlobColumns.size(); ++b) {
      const int16_t column = layout.BlobColumns[b];
      if (layout.IsNull(image, column)) continue;
      const TCopiedBlob& contents = rows.Blob(index, b);
      uint8_t* identifier = image + layout.Columns[column].Data;
      TNewBlob blob(library_);
      TQuad id{};
      library_.CreateBlob(database_, transaction_, blob.Handle,
                          contents.Stream ? kStreamBlob : kSegmentedBlob, id);
      if (contents.Held) {
        size_t offset = 0;
        for (const uint16_t length : contents.Segments) {
          library_.WriteBlobSegment(blob.Handle, length, contents.Bytes.data() + offset);
          offset += length;
        }
      } else {
        // From the identifier the row was read with: a block that failed
        // has already put the identifier of a copy into the image.
        CopySourceBlob(contents.SourceId, blob.Handle);
      }
      library_.CloseBlob(blob.Handle);
      std::memcpy(identifier, id.data(), id.size());
    }
  }

  // Copies a blob too large to hold from the source into `target`, segment
  // by segment, holding one segment at a time.
  void CopySourceBlob(const TQuad& sourceId, isc_blob_handle& target) {
    TOpenBlob source(sourceLibrary_);
    sourceLibrary_.OpenBlob(context_.SrcDatabase.Handle, context_.SrcTransaction.Handle,
                            source.Handle, sourceId, "");
    std::vector<uint8_t> segment(0xFFFF);
    uint16_t actual = 0;
    while (sourceLibrary_.ReadBlobSegment(source.Handle, actual, 0xFFFF, segment.data())) {
      context_.ThrowIfCancelled();
      library_.WriteBlobSegment(target, actual, segment.data());
    }
    sourceLibrary_.CloseBlob(source.Handle);
  }

  // Logs and records the row with its values and primary key, and hands it
  // to RowRejected as a script block when that is set.
  void LogFailedRow(TTableWrite& write, const uint8_t* image, const EDrelError& error) {
    TSQLDA& row = write.One;
    std::vector<std::string> values;
    for (int i = 0; i < row.ColumnCount(); ++i) {
      const std::string name = row.AliasNameOf(i);
      if (row.IsNull(i)) {
        values.push_back(name + " = " + kNullValue);
        continue;
      }
      switch (row.FieldKind(i)) {
        case fkBlob:
          values.push_back(name + " = [BLOB]");
          break;
        case fkArray:
          values.push_back(name + " = [ARRAY]");
          break;
        default:
          values.push_back(name + " = " + row.ReadString(i));
      }
    }
    std::vector<std::pair<std::string, std::string>> key;
    for (const int column : KeyColumns(row))
      key.emplace_back(row.SqlNameOf(column), RowValueText(write.Layout, image, column));
    ++record_->RowsFailed;
    context_.LogRowFailure(error, values, table_->GetSqlName(), std::move(key));
    if (context_.RowRejected) {
      std::string head = "INSERT INTO " + table_->GetSqlName() + " (";
      for (int i = 0; i < row.ColumnCount(); ++i)
        head += (i > 0 ? ", " : "") + table_->QuoteName(row.SqlNameOf(i));
      context_.RowRejected(
          RejectedRowScript(table_->GetSqlName(), head + ") VALUES ", write.Layout, image, error));
    }
    context_.Progress.AddRows(1);
  }

  // The columns of the table's primary key in `row`, found once per table.
  const std::vector<int>& KeyColumns(TSQLDA& row) {
    if (keyColumns_) return *keyColumns_;
    keyColumns_.emplace();
    if (table_->PrimaryCount() < 1) return *keyColumns_;
    const TMetaPrimary& primary = *table_->Primary(0);
    for (int k = 0; k < primary.KeyFieldCount(); ++k) {
      const std::string name = primary.KeyFields(k)->GetSqlName();
      for (int i = 0; i < row.ColumnCount(); ++i)
        if (table_->QuoteName(row.SqlNameOf(i)) == name) keyColumns_->push_back(i);
    }
    return *keyColumns_;
  }

  TJobContext& context_;
  TDrelLibrary& library_;
  TDrelLibrary& sourceLibrary_;  // for the blobs the writer copies itself
  isc_db_handle database_;
  isc_tr_handle transaction_ = 0;
  bool failsafe_;
  int32_t inserted_ = 0;  // rows of the current table
  TMetaTable* table_ = nullptr;
  TTableRecord* record_ = nullptr;
  bool readFailed_ = false;  // the current table's read broke off
  std::optional<std::vector<int>> keyColumns_;
};

}  // namespace

std::string CopySelectText(const TMetaTable& table, const std::string& condition) {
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
  // On lines of its own, so that a comment at its end ends there.
  if (!condition.empty()) text += "\nwhere (" + condition + "\n)";
  if (table.PrimaryCount() >= 1) {
    text += " order by " + table.Primary(0)->KeyFieldList();
  }
  return text;
}

std::string CopyCountText(const TMetaTable& table, const std::string& condition) {
  std::string text = "select count(*) from " + table.GetSqlName();
  if (!condition.empty()) text += "\nwhere (" + condition + "\n)";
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

std::string CopyBatchText(const TMetaTable& table, TSQLDA& columns, int rows) {
  const int count = columns.ColumnCount();
  std::string names;
  std::vector<std::string> types;
  for (int i = 0; i < count; ++i) {
    const std::string name = table.QuoteName(columns.SqlNameOf(i));
    if (i > 0) names += ", ";
    names += name;
    types.push_back(" TYPE OF COLUMN " + table.GetSqlName() + "." + name + " = ?");
  }
  std::string text = "EXECUTE BLOCK (";
  std::string body;
  for (int r = 0; r < rows; ++r) {
    body += "\r\n  INSERT INTO " + table.GetSqlName() + " (" + names + ") VALUES (";
    for (int i = 0; i < count; ++i) {
      // Appended, not concatenated: g++ 12 warns falsely about the latter.
      std::string param = "P";
      param += std::to_string(r * count + i);
      if (r > 0 || i > 0) text += ", ";
      text += param + types[i];
      if (i > 0) body += ", ";
      body += ":" + param;
    }
    body += ");";
  }
  return text + ") AS BEGIN" + body + "\r\nEND";
}

std::unique_ptr<TRowCounter> CountSourceRows(TJobContext& context, const TMetaDatabase& schema) {
  std::vector<std::string> names, counts;
  for (int i = 0; i < schema.TableCount(); ++i) {
    const TMetaTable& table = *schema.Tables(i);
    if (table.IsTemporary()) continue;
    names.push_back(table.GetSqlName());
    counts.push_back(CopyCountText(table));
  }
  return std::make_unique<TRowCounter>(context.SrcDatabase, std::move(counts),
                                       [&context, names](int index, int64_t rows) {
                                         context.Progress.SetTotal(names[index], rows);
                                       });
}

void CopyTables(TJobContext& context, isc_db_handle dstDatabase, TMetaDatabase& schema,
                bool pumpMode, bool failsafeDataPump, const TBeforeTable& beforeTable) {
  TTableCopier(context, dstDatabase, failsafeDataPump).Run(schema, pumpMode, beforeTable);
}
