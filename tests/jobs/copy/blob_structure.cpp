/*
 * Describes how the blobs in a database's user tables are stored, as sorted text lines by which
 * two databases can be compared. BlobStructureLines finds the tables and columns in the system
 * tables, selects each table's blob ids along with the columns that identify a row, and has
 * ReadBlobStructure walk each blob. BlobStructureText turns the segment lengths into text. The
 * queries and blob reads share one transaction, so queries close with etmStayIn and the rollback
 * comes last.
 */
#include "blob_structure.h"

#include <fmt/format.h>
#include <xxhash.h>

#include <algorithm>
#include <memory>

#include "drel_statement.h"
#include "drel_transaction.h"
#include "drellib_guards.h"
#include "drellib_result.h"

namespace {

// Makes a delimited SQL identifier, doubling inner quotes: a"b becomes "a""b". Names with lower
// case or blanks need this.
std::string Quoted(const std::string& name) {
  std::string text = "\"";
  for (const char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
  return text + "\"";
}

// The first column of every row of `sql`, trimmed.
std::vector<std::string> Names(TDrelTransaction& transaction, const std::string& sql) {
  TDrelQuery query(&transaction);
  query.SetSQLText(sql);
  std::vector<std::string> names;
  for (query.Open(true); !query.Eof(); query.Next()) {
    std::string name = query.Fields().ReadString(0);
    // For a name of blanks alone find_last_not_of gives npos, and npos + 1 is 0, so the whole name
    // is erased.
    name.erase(name.find_last_not_of(' ') + 1);
    names.push_back(name);
  }
  query.Close(etmStayIn);
  return names;
}

std::string Literal(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

TBlobStructure ReadBlobStructure(TDrelLibrary& library, isc_db_handle& database,
                                 isc_tr_handle& transaction, const TQuad& id) {
  TOpenBlob blob(library);
  library.OpenBlob(database, transaction, blob.Handle, id, "");
  TBlobStructure structure;
  structure.Stream = library.ReadBlobInfo(blob.Handle).Stream;
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(),
                                                                 XXH3_freeState);
  XXH3_64bits_reset(state.get());
  // Segment lengths have 16 bits, so this buffer takes even the longest segment whole, in one
  // read.
  std::vector<uint8_t> piece(0xFFFF);
  uint16_t actual = 0;
  while (library.ReadBlobSegment(blob.Handle, actual, 0xFFFF, piece.data())) {
    structure.Segments.push_back(actual);
    structure.Length += actual;
    // The hash covers the bytes alone: segments of 3 and 2 bytes hash like one of 5 with the same
    // contents, and only Segments tells them apart.
    XXH3_64bits_update(state.get(), piece.data(), actual);
  }
  structure.Hash = XXH3_64bits_digest(state.get());
  library.CloseBlob(blob.Handle);
  return structure;
}

std::string BlobStructureText(const TBlobStructure& blob) {
  std::string text = blob.Stream ? "stream" : "segmented";
  if (blob.Segments.empty()) return text + " none";
  for (size_t i = 0; i < blob.Segments.size();) {
    size_t run = 1;
    while (i + run < blob.Segments.size() && blob.Segments[i + run] == blob.Segments[i]) ++run;
    // Lengths 3, 3, 0 give " 3*2 0": a run of two, then a run of one without a count.
    text += run == 1 ? fmt::format(" {}", blob.Segments[i])
                     : fmt::format(" {}*{}", blob.Segments[i], run);
    i += run;
  }
  return text;
}

std::vector<std::string> BlobStructureLines(TDrelDataBase& database) {
  database.Connect();
  TDrelTransaction transaction;
  transaction.SetDataBase(&database);
  // A snapshot, so that all tables are read as of the same moment even while others write.
  transaction.SetOptions({tpConcurrency, tpRead});
  transaction.Start();
  std::vector<std::string> lines;
  const std::vector<std::string> tables =
      Names(transaction,
            "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
            "AND RDB$VIEW_BLR IS NULL AND COALESCE(RDB$RELATION_TYPE, 0) IN (0, 2) "
            "ORDER BY RDB$RELATION_NAME");
  for (const std::string& table : tables) {
    // Ends in the middle of a condition: "= 261" completes it for the blob columns, "NOT IN (261)"
    // for the others.
    const std::string columns =
        "SELECT RF.RDB$FIELD_NAME FROM RDB$RELATION_FIELDS RF JOIN RDB$FIELDS F ON "
        "F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE WHERE RF.RDB$RELATION_NAME = " +
        Literal(table) + " AND F.RDB$COMPUTED_BLR IS NULL AND F.RDB$FIELD_TYPE ";
    const std::vector<std::string> blobs =
        Names(transaction, columns + "= 261 ORDER BY RF.RDB$FIELD_POSITION");
    if (blobs.empty()) continue;
    std::vector<std::string> key = Names(
        transaction,
        "SELECT S.RDB$FIELD_NAME FROM RDB$RELATION_CONSTRAINTS C JOIN RDB$INDEX_SEGMENTS S ON "
        "S.RDB$INDEX_NAME = C.RDB$INDEX_NAME WHERE C.RDB$RELATION_NAME = " +
            Literal(table) +
            " AND C.RDB$CONSTRAINT_TYPE = 'PRIMARY KEY' ORDER BY S.RDB$FIELD_POSITION");
    if (key.empty())
      key = Names(transaction, columns + "NOT IN (261) ORDER BY RF.RDB$FIELD_POSITION");
    // The blobs come first, so blob b is column b and key part k is column blobs.size() + k: with
    // two blobs the key starts at column 2.
    std::string select = "SELECT ";
    for (const std::string& blob : blobs) select += Quoted(blob) + ", ";
    for (const std::string& column : key) select += Quoted(column) + ", ";
    select.resize(select.size() - 2);
    select += " FROM " + Quoted(table);
    TDrelQuery query(&transaction);
    query.CachedFetch = false;
    // The row then carries only blob ids, which ReadBlobStructure opens itself; contents fetched
    // with the row would lose the segment borders.
    query.FetchBlobs = false;
    query.SetSQLText(select);
    TDrelLibrary& library = database.ClientLibrary();
    for (query.Open(true); !query.Eof(); query.Next()) {
      TSQLResult& row = query.Fields();
      std::string keyText;
      for (size_t k = 0; k < key.size(); ++k) {
        const int column = static_cast<int>(blobs.size() + k);
        keyText += fmt::format("{}{}={}", k > 0 ? "," : "", key[k],
                               row.IsNull(column) ? "<null>" : row.ReadString(column));
      }
      for (size_t b = 0; b < blobs.size(); ++b) {
        const int column = static_cast<int>(b);
        if (row.IsNull(column)) continue;
        const TBlobStructure blob =
            ReadBlobStructure(library, database.Handle, transaction.Handle, row.ReadQuad(column));
        lines.push_back(fmt::format("{}.{} [{}] {} length {} hash {:016x}", table, blobs[b],
                                    keyText, BlobStructureText(blob), blob.Length, blob.Hash));
      }
    }
    query.Close(etmStayIn);
  }
  transaction.Rollback();
  // Sorts as text, so [ID=10] comes before [ID=2]; the result doesn't depend on the order in which
  // the server returns rows.
  std::sort(lines.begin(), lines.end());
  return lines;
}
