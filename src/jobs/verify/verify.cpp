#include "verify.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include "copier_rows.h"
#include "drel_statement.h"
#include "drel_transaction.h"
#include "drellib_guards.h"
#include "drelmetadata.h"
#include "drelstrings.h"
#include "job_context.h"

namespace {

using TUint128 = unsigned __int128;

// ---------------------------------------------------------------------------
// Texts

// Names the server makes up (INTEG_12, RDB$PRIMARY3, RDB$FOREIGN7, RDB$45,
// SQL$88, CHECK_2) differ between a database and its copy: they all read
// as their prefix and "#".
const std::regex& GeneratedNamePattern() {
  static const std::regex pattern(
      R"((^|[^A-Za-z0-9_$])(INTEG_|RDB\$PRIMARY|RDB\$FOREIGN|RDB\$|SQL\$|CHECK_)[0-9]+)");
  return pattern;
}

std::string NormaliseNames(const std::string& text) {
  return std::regex_replace(text, GeneratedNamePattern(), "$1$2#");
}

bool IsGeneratedName(const std::string& name) {
  static const std::regex pattern(
      R"("?(INTEG_|RDB\$PRIMARY|RDB\$FOREIGN|RDB\$|SQL\$|CHECK_)[0-9]+"?)");
  return name.empty() || std::regex_match(name, pattern);
}

std::string Shorten(std::string text, size_t limit = 100) {
  const size_t first = text.find_first_not_of(" \t");
  text.erase(0, first == std::string::npos ? text.size() : first);
  if (text.size() > limit) text = text.substr(0, limit - 3) + "...";
  return text;
}

// "line 3: `X INTEGER` in SOURCE, `X BIGINT` in DEST" for two texts that differ.
std::string FirstDifference(const std::string& a, const std::string& b, const TVerifyOptions& o) {
  const std::vector<std::string> left = SplitLines(a), right = SplitLines(b);
  size_t i = 0;
  while (i < left.size() && i < right.size() && left[i] == right[i]) ++i;
  auto quoted = [](const std::vector<std::string>& lines, size_t i) {
    return i < lines.size() ? "`" + Shorten(lines[i]) + "`" : std::string("nothing");
  };
  return fmt::format("line {}: {} in {}, {} in {}", i + 1, quoted(left, i), o.NameA,
                     quoted(right, i), o.NameB);
}

// ---------------------------------------------------------------------------
// Schema items

// One thing of the schema compared on its own: a definition, a state
// (active or not), a value, or any of them.
struct TItem {
  std::string Label;  // "Table T", "Index IX"
  bool HasText = false;
  std::string Text;  // the definition, generated names normalised
  int State = -1;    // -1 none, 0 inactive, 1 active
  bool HasValue = false;
  int64_t Value = 0;
};

// By rank (the kind's place in the report), then label.
using TItems = std::map<std::pair<int, std::string>, TItem>;

enum TRank : int {
  rkDatabase,
  rkCollation,
  rkDomain,
  rkGenerator,
  rkException,
  rkExternalFunction,
  rkTable,
  rkIdentity,
  rkConstraint,
  rkIndex,
  rkView,
  rkTrigger,
  rkProcedure,
  rkRoutine,
  rkRole,
  rkGrant,
  rkComment,
  rkDatabaseTrigger,
};

void AddItem(TItems& items, int rank, TItem item) {
  std::string key = item.Label;
  // Two things of the same label (two identical unnamed checks) both count.
  for (int n = 2; items.count({rank, key}) > 0; ++n) key = item.Label + " #" + std::to_string(n);
  items.emplace(std::make_pair(rank, key), std::move(item));
}

void AddText(TItems& items, int rank, std::string label, const std::string& text, int state = -1) {
  TItem item;
  item.Label = std::move(label);
  item.HasText = true;
  item.Text = NormaliseNames(text);
  item.State = state;
  AddItem(items, rank, std::move(item));
}

// The label of a key: its name, or when the server made the name up, its
// table and columns.
std::string KeyLabel(const char* kind, const TMetaConstraint& key, const TMetaNode& table) {
  if (!IsGeneratedName(key.GetSqlName())) return fmt::format("{} {}", kind, key.GetSqlName());
  return fmt::format("{} of {} ({})", kind, table.GetSqlName(), key.KeyFieldList());
}

// The grants on one object, sorted, as one text.
void AddGrants(TItems& items, std::string label, std::vector<std::string> texts) {
  if (texts.empty()) return;
  std::sort(texts.begin(), texts.end());
  std::string text;
  for (const std::string& line : texts) text += line + "\n";
  AddText(items, rkGrant, std::move(label), text);
}

void AddTrigger(TItems& items, TMetaTrigger& trigger) {
  // The definition without the state, which is compared on its own.
  const bool active = trigger.Active;
  trigger.Active = true;
  const std::string text = trigger.GetOwnDdlText(false);
  trigger.Active = active;
  AddText(items, rkTrigger, "Trigger " + trigger.GetSqlName(), text, active ? 1 : 0);
}

// A schema statement's label: its caption without the verb, which varies
// between the steps of one object ("Create Empty Function" and "Alter
// Function" make one function).
std::string StatementKind(std::string caption) {
  for (const char* verb : {"Create ", "Alter ", "Set ", "Add "}) {
    if (caption.starts_with(verb)) {
      caption.erase(0, std::strlen(verb));
      break;
    }
  }
  for (const char* word : {"Empty ", " Body"}) {
    const size_t at = caption.find(word);
    if (at != std::string::npos) caption.erase(at, std::strlen(word));
  }
  if (caption == "Grant") return "Grants on";
  if (caption == "Comment On") return "Comment on";
  if (!caption.empty()) caption[0] = static_cast<char>(std::toupper(caption[0]));
  for (size_t i = 1; i < caption.size(); ++i)
    caption[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(caption[i])));
  return caption;
}

int StatementRank(const TSchemaStatement& statement) {
  switch (statement.Phase) {
    case spCollations:
      return rkCollation;
    case spAfterData:
      return rkDomain;
    case spGrants:
      return rkGrant;
    case spComments:
      return rkComment;
    case spDatabaseTriggers:
      return rkDatabaseTrigger;
    default:
      return rkRoutine;
  }
}

void CollectStatements(TItems& items, const TMetaDatabase& schema, const TVerifyOptions& o) {
  // Every statement of one object (a function's empty and full forms, all
  // the grants on one object) makes one text.
  std::map<std::pair<int, std::string>, std::vector<std::string>> groups;
  std::map<std::pair<int, std::string>, int> states;
  for (const TSchemaStatement& statement : schema.Statements) {
    const int rank = StatementRank(statement);
    if (rank == rkGrant && !o.Grants) continue;
    if (statement.Phase == spAfterData && !o.Constraints) continue;
    std::string text =
        statement.Text.empty() ? "can't be recreated: " + statement.Failure : statement.Text;
    const std::string label = StatementKind(statement.Caption) + " " + statement.Name;
    if (rank == rkDatabaseTrigger && !statement.Text.empty()) {
      // CREATE TRIGGER t ACTIVE|INACTIVE ...: the state is compared on its own.
      const size_t lineEnd = text.find('\n');
      const size_t inactive = text.find(" INACTIVE ");
      const bool isInactive = inactive != std::string::npos && inactive < lineEnd;
      if (isInactive) text.replace(inactive, 10, " ACTIVE ");
      states[{rank, label}] = isInactive ? 0 : 1;
    }
    groups[{rank, label}].push_back(std::move(text));
  }
  for (auto& [key, texts] : groups) {
    std::sort(texts.begin(), texts.end());
    std::string text;
    for (const std::string& line : texts) text += line + "\n";
    const auto state = states.find(key);
    AddText(items, key.first, key.second, text, state == states.end() ? -1 : state->second);
  }
}

void CollectTable(TItems& items, TMetaTable& table, const TVerifyOptions& o) {
  const std::string name = table.GetSqlName();
  if (o.Schema) {
    std::string text = table.GetOwnDdlText(false);
    for (const std::string& computed : table.ComputedColumnTexts(false)) text += "\n" + computed;
    AddText(items, rkTable, "Table " + name, text);
  }
  if (o.GeneratorValues) {
    for (int i = 0; i < table.FieldCount(); ++i) {
      const TMetaTableField& field = *table.Fields(i);
      if (!field.Identity) continue;
      TItem item;
      item.Label = fmt::format("Identity of {}.{}", name, field.GetSqlName());
      item.HasValue = true;
      item.Value = field.IdentityValue;
      AddItem(items, rkIdentity, std::move(item));
    }
  }
  if (!o.Schema) return;
  if (o.Constraints) {
    for (int i = 0; i < table.PrimaryCount(); ++i)
      AddText(items, rkConstraint, "Primary key of " + name, table.Primary(i)->GetDdlText(false));
    for (int i = 0; i < table.UniqueCount(); ++i)
      AddText(items, rkConstraint, KeyLabel("Unique key", *table.Uniques(i), table),
              table.Uniques(i)->GetDdlText(false));
    for (int i = 0; i < table.ForeignCount(); ++i)
      AddText(items, rkConstraint, KeyLabel("Foreign key", *table.Foreign(i), table),
              table.Foreign(i)->GetDdlText(false));
    for (int i = 0; i < table.CheckCount(); ++i) {
      const TMetaCheck& check = *table.Checks(i);
      const std::string label =
          IsGeneratedName(check.GetSqlName())
              ? fmt::format("Check of {}: {}", name, Shorten(SplitLines(check.Source)[0], 60))
              : "Check " + check.GetSqlName();
      AddText(items, rkConstraint, label, check.GetDdlText(false));
    }
    for (int i = 0; i < table.IndexCount(); ++i) {
      TMetaIndex& index = *table.Indices(i);
      const bool active = index.Active;
      index.Active = true;
      const std::string text = index.GetDdlText(false);
      index.Active = active;
      AddText(items, rkIndex, "Index " + index.GetSqlName(), text, active ? 1 : 0);
    }
  }
  for (int i = 0; i < table.TriggerCount(); ++i) AddTrigger(items, *table.Triggers(i));
  if (o.Grants) {
    std::vector<std::string> grants;
    for (int i = 0; i < table.GrantCount(); ++i)
      grants.push_back(table.Grants(i)->GetDdlText(false));
    for (int i = 0; i < table.FieldGrantCount(); ++i)
      grants.push_back(table.FieldGrants(i)->GetDdlText(false));
    AddGrants(items, "Grants on " + name, std::move(grants));
  }
}

void CollectView(TItems& items, TMetaView& view, const TVerifyOptions& o) {
  AddText(items, rkView, "View " + view.GetSqlName(), view.GetOwnDdlText(false));
  for (int i = 0; i < view.TriggerCount(); ++i) AddTrigger(items, *view.Triggers(i));
  if (o.Grants) {
    std::vector<std::string> grants;
    for (int i = 0; i < view.GrantCount(); ++i) grants.push_back(view.Grants(i)->GetDdlText(false));
    for (int i = 0; i < view.FieldGrantCount(); ++i)
      grants.push_back(view.FieldGrants(i)->GetDdlText(false));
    AddGrants(items, "Grants on " + view.GetSqlName(), std::move(grants));
  }
}

TItems CollectSchema(TMetaDatabase& schema, const TVerifyOptions& o) {
  TItems items;
  if (o.Schema) {
    AddText(items, rkDatabase, "Database character set",
            CharacterSetNames[static_cast<int>(schema.DefaultCharset)]);
    for (int i = 0; i < schema.DomainCount(); ++i)
      AddText(items, rkDomain, "Domain " + schema.Domains(i)->GetSqlName(),
              schema.Domains(i)->GetDdlText(false));
  }
  if (o.Schema || o.GeneratorValues) {
    for (int i = 0; i < schema.GeneratorCount(); ++i) {
      const TMetaGenerator& generator = *schema.Generators(i);
      TItem item;
      item.Label = "Generator " + generator.GetSqlName();
      item.HasText = o.Schema;
      if (o.Schema) item.Text = NormaliseNames(generator.GetCreateText());
      item.HasValue = o.GeneratorValues;
      item.Value = generator.Value;
      AddItem(items, rkGenerator, std::move(item));
    }
  }
  for (int i = 0; i < schema.TableCount(); ++i) CollectTable(items, *schema.Tables(i), o);
  if (!o.Schema) return items;
  for (int i = 0; i < schema.ExceptionCount(); ++i)
    AddText(items, rkException, "Exception " + schema.Exceptions(i)->GetSqlName(),
            schema.Exceptions(i)->GetDdlText(false));
  for (int i = 0; i < schema.UDFCount(); ++i)
    AddText(items, rkExternalFunction, "External function " + schema.UDFs(i)->GetSqlName(),
            schema.UDFs(i)->GetDdlText(false));
  for (int i = 0; i < schema.ViewCount(); ++i) CollectView(items, *schema.Views(i), o);
  for (int i = 0; i < schema.ProcedureCount(); ++i) {
    const TMetaProcedure& procedure = *schema.Procedures(i);
    AddText(items, rkProcedure, "Procedure " + procedure.GetSqlName(),
            procedure.GetOwnDdlText(false));
    if (o.Grants) {
      std::vector<std::string> grants;
      for (int k = 0; k < procedure.GrantCount(); ++k)
        grants.push_back(procedure.Grants(k)->GetDdlText(false));
      AddGrants(items, "Grants on procedure " + procedure.GetSqlName(), std::move(grants));
    }
  }
  for (int i = 0; i < schema.RoleCount(); ++i) {
    const TMetaRole& role = *schema.Roles(i);
    AddText(items, rkRole, "Role " + role.GetSqlName(), role.GetOwnDdlText(false));
    if (o.Grants) {
      std::vector<std::string> grants;
      for (int k = 0; k < role.GrantCount(); ++k)
        grants.push_back(role.Grants(k)->GetDdlText(false));
      AddGrants(items, "Grants of role " + role.GetSqlName(), std::move(grants));
    }
  }
  CollectStatements(items, schema, o);
  return items;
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
    for (const TArrayInfo& array : layout_.Arrays)
      arraySlices_[array.ColumnIndex] = array.SliceSize;
    for (const XSQLVAR& var : layout_.Descriptors)
      size += 1 + 2 + static_cast<uint16_t>(var.sqllen) + 12;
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
  int32_t BlobSize(int column) const { return blobSizes_[column]; }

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
        std::memcpy(out, &blobSizes_[c], 4);
        std::memcpy(out + 4, &blobHashes_[c], 8);
        return out + 12;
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
  }

  void ReadBlob(int c) {
    TOpenBlob blob(library_);
    library_.OpenBlob(database_, transaction_, blob.Handle, row_.ReadQuad(c), "");
    size_t used = 0;
    for (;;) {
      if (blobBuffer_.size() - used < 0xFFFF) blobBuffer_.resize(blobBuffer_.size() * 2 + 0x10000);
      uint16_t actual = 0;
      const bool more =
          library_.ReadBlobSegment(blob.Handle, actual, 0xFFFF, blobBuffer_.data() + used);
      used += actual;
      if (!more) break;
    }
    library_.CloseBlob(blob.Handle);
    if (used > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      throw Exception(fmt::format("a blob of {} bytes is too large to compare", used));
    blobSizes_[c] = static_cast<int32_t>(used);
    blobHashes_[c] = XXH3_64bits(blobBuffer_.data(), used);
  }

  TSQLResult& row_;
  TRowLayout layout_;
  int columns_;
  std::vector<int> inlined_;
  std::vector<int> keyColumns_;
  TDrelLibrary& library_;
  isc_db_handle& database_;
  isc_tr_handle& transaction_;
  std::vector<int32_t> arraySlices_;
  std::vector<int32_t> blobSizes_;
  std::vector<uint64_t> blobHashes_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> blobBuffer_;
};

// One row of a fetched area: its columns start at First.
struct TRowView {
  TSQLResult& Fields;
  const TRowHasher& Hasher;
  int First;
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

  // Connects, starts the snapshot and reads the schema, then every table.
  void Read() {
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
      Schema = std::make_unique<TMetaDatabase>();
      Schema->LoadFromDatabase(transaction_);
      Items = CollectSchema(*Schema, options_);
      if (!options_.Data) return;
      for (int i = 0; i < Schema->TableCount(); ++i) {
        TMetaTable& table = *Schema->Tables(i);
        if (table.IsTemporary()) continue;
        TDigest& digest = Digests[table.GetSqlName()];
        Scan(table, [&](uint64_t key, const XXH128_hash_t& row, const TRowView&) {
          const TUint128 wide = Wide(row);
          ++digest.Rows;
          digest.Sum += wide;
          ++digest.BucketRows[BucketOf(key)];
          digest.BucketSums[BucketOf(key)] += wide;
          return true;
        });
        Rows += digest.Rows;
      }
    });
  }

  // The key and row hashes of the table's rows in one bucket, sorted.
  std::vector<TRowKey> Bucket(const std::string& tableName, int bucket) {
    std::vector<TRowKey> keys;
    Guarded([&] {
      Scan(*Table(tableName), [&](uint64_t key, const XXH128_hash_t& row, const TRowView&) {
        if (BucketOf(key) == bucket) keys.push_back({key, row.low64});
        return true;
      });
    });
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  // The key of the first row whose hashes are `wanted`, as text: the key
  // columns' values, or every column's when the table has no key.
  std::string KeyText(const std::string& tableName, const TRowKey& wanted) {
    std::string text;
    Guarded([&] {
      const TMetaTable& table = *Table(tableName);
      const std::vector<int> keyColumns = KeyColumns(table);
      Scan(table, [&](uint64_t key, const XXH128_hash_t& row, const TRowView& view) {
        if (key != wanted.Key || row.low64 != wanted.Row) return true;
        const std::vector<const TMetaTableField*> fields = StoredFields(table);
        std::vector<int> shown = keyColumns;
        if (shown.empty())
          for (size_t c = 0; c < fields.size(); ++c) shown.push_back(static_cast<int>(c));
        for (const int c : shown) {
          if (!text.empty()) text += ", ";
          text += fields[c]->GetSqlName() + "=" + ValueText(view, view.First + c);
        }
        return false;
      });
    });
    return text;
  }

  std::unique_ptr<TMetaDatabase> Schema;
  TItems Items;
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

  TMetaTable* Table(const std::string& name) const {
    return Schema->Tables(Schema->FindTableIndex(name));
  }

  // The columns a copy has: those that are not computed, in field order.
  static std::vector<const TMetaTableField*> StoredFields(const TMetaTable& table) {
    std::vector<const TMetaTableField*> fields;
    for (int i = 0; i < table.FieldCount(); ++i)
      if (table.Fields(i)->ComputedText.empty()) fields.push_back(table.Fields(i));
    return fields;
  }

  // The positions of the primary key's columns in the select.
  static std::vector<int> KeyColumns(const TMetaTable& table) {
    std::vector<int> columns;
    if (table.PrimaryCount() < 1) return columns;
    const std::vector<const TMetaTableField*> fields = StoredFields(table);
    const TMetaPrimary& key = *table.Primary(0);
    for (int i = 0; i < key.KeyFieldCount(); ++i) {
      const auto at = std::find(fields.begin(), fields.end(), key.KeyFields(i));
      if (at != fields.end()) columns.push_back(static_cast<int>(at - fields.begin()));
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
  void Scan(const TMetaTable& table, Visit visit) {
    const std::vector<const TMetaTableField*> fields = StoredFields(table);
    const int columns = std::max<int>(static_cast<int>(fields.size()), 1);
    std::string select = "select ";
    for (size_t i = 0; i < fields.size(); ++i)
      select += (i > 0 ? ", " : "") + fields[i]->GetSqlName();
    if (fields.empty()) select += "1";
    select += " from " + table.GetSqlName();
    TDrelQuery& query = *query_;
    query.SetSQLText(select);
    query.EnterPrepared();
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
      while (slots > 1 && BlockText(table, fields, blobs, slots).size() > kMaxBlockText) slots /= 2;
    }
    if (slots > 1) {
      try {
        query.SetSQLText(BlockText(table, fields, blobs, slots));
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
      TRowHasher hasher(result, columns, inlined, KeyColumns(table), library, database_.Handle,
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
  static std::string BlockText(const TMetaTable& table,
                               const std::vector<const TMetaTableField*>& fields,
                               const std::vector<int>& blobs, int slots) {
    const std::string name = table.GetSqlName();
    const int columns = static_cast<int>(fields.size());
    std::string text = "EXECUTE BLOCK RETURNS (N$ INTEGER";
    for (int k = 0; k < slots; ++k) {
      for (int c = 0; c < columns; ++c)
        text += fmt::format(", P${}_{} TYPE OF COLUMN {}.{}", k, c, name, fields[c]->GetSqlName());
      for (const int c : blobs)
        text += fmt::format(", B${}_{} VARCHAR({}) CHARACTER SET OCTETS", k, c, kInlineBlobBytes);
    }
    text += ")\r\nAS\r\nDECLARE C$ CURSOR FOR (SELECT ";
    for (int c = 0; c < columns; ++c)
      text += fmt::format("{}R$.{}", c > 0 ? ", " : "", fields[c]->GetSqlName());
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

std::string ActiveWord(int state) { return state == 1 ? "active" : "inactive"; }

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

  void CompareItems(const TItems& a, const TItems& b) {
    auto i = a.begin();
    auto k = b.begin();
    while (i != a.end() || k != b.end()) {
      ++result_.Objects;
      if (k == b.end() || (i != a.end() && i->first < k->first)) {
        Difference(fmt::format("Missing in {}: {}", o_.NameB, i->second.Label));
        ++i;
      } else if (i == a.end() || k->first < i->first) {
        Difference(fmt::format("Only in {}: {}", o_.NameB, k->second.Label));
        ++k;
      } else {
        CompareItem(i->second, k->second);
        ++i;
        ++k;
      }
    }
  }

 private:
  void CompareItem(const TItem& a, const TItem& b) {
    if (a.HasText && b.HasText && a.Text != b.Text)
      Difference(fmt::format("{} differs: {}", a.Label, FirstDifference(a.Text, b.Text, o_)));
    if (a.State >= 0 && b.State >= 0 && a.State != b.State)
      Difference(fmt::format("{}: {} in {}, {} in {}", a.Label, ActiveWord(a.State), o_.NameA,
                             ActiveWord(b.State), o_.NameB));
    if (a.HasValue && b.HasValue && a.Value != b.Value)
      Difference(
          fmt::format("{}: {} in {}, {} in {}", a.Label, a.Value, o_.NameA, b.Value, o_.NameB));
  }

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
  RunBoth(
      stop, [&] { sideA.Read(); }, [&] { sideB.Read(); });
  result.RowsA = sideA.Rows;
  result.RowsB = sideB.Rows;

  TComparer comparer(options, report, result);
  comparer.CompareItems(sideA.Items, sideB.Items);
  if (!options.Data) return result;

  // Tables missing on one side are named with the schema, unless it was
  // left out.
  const auto& digestsA = sideA.Digests;
  const auto& digestsB = sideB.Digests;
  if (!options.Schema) {
    for (const auto& [name, digest] : digestsA)
      if (!digestsB.contains(name))
        comparer.Difference(fmt::format("Missing in {}: Table {}", options.NameB, name));
    for (const auto& [name, digest] : digestsB)
      if (!digestsA.contains(name))
        comparer.Difference(fmt::format("Only in {}: Table {}", options.NameB, name));
  }
  for (const auto& [name, digestA] : digestsA) {
    const auto found = digestsB.find(name);
    if (found == digestsB.end()) continue;
    const TDigest& digestB = found->second;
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
          stop, [&] { keysA = sideA.Bucket(name, bucket); },
          [&] { keysB = sideB.Bucket(name, bucket); });
    TRowKey row{};
    int where = 0;
    if (FindDifferingRow(keysA, keysB, row, where)) {
      const bool keyed =
          sideA.Schema->Tables(sideA.Schema->FindTableIndex(name))->PrimaryCount() > 0;
      const std::string key = where == 1 ? sideB.KeyText(name, row) : sideA.KeyText(name, row);
      const std::string what = keyed ? "the row " + key : "a row (" + key + ")";
      if (where == 0) line += fmt::format("; {} differs", what);
      if (where == -1) line += fmt::format("; {} is missing in {}", what, options.NameB);
      if (where == 1) line += fmt::format("; {} is only in {}", what, options.NameB);
    }
    comparer.Difference(line);
  }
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
  return options;
}

std::string VerifyResultText(const TVerifyResult& result) {
  if (result.Equal())
    return fmt::format("Verify: the databases are equal ({} object(s), {} table(s) with {} rows).",
                       result.Objects, result.Tables, result.RowsA);
  return fmt::format("Verify: {} difference(s).", result.Differences);
}
