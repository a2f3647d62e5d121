#include "verify.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "catalog.h"
#include "copier_rows.h"
#include "drel_statement.h"
#include "drel_transaction.h"
#include "drellib_guards.h"
#include "drelmetadata_names.h"
#include "drelstrings.h"
#include "job_context.h"
#include "job_progress.h"

namespace {

using TUint128 = unsigned __int128;

std::string Shorten(std::string text, size_t limit = 100) {
  const size_t first = text.find_first_not_of(" \t");
  text.erase(0, first == std::string::npos ? text.size() : first);
  if (text.size() > limit) text = text.substr(0, limit - 3) + "...";
  return text;
}

// ---------------------------------------------------------------------------
// Rows

constexpr int kBucketBits = 6;
constexpr int kBuckets = 1 << kBucketBits;

int BucketOf(uint64_t key) { return static_cast<int>(key >> (64 - kBucketBits)); }

TUint128 Wide(const XXH128_hash_t& hash) {
  return (static_cast<TUint128>(hash.high64) << 64) | hash.low64;
}

// What one pass over a table adds up: the rows, the sum of their hashes,
// and the same per bucket of key hashes.
struct TDigest {
  int64_t Rows = 0;
  TUint128 Sum = 0;
  std::array<int64_t, kBuckets> BucketRows{};
  std::array<TUint128, kBuckets> BucketSums{};
  bool operator==(const TDigest&) const = default;
};

// A block hands over at most kBlockRows rows a fetch, in an output message
// of about kBlockBytes; its text stays under kMaxBlockText. On the
// benchmark's database 32 rows a fetch took a quarter off the processor time
// of one row a fetch (the client's own work for each call outweighs the
// block's), and the blobs inside the rows a further sixth.
constexpr uint32_t kBlockRows = 32;
constexpr uint32_t kBlockBytes = 32 << 10;
constexpr size_t kMaxBlockText = 60000;
// Blobs up to this size come inside the block's rows, as text: no client
// calls to open, read and close them.
constexpr uint32_t kInlineBlobBytes = 1024;

// Hashes the fetched row of a result area: every column in a fixed
// encoding of its exact bytes (a NULL flag, then the value: the used bytes
// of a VARCHAR with their length, the size and hash of a blob's contents,
// the hash of an array's slice, the whole data area of anything else), so
// that what the buffers hold beyond a value never counts. Blob contents are
// read here, into one buffer that serves every blob, rather than with the
// row: one client call fewer per blob and no allocation.
class TRowHasher {
 public:
  // A row is `columns` columns of the area, from the one Hash is given on.
  // `inlined`: for each column of a row, the position in the row of the
  // text that carries its blob's contents when they are small, or -1.
  TRowHasher(TSQLResult& row, int columns, std::vector<int> inlined, std::vector<int> keyColumns,
             TDrelLibrary& library, isc_db_handle& database, isc_tr_handle& transaction)
      : row_(row),
        layout_(row),
        columns_(columns),
        inlined_(std::move(inlined)),
        keyColumns_(std::move(keyColumns)),
        library_(library),
        database_(database),
        transaction_(transaction) {
    size_t size = 0;
    arraySlices_.assign(layout_.Columns.size(), 0);
    blobSizes_.assign(layout_.Columns.size(), 0);
    blobHashes_.assign(layout_.Columns.size(), 0);
    blobSegments_.assign(layout_.Columns.size(), 0);
    if (!contents_ || !segments_) throw std::bad_alloc();
    for (const TArrayInfo& array : layout_.Arrays)
      arraySlices_[array.ColumnIndex] = array.SliceSize;
    for (const XSQLVAR& var : layout_.Descriptors)
      size += 1 + 2 + static_cast<uint16_t>(var.sqllen) + 24;
    buffer_.resize(size);
  }

  // The hash of the row that starts at column `first` and of its key
  // columns (of the whole row when the table has no key).
  void Hash(int first, XXH128_hash_t& rowHash, uint64_t& keyHash) {
    const uint8_t* image = row_.RowBuffer();
    uint8_t* out = buffer_.data();
    for (int c = 0; c < columns_; ++c) {
      if (inlined_[c] >= 0 && !layout_.IsNull(image, first + c)) TakeBlob(image, first, c);
      out = Encode(image, first + c, out, inlined_[c] < 0);
    }
    rowHash = XXH3_128bits(buffer_.data(), static_cast<size_t>(out - buffer_.data()));
    if (keyColumns_.empty()) {
      keyHash = rowHash.low64;
      return;
    }
    out = buffer_.data();
    for (const int c : keyColumns_) out = Encode(image, first + c, out, false);
    keyHash = XXH3_64bits(buffer_.data(), static_cast<size_t>(out - buffer_.data()));
  }

  // The size of a blob column's contents in the row last hashed.
  int64_t BlobSize(int column) const { return blobSizes_[column]; }

 private:
  // `readBlobs`: a key's blob columns were read with the whole row.
  uint8_t* Encode(const uint8_t* image, int c, uint8_t* out, bool readBlobs) {
    if (layout_.IsNull(image, c)) {
      *out++ = 1;
      return out;
    }
    *out++ = 0;
    const XSQLVAR& var = layout_.Descriptors[c];
    const uint8_t* data = image + layout_.Columns[c].Data;
    switch (var.sqltype & ~1) {
      case SQL_VARYING: {
        uint16_t length;
        std::memcpy(&length, data, sizeof length);
        length = std::min<uint16_t>(length, static_cast<uint16_t>(var.sqllen));
        std::memcpy(out, data, 2 + size_t{length});
        std::memcpy(out, &length, sizeof length);
        return out + 2 + length;
      }
      case SQL_BLOB: {
        if (readBlobs) ReadBlob(c);
        std::memcpy(out, &blobSizes_[c], 8);
        std::memcpy(out + 8, &blobHashes_[c], 8);
        std::memcpy(out + 16, &blobSegments_[c], 8);
        return out + 24;
      }
      case SQL_ARRAY: {
        const uint64_t hash =
            XXH3_64bits(image + layout_.Columns[c].Contents, static_cast<size_t>(arraySlices_[c]));
        std::memcpy(out, &hash, 8);
        return out + 8;
      }
      default: {
        const size_t length = static_cast<uint16_t>(var.sqllen);
        std::memcpy(out, data, length);
        return out + length;
      }
    }
  }

  // The contents of blob column c of the row at `first`: the text that
  // carries them, or when they were too large for it, read through the
  // client.
  void TakeBlob(const uint8_t* image, int first, int c) {
    const int text = first + inlined_[c];
    if (layout_.IsNull(image, text)) {
      ReadBlob(first + c);
      return;
    }
    const uint8_t* data = image + layout_.Columns[text].Data;
    uint16_t length;
    std::memcpy(&length, data, sizeof length);
    blobSizes_[first + c] = length;
    blobHashes_[first + c] = XXH3_64bits(data + 2, length);
    blobSegments_[first + c] = 0;
  }

  // Reads a blob a segment at a time into two running hashes, its
  // contents' and its segments' lengths' (its structure, counted for a blob
  // too large to come inside a row, as those never do): memory stays one
  // segment whatever the blob's size.
  void ReadBlob(int c) {
    TOpenBlob blob(library_);
    library_.OpenBlob(database_, transaction_, blob.Handle, row_.ReadQuad(c), "");
    XXH3_64bits_reset(contents_.get());
    XXH3_64bits_reset(segments_.get());
    int64_t used = 0;
    for (;;) {
      uint16_t actual = 0;
      const bool more =
          library_.ReadBlobSegment(blob.Handle, actual, kSegmentBytes, segment_.data());
      XXH3_64bits_update(contents_.get(), segment_.data(), actual);
      XXH3_64bits_update(segments_.get(), &actual, sizeof actual);
      used += actual;
      if (!more) break;
    }
    library_.CloseBlob(blob.Handle);
    blobSizes_[c] = used;
    blobHashes_[c] = XXH3_64bits_digest(contents_.get());
    blobSegments_[c] = used > kInlineBlobBytes ? XXH3_64bits_digest(segments_.get()) : 0;
  }

  struct TFreeState {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
  };
  using TState = std::unique_ptr<XXH3_state_t, TFreeState>;
  static constexpr uint16_t kSegmentBytes = 0xFFFF;

  TSQLResult& row_;
  TRowLayout layout_;
  int columns_;
  std::vector<int> inlined_;
  std::vector<int> keyColumns_;
  TDrelLibrary& library_;
  isc_db_handle& database_;
  isc_tr_handle& transaction_;
  std::vector<int32_t> arraySlices_;
  std::vector<int64_t> blobSizes_;
  std::vector<uint64_t> blobHashes_;
  std::vector<uint64_t> blobSegments_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> segment_ = std::vector<uint8_t>(kSegmentBytes);
  TState contents_{XXH3_createState()};
  TState segments_{XXH3_createState()};
};

// One row of a fetched area: its columns start at First.
struct TRowView {
  TSQLResult& Fields;
  const TRowHasher& Hasher;
  int First;
};

// A name as SQL text: quoted unless it is a regular identifier and no
// reserved word.
std::string SqlName(const std::string& raw) {
  const std::string quoted = QuoteIdentifier(raw);
  if (quoted != raw || !(IsReservedWord(raw) || IsFirebird3ReservedWord(raw))) return quoted;
  return "\"" + raw + "\"";
}

// How both sides read one table's rows: the same columns in the same order
// (those both have, in the first side's order), bucketed by the same key
// (the primary key when both have the same one, else the whole row).
struct TRowPlan {
  std::string Table;                 // raw name
  std::vector<std::string> Columns;  // raw names
  std::vector<std::string> Key;      // raw names; empty: the whole row
};

// Thrown on one side's thread when the other side failed.
struct TStopped {};

// A row kept by the search for a differing row.
struct TRowKey {
  uint64_t Key;
  uint64_t Row;
  auto operator<=>(const TRowKey&) const = default;
};

// One database being compared: its connection, snapshot, schema and
// digests. Used by one thread at a time.
class TSide {
 public:
  TSide(TDrelDataBase& database, std::string name, const TVerifyOptions& options,
        const std::atomic<bool>& stop)
      : database_(database), name_(std::move(name)), options_(options), stop_(stop) {}

  ~TSide() {
    try {
      query_.reset();
      if (transaction_.Handle != 0) transaction_.Rollback();
      if (connectedHere_) database_.Disconnect();
    } catch (...) {
      // What made the comparison end is the one reported.
    }
  }
  TSide(const TSide&) = delete;
  TSide& operator=(const TSide&) = delete;

  // Connects, starts the snapshot and reads the catalog and, for the rows,
  // the tables' columns and keys.
  // With `listSetAside`, also lists what an unfinished pump left set aside
  // in this database (options.ListSetAside).
  void ReadSchema(bool listSetAside) {
    Guarded([&] {
      if (!database_.Connected()) {
        database_.Connect();
        connectedHere_ = true;
      }
      transaction_.SetDataBase(&database_);
      transaction_.SetOptions({tpConcurrency, tpRead});
      transaction_.Start();
      query_ = std::make_unique<TDrelQuery>(&transaction_);
      query_->SetDataBase(&database_);
      query_->CachedFetch = false;
      query_->FetchBlobs = false;
      query_->OnError = etmStayIn;
      TCatalogScope scope;
      scope.Schema = options_.Schema;
      scope.Constraints = options_.Constraints;
      scope.Grants = options_.Grants;
      scope.GeneratorValues = options_.GeneratorValues;
      scope.TableObjects = options_.TableObjects;
      scope.Shapes = options_.Data;
      Catalog = LoadCatalog(transaction_, scope);
      if (listSetAside && options_.ListSetAside) SetAside = options_.ListSetAside(transaction_);
      CheckStop();
    });
  }

  // Reads the rows of a table; counts them on `meter`.
  void ReadRows(const TRowPlan& plan, TJobProgress* meter) {
    Guarded([&] {
      TDigest& digest = Digests[plan.Table];
      Scan(plan, [&](uint64_t key, const XXH128_hash_t& row, const TRowView&) {
        const TUint128 wide = Wide(row);
        ++digest.Rows;
        digest.Sum += wide;
        ++digest.BucketRows[BucketOf(key)];
        digest.BucketSums[BucketOf(key)] += wide;
        if (meter) meter->AddRows(1);
        return true;
      });
      Rows += digest.Rows;
    });
  }

  // The key and row hashes of the table's rows in one bucket, sorted.
  std::vector<TRowKey> Bucket(const TRowPlan& plan, int bucket) {
    std::vector<TRowKey> keys;
    Guarded([&] {
      Scan(plan, [&](uint64_t key, const XXH128_hash_t& row, const TRowView&) {
        if (BucketOf(key) == bucket) keys.push_back({key, row.low64});
        return true;
      });
    });
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  // The key of the first row whose hashes are `wanted`, as text: the key
  // columns' values, or every column's when the table has no key.
  std::string KeyText(const TRowPlan& plan, const TRowKey& wanted) {
    std::string text;
    Guarded([&] {
      Scan(plan, [&](uint64_t key, const XXH128_hash_t& row, const TRowView& view) {
        if (key != wanted.Key || row.low64 != wanted.Row) return true;
        std::vector<int> shown = KeyColumns(plan);
        if (shown.empty())
          for (size_t c = 0; c < plan.Columns.size(); ++c) shown.push_back(static_cast<int>(c));
        for (const int c : shown) {
          if (!text.empty()) text += ", ";
          text += SqlName(plan.Columns[c]) + "=" + ValueText(view, view.First + c);
        }
        return false;
      });
    });
    return text;
  }

  TCatalog Catalog;
  std::vector<std::string> SetAside;
  std::map<std::string, TDigest> Digests;
  int64_t Rows = 0;

 private:
  // Runs `body`; a failure of this database names it.
  template <class Body>
  void Guarded(Body body) {
    try {
      body();
    } catch (Exception& error) {
      error.SetMessage(fmt::format("{}: {}", name_, error.Message()));
      throw;
    }
  }

  // The positions in the select of the columns that bucket the table's
  // rows; none for the whole row.
  static std::vector<int> KeyColumns(const TRowPlan& plan) {
    std::vector<int> columns;
    for (const std::string& name : plan.Key) {
      const auto at = std::find(plan.Columns.begin(), plan.Columns.end(), name);
      if (at != plan.Columns.end()) columns.push_back(static_cast<int>(at - plan.Columns.begin()));
    }
    return columns;
  }

  static std::string ValueText(const TRowView& view, int c) {
    TSQLResult& fields = view.Fields;
    if (fields.IsNull(c)) return "NULL";
    switch (fields.FieldKind(c)) {
      case fkBlob:
        return fmt::format("[BLOB of {} bytes]", view.Hasher.BlobSize(c));
      case fkArray:
        return "[ARRAY]";
      default:
        break;
    }
    std::string value = fields.ReadString(c);
    const int type = fields.Area()->sqlvar[c].sqltype & ~1;
    if (type == SQL_TEXT || type == SQL_VARYING) return QuotedSqlString(Shorten(value, 60));
    return value;
  }

  // Reads every row of the table, calling visit(key hash, row hash, row)
  // until it returns false. The rows come through an EXECUTE BLOCK that
  // hands over several at each fetch (one client call for many rows), or
  // through a plain select for a table with arrays (PSQL has no array
  // variables) or when the block can't be prepared. Fetches after the first
  // go straight through the client library: the statement is this
  // thread's alone.
  template <class Visit>
  void Scan(const TRowPlan& plan, Visit visit) {
    const std::vector<std::string>& fields = plan.Columns;
    const int columns = std::max<int>(static_cast<int>(fields.size()), 1);
    std::string select = "select ";
    for (size_t i = 0; i < fields.size(); ++i) select += (i > 0 ? ", " : "") + SqlName(fields[i]);
    if (fields.empty()) select += "1";
    select += " from " + SqlName(plan.Table);
    TDrelQuery& query = *query_;
    query.SetSQLText(select);
    query.EnterPrepared();
    // An empty table needs no block: most tables of a large schema are
    // small, and compiling a block costs more than reading them.
    query.Open(true);
    const bool empty = query.Eof();
    query.CloseCursor();
    if (empty) return;
    // Binary and text blobs may come as text inside the block's rows.
    std::vector<int> blobs;
    for (int c = 0; c < query.Fields().ColumnCount(); ++c) {
      const XSQLVAR& var = query.Fields().Area()->sqlvar[c];
      if ((var.sqltype & ~1) == SQL_BLOB &&
          (var.sqlsubtype == isc_blob_untyped || var.sqlsubtype == isc_blob_text))
        blobs.push_back(c);
    }
    int slots = 1;
    if (!fields.empty() && query.Fields().ArrayCount() == 0) {
      const uint32_t rowBytes =
          query.Fields().RowSize() + static_cast<uint32_t>(blobs.size()) * (kInlineBlobBytes + 4);
      slots = static_cast<int>(std::clamp<uint32_t>(kBlockBytes / rowBytes, 1, kBlockRows));
      while (slots > 1 && BlockText(plan, blobs, slots).size() > kMaxBlockText) slots /= 2;
    }
    if (slots > 1) {
      try {
        query.SetSQLText(BlockText(plan, blobs, slots));
        query.EnterPrepared();
      } catch (const EDrelError&) {
        slots = 1;
        query.SetSQLText(select);
      }
    }
    if (slots == 1) blobs.clear();
    // A block's row is its count, then `slots` times the table's columns
    // followed by the texts of its blobs.
    const int stride = columns + static_cast<int>(blobs.size());
    std::vector<int> inlined(columns, -1);
    for (size_t b = 0; b < blobs.size(); ++b) inlined[blobs[b]] = columns + static_cast<int>(b);
    query.Open(true);
    if (!query.Eof()) {
      TSQLResult& result = query.Fields();
      TDrelLibrary& library = database_.ClientLibrary();
      isc_stmt_handle statement = query.Handle();
      const auto dialect = static_cast<uint16_t>(transaction_.Dialect);
      TRowHasher hasher(result, columns, inlined, KeyColumns(plan), library, database_.Handle,
                        transaction_.Handle);
      XXH128_hash_t row;
      uint64_t key;
      for (int64_t n = 0;; ++n) {
        if ((n & 63) == 0) CheckStop();
        const int count = slots > 1 ? result.ReadInteger(0) : 1;
        for (int k = 0; k < count; ++k) {
          const int first = slots > 1 ? 1 + k * stride : 0;
          hasher.Hash(first, row, key);
          if (!visit(key, row, TRowView{result, hasher, first})) {
            query.Close(etmStayIn);
            return;
          }
        }
        if (!library.FetchRow(database_.Handle, transaction_.Handle, statement, dialect, &result))
          break;
      }
    }
    query.Close(etmStayIn);
  }

  // The EXECUTE BLOCK that reads the table's rows `slots` at a time: each
  // output row holds their number, then for each row the table's columns,
  // each typed as its column and fetched unchanged, and for each blob column
  // in `blobs` a text of its contents, bytes unchanged (OCTETS), when they
  // fit in kInlineBlobBytes (NULL otherwise).
  static std::string BlockText(const TRowPlan& plan, const std::vector<int>& blobs, int slots) {
    const std::string name = SqlName(plan.Table);
    const std::vector<std::string>& fields = plan.Columns;
    const int columns = static_cast<int>(fields.size());
    std::string text = "EXECUTE BLOCK RETURNS (N$ INTEGER";
    for (int k = 0; k < slots; ++k) {
      for (int c = 0; c < columns; ++c)
        text += fmt::format(", P${}_{} TYPE OF COLUMN {}.{}", k, c, name, SqlName(fields[c]));
      for (const int c : blobs)
        text += fmt::format(", B${}_{} VARCHAR({}) CHARACTER SET OCTETS", k, c, kInlineBlobBytes);
    }
    text += ")\r\nAS\r\nDECLARE C$ CURSOR FOR (SELECT ";
    for (int c = 0; c < columns; ++c)
      text += fmt::format("{}R$.{}", c > 0 ? ", " : "", SqlName(fields[c]));
    text += " FROM " + name + " R$);\r\nBEGIN\r\nOPEN C$;\r\nWHILE (1 = 1) DO\r\nBEGIN\r\n";
    // Each row is fetched straight into its slot's parameters.
    for (int k = 0; k < slots; ++k) {
      text += "  FETCH C$ INTO ";
      for (int c = 0; c < columns; ++c) text += fmt::format("{}:P${}_{}", c > 0 ? ", " : "", k, c);
      if (k == 0) {
        text += ";\r\n  IF (ROW_COUNT = 0) THEN LEAVE;\r\n";
      } else {
        text +=
            fmt::format(";\r\n  IF (ROW_COUNT = 0) THEN BEGIN N$ = {}; SUSPEND; LEAVE; END\r\n", k);
      }
      for (const int c : blobs)
        text += fmt::format(
            "  B${0}_{1} = IIF(OCTET_LENGTH(:P${0}_{1}) <= {2}, CAST(:P${0}_{1} AS VARCHAR({2}) "
            "CHARACTER SET OCTETS), NULL);\r\n",
            k, c, kInlineBlobBytes);
    }
    text += fmt::format("  N$ = {}; SUSPEND;\r\nEND\r\nCLOSE C$;\r\nEND", slots);
    return text;
  }

  void CheckStop() const {
    if (options_.Cancel && options_.Cancel->load(std::memory_order_relaxed)) throw EJobCancelled();
    if (stop_.load(std::memory_order_relaxed)) throw TStopped();
  }

  TDrelDataBase& database_;
  std::string name_;
  const TVerifyOptions& options_;
  const std::atomic<bool>& stop_;
  bool connectedHere_ = false;
  TDrelTransaction transaction_;
  std::unique_ptr<TDrelQuery> query_;
};

// Runs `first` and `second` at once, each on a thread of its own. When one
// fails the other is asked to stop; the failure is raised once both ended
// (the first side's when both failed on their own).
template <class First, class Second>
void RunBoth(std::atomic<bool>& stop, First first, Second second) {
  std::exception_ptr failures[2];
  auto run = [&stop](auto& body, std::exception_ptr& failure) {
    try {
      body();
    } catch (const TStopped&) {
      // The other side's failure is the one to raise.
    } catch (...) {
      failure = std::current_exception();
      stop = true;
    }
  };
  std::thread a([&] { run(first, failures[0]); });
  std::thread b([&] { run(second, failures[1]); });
  a.join();
  b.join();
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);
}

class TComparer {
 public:
  TComparer(const TVerifyOptions& options, const std::function<void(const std::string&)>& report,
            TVerifyResult& result)
      : o_(options), report_(report), result_(result) {}

  void Difference(const std::string& line) {
    ++result_.Differences;
    if (report_) report_(line);
  }
  void Progress(const std::string& line) {
    if (o_.Progress) o_.Progress(line);
  }

 private:
  const TVerifyOptions& o_;
  const std::function<void(const std::string&)>& report_;
  TVerifyResult& result_;
};

// The first difference between two sorted bucket lists: the row and
// whether it is only in the first list (-1), only in the second (1), or in
// both with other contents (0).
bool FindDifferingRow(const std::vector<TRowKey>& a, const std::vector<TRowKey>& b, TRowKey& row,
                      int& where) {
  size_t i = 0, k = 0;
  while (i < a.size() || k < b.size()) {
    if (i < a.size() && k < b.size() && a[i] == b[k]) {
      ++i;
      ++k;
      continue;
    }
    if (i < a.size() && k < b.size() && a[i].Key == b[k].Key) {
      // The same primary key and other contents. (A row of a table without
      // a key is its own key: the same key is the same row.)
      row = a[i];
      where = 0;
      return true;
    }
    if (k == b.size() || (i < a.size() && a[i] < b[k])) {
      row = a[i];
      where = -1;
    } else {
      row = b[k];
      where = 1;
    }
    return true;
  }
  return false;
}

}  // namespace

TVerifyResult VerifyDatabases(TDrelDataBase& a, TDrelDataBase& b,
                              const std::function<void(const std::string&)>& report,
                              const TVerifyOptions& options) {
  TVerifyResult result;
  std::atomic<bool> stop{false};
  TSide sideA(a, options.NameA, options, stop);
  TSide sideB(b, options.NameB, options, stop);
  TJobProgress* meter = options.Meter;
  if (meter) meter->SetPhase(TJobPhase::Schema);
  RunBoth(
      stop, [&] { sideA.ReadSchema(false); }, [&] { sideB.ReadSchema(true); });
  TComparer comparer(options, report, result);
  auto difference = [&comparer](const std::string& line) { comparer.Difference(line); };
  for (const std::string& item : sideB.SetAside)
    comparer.Difference("Set aside by an unfinished pump: " + item);
  if (options.TableObjects && !options.Schema) {
    // The objects of the tables both have: the rest of the schema is the
    // destination's own.
    std::set<std::string> both;
    std::set_intersection(sideA.Catalog.Tables.begin(), sideA.Catalog.Tables.end(),
                          sideB.Catalog.Tables.begin(), sideB.Catalog.Tables.end(),
                          std::inserter(both, both.begin()));
    KeepTableObjects(sideA.Catalog, both);
    KeepTableObjects(sideB.Catalog, both);
  }
  result.Objects =
      CompareCatalogs(sideA.Catalog, sideB.Catalog, options.NameA, options.NameB, difference);
  if (!options.Data) return result;

  // Tables missing on one side are named with the schema, unless it was
  // left out.
  const auto& shapesA = sideA.Catalog.Shapes;
  const auto& shapesB = sideB.Catalog.Shapes;
  if (!options.Schema) {
    for (const auto& [name, shape] : shapesA)
      if (!shapesB.contains(name))
        comparer.Difference(fmt::format("Missing in {}: Table {}", options.NameB, SqlName(name)));
    for (const auto& [name, shape] : shapesB)
      if (!shapesA.contains(name))
        comparer.Difference(fmt::format("Only in {}: Table {}", options.NameB, SqlName(name)));
  }
  std::vector<TRowPlan> plans;
  std::vector<std::string> tables;
  for (const auto& [name, shapeA] : shapesA) {
    const auto found = shapesB.find(name);
    if (found == shapesB.end() || shapeA.Temporary || found->second.Temporary) continue;
    const TTableShape& shapeB = found->second;
    TRowPlan& plan = plans.emplace_back();
    plan.Table = name;
    for (const std::string& column : shapeA.Columns)
      if (std::find(shapeB.Columns.begin(), shapeB.Columns.end(), column) != shapeB.Columns.end())
        plan.Columns.push_back(column);
    if (!shapeA.PrimaryKey.empty() && shapeA.PrimaryKey == shapeB.PrimaryKey)
      plan.Key = shapeA.PrimaryKey;
    tables.push_back(SqlName(name));
  }
  if (meter) {
    meter->SetPhase(TJobPhase::Data);
    meter->BeginTables(tables);
  }
  for (size_t t = 0; t < plans.size(); ++t) {
    const TRowPlan& plan = plans[t];
    const std::string& name = tables[t];
    if (meter) meter->BeginTable(static_cast<int>(t), name);
    RunBoth(
        stop, [&] { sideA.ReadRows(plan, meter); }, [&] { sideB.ReadRows(plan, nullptr); });
    const TDigest& digestA = sideA.Digests[plan.Table];
    const TDigest& digestB = sideB.Digests[plan.Table];
    ++result.Tables;
    if (digestA == digestB) {
      comparer.Progress(fmt::format("Table {}: {} rows, equal", name, digestA.Rows));
      continue;
    }
    std::string line = fmt::format("Rows of {} differ: {} in {}, {} in {}", name, digestA.Rows,
                                   options.NameA, digestB.Rows, options.NameB);
    int bucket = 0;
    while (bucket < kBuckets && digestA.BucketRows[bucket] == digestB.BucketRows[bucket] &&
           digestA.BucketSums[bucket] == digestB.BucketSums[bucket])
      ++bucket;
    std::vector<TRowKey> keysA, keysB;
    if (bucket < kBuckets)
      RunBoth(
          stop, [&] { keysA = sideA.Bucket(plan, bucket); },
          [&] { keysB = sideB.Bucket(plan, bucket); });
    TRowKey row{};
    int where = 0;
    if (FindDifferingRow(keysA, keysB, row, where)) {
      const bool keyed = !plan.Key.empty();
      const std::string key = where == 1 ? sideB.KeyText(plan, row) : sideA.KeyText(plan, row);
      const std::string what = keyed ? "the row " + key : "a row (" + key + ")";
      if (where == 0) line += fmt::format("; {} differs", what);
      if (where == -1) line += fmt::format("; {} is missing in {}", what, options.NameB);
      if (where == 1) line += fmt::format("; {} is only in {}", what, options.NameB);
    }
    comparer.Difference(line);
  }
  result.RowsA = sideA.Rows;
  result.RowsB = sideB.Rows;
  return result;
}

TVerifyOptions VerifyOptionsAfterClone(bool metadataOnly, bool ignoreConstraints, bool skipGrants) {
  TVerifyOptions options;
  options.Data = options.GeneratorValues = !metadataOnly;
  options.Constraints = !ignoreConstraints;
  options.Grants = !skipGrants;
  return options;
}

TVerifyOptions VerifyOptionsAfterPump() {
  TVerifyOptions options;
  options.Schema = false;
  options.TableObjects = true;
  return options;
}

std::string VerifyResultText(const TVerifyResult& result) {
  if (result.Equal())
    return fmt::format("Verify: the databases are equal ({} object(s), {} table(s) with {} rows).",
                       result.Objects, result.Tables, result.RowsA);
  return fmt::format("Verify: {} difference(s).", result.Differences);
}
