#include "job_compare.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "clone.h"
#include "drellib_result.h"
#include "isql.h"
#include "pump.h"
#include "testdb.h"

namespace {

// The backslash is escaped along with the unprintable bytes, which keeps the image unambiguous: a
// zero byte becomes \x00, while the four stored characters \x00 become \x5Cx00.
void AppendPrintable(std::string& image, const char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // As unsigned, a byte from 0x80 up compares above 0x7f whatever the sign of char: 0xE9 takes
    // the escape branch and is written \xE9.
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\')
      image += static_cast<char>(c);
    else
      image += fmt::format("\\x{:02X}", c);
  }
}

// The null test comes first because nothing behind a null column may be read. Blob and array
// contents get a prefix, so an empty blob shows as "blob:" and differs from both NULL and an empty
// string.
std::string ColumnImage(TSQLResult& row, int i) {
  if (row.IsNull(i)) return "NULL";
  std::string image;
  const XSQLVAR& var = row.Var(i);
  switch (row.FieldKind(i)) {
    case fkBlob: {
      TBlobData contents;
      // Copying the struct out avoids assuming that the row buffer is aligned for TBlobData.
      std::memcpy(&contents, row.BlobData(i), sizeof contents);
      image = "blob:";
      AppendPrintable(image, reinterpret_cast<const char*>(contents.BlobBuffer), contents.BlobSize);
      break;
    }
    case fkArray: {
      // The column itself does not tell how long its slice is; ArrayInfos does, with the column
      // index as key. An fkArray column therefore needs its entry there.
      const auto info = std::find_if(row.ArrayInfos.begin(), row.ArrayInfos.end(),
                                     [i](const TArrayInfo& a) { return a.ColumnIndex == i; });
      image = "array:";
      AppendPrintable(image, reinterpret_cast<const char*>(row.ArrayData(i)), info->SliceSize);
      break;
    }
    // The data of a VARCHAR starts with a two-byte length. 'Main' in a VARCHAR(30) has length 4
    // and its text at sqldata + 2; what follows those four bytes is not part of the value and
    // stays out of the image.
    case fkVarchar: {
      uint16_t length;
      std::memcpy(&length, var.sqldata, sizeof length);
      AppendPrintable(image, var.sqldata + 2, length);
      break;
    }
    default:
      // Fixed-size values are shown as they are stored, all sqllen bytes: a CHAR keeps its
      // padding, and a number appears as raw bytes without its scale. On a little-endian machine
      // 123.4 in a NUMERIC(4,1) is the smallint 1234, 0x04D2, and gives \xD2\x04. The cast matters
      // because sqllen is a signed short: a length above 32767 would otherwise turn into a huge
      // size_t.
      AppendPrintable(image, var.sqldata, static_cast<uint16_t>(var.sqllen));
  }
  return image;
}

// Makes a delimited identifier, which keeps the case of the name as stored. A quote inside the
// name is doubled: A"B becomes "A""B".
std::string DoubleQuoted(const std::string& name) {
  std::string result = "\"";
  for (char c : name) {
    result += c;
    if (c == '"') result += '"';
  }
  return result + '"';
}

}  // namespace

void UseDatabases(TJobContext& context, const std::string& source, const std::string& dest,
                  TLines& log) {
  // The first pair fixes the element type as a pointer and a string, so the second can be a bare
  // brace list. The pointer lets the loop change the context's own database objects.
  for (auto [database, path] :
       {std::pair{&context.SrcDatabase, source}, {&context.DstDatabase, dest}}) {
    database->DatabaseName = path;
    // Without ISC_USER the user name stays as the context already has it.
    if (const char* user = std::getenv("ISC_USER")) database->SetUserName(user);
  }
  // The callback holds a reference to the caller's vector, which must live for as long as the
  // context may still log.
  context.AppendLogLine = [&log](const std::string& line) { log.push_back(line); };
}

namespace {

// One connection to a local database, read in one snapshot.
class TReader {
 public:
  explicit TReader(const std::string& path) : database_(MakeDatabase(path)) {
    transaction_.SetDataBase(database_.get());
  }
  // Commit precedes Disconnect because the server refuses to detach while a transaction is open.
  // Exceptions end here since a destructor that lets one out terminates the program, which would
  // hide the test failure being unwound.
  ~TReader() {
    try {
      transaction_.Commit();
      database_->Disconnect();
    } catch (...) {
    }
  }

  // One line comes back per row, in the order the server delivers them, with the columns joined by
  // '|'. A SELECT without rows gives an empty vector. The whole result is collected before
  // returning, so callers can loop over it and run further queries on the same reader.
  TLines Rows(const std::string& select) {
    TDrelQuery query(&transaction_);
    // A row is turned into text before Next moves on, so the query has no need to keep the rows
    // already passed.
    query.CachedFetch = false;
    // ColumnImage takes blob contents straight from the row and opens no blob itself.
    query.FetchBlobs = true;
    query.SetSQLText(select);
    TLines rows;
    for (query.Open(true); !query.Eof(); query.Next()) {
      TSQLResult& row = query.Fields();
      std::string line;
      for (int i = 0; i < row.ColumnCount(); ++i) {
        if (i > 0) line += '|';
        line += ColumnImage(row, i);
      }
      rows.push_back(std::move(line));
    }
    // Closing the query leaves the transaction open, so that the next call of Rows reads in the
    // same one. The destructor commits it.
    query.Close(etmStayIn);
    return rows;
  }

 private:
  // Declared before transaction_ and so destroyed after it; the transaction refers to this object
  // through the raw pointer given in the constructor.
  std::unique_ptr<TDrelDataBase> database_;
  TDrelTransaction transaction_;
};

}  // namespace

// The temporary reader lives until the rows have been built, then commits and disconnects. Unlike
// the functions below, this one does not sort: where order matters, the SELECT has to set it.
TLines QueryRows(const std::string& path, const std::string& select) {
  return TReader(path).Rows(select);
}

// The list of tables and the rows of the tables are read through one reader, hence in one
// transaction. TRIM is needed in the catalog query because system names may come padded with
// blanks, which would become part of the quoted name. Views are recognised by their RDB$VIEW_BLR.
std::map<std::string, TLines> TableContents(const std::string& path) {
  TReader reader(path);
  std::map<std::string, TLines> contents;
  for (const std::string& table :
       reader.Rows("SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS "
                   "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 AND RDB$VIEW_BLR IS NULL")) {
    TLines rows = reader.Rows("SELECT * FROM " + DoubleQuoted(table));
    // Duplicate rows survive the sort, so a row copied twice or lost once still shows up as a
    // difference.
    std::sort(rows.begin(), rows.end());
    contents[table] = std::move(rows);
  }
  return contents;
}

std::map<std::string, int64_t> GeneratorValues(const std::string& path) {
  TReader reader(path);
  std::map<std::string, int64_t> values;
  for (const std::string& name : reader.Rows("SELECT TRIM(RDB$GENERATOR_NAME) FROM RDB$GENERATORS "
                                             "WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0")) {
    // Adding 0 with GEN_ID reads the generator without moving it. The cast makes the server write
    // the number as text, since ColumnImage would show a BIGINT as raw bytes; the longest value,
    // -9223372036854775808, takes 20 characters. RDB$DATABASE has exactly one row, which is the
    // one at(0) takes.
    const TLines value = reader.Rows("SELECT CAST(GEN_ID(" + DoubleQuoted(name) +
                                     ", 0) AS VARCHAR(21)) FROM RDB$DATABASE");
    values[name] = std::stoll(value.at(0));
  }
  return values;
}

// COALESCE guards the nullable columns because one NULL operand makes a whole concatenation NULL,
// and the line would lose its name. A trigger on a database event, for example, has no relation.
// IX_STREET_LEN from the script below gives "index IX_STREET_LEN on STREET unique 0 descending 0
// inactive 1".
TLines ObjectStates(const std::string& path) {
  TReader reader(path);
  TLines states = reader.Rows(
      "SELECT 'index ' || TRIM(RDB$INDEX_NAME) || ' on ' || TRIM(RDB$RELATION_NAME) || "
      "' unique ' || COALESCE(RDB$UNIQUE_FLAG, 0) || ' descending ' || "
      "COALESCE(RDB$INDEX_TYPE, 0) || ' inactive ' || COALESCE(RDB$INDEX_INACTIVE, 0) "
      "FROM RDB$INDICES WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0");
  for (std::string& line :
       reader.Rows("SELECT 'trigger ' || TRIM(RDB$TRIGGER_NAME) || ' on ' || "
                   "COALESCE(TRIM(RDB$RELATION_NAME), '') || ' type ' || RDB$TRIGGER_TYPE || "
                   "' position ' || COALESCE(RDB$TRIGGER_SEQUENCE, 0) || ' inactive ' || "
                   "COALESCE(RDB$TRIGGER_INACTIVE, 0) "
                   "FROM RDB$TRIGGERS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"))
    states.push_back(std::move(line));
  // G_STEP from the script gives "generator G_STEP start 100 step 10". The current value is not
  // part of this line; GeneratorValues reads it.
  for (std::string& line : reader.Rows(
           "SELECT 'generator ' || TRIM(RDB$GENERATOR_NAME) || ' start ' || "
           "COALESCE(RDB$INITIAL_VALUE, 0) || ' step ' || COALESCE(RDB$GENERATOR_INCREMENT, 1) "
           "FROM RDB$GENERATORS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0"))
    states.push_back(std::move(line));
  // Normalising has to come before sorting, or the order would still follow the numbers in the
  // generated names.
  for (std::string& line : states) line = NormaliseGeneratedNames(line);
  std::sort(states.begin(), states.end());
  return states;
}

// Starts from the constraint, goes to the key's own index I, and from there through
// RDB$FOREIGN_KEY to the index RI that it refers to. Joining the segments of both on their
// position pairs the columns, so a key of two columns gives two lines. The join with
// RDB$REF_CONSTRAINTS drops constraints that are not foreign keys.
TLines ForeignKeyDefinitions(const std::string& path) {
  TReader reader(path);
  // FK_STREET_CITY, for example, gives "key FK_STREET_CITY on STREET column 0 CITY_ID references
  // CITY ID of PK_CITY update CASCADE delete SET NULL index FK_STREET_CITY descending 0".
  TLines keys = reader.Rows(
      "SELECT 'key ' || TRIM(RC.RDB$CONSTRAINT_NAME) || ' on ' || TRIM(RC.RDB$RELATION_NAME) || "
      "' column ' || S.RDB$FIELD_POSITION || ' ' || TRIM(S.RDB$FIELD_NAME) || "
      "' references ' || TRIM(RI.RDB$RELATION_NAME) || ' ' || TRIM(RS.RDB$FIELD_NAME) || "
      "' of ' || TRIM(REF.RDB$CONST_NAME_UQ) || ' update ' || TRIM(REF.RDB$UPDATE_RULE) || "
      "' delete ' || TRIM(REF.RDB$DELETE_RULE) || ' index ' || TRIM(I.RDB$INDEX_NAME) || "
      "' descending ' || COALESCE(I.RDB$INDEX_TYPE, 0) "
      "FROM RDB$RELATION_CONSTRAINTS RC "
      "JOIN RDB$REF_CONSTRAINTS REF ON REF.RDB$CONSTRAINT_NAME = RC.RDB$CONSTRAINT_NAME "
      "JOIN RDB$INDICES I ON I.RDB$INDEX_NAME = RC.RDB$INDEX_NAME "
      "JOIN RDB$INDICES RI ON RI.RDB$INDEX_NAME = I.RDB$FOREIGN_KEY "
      "JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
      "JOIN RDB$INDEX_SEGMENTS RS ON RS.RDB$INDEX_NAME = RI.RDB$INDEX_NAME "
      "AND RS.RDB$FIELD_POSITION = S.RDB$FIELD_POSITION");
  std::sort(keys.begin(), keys.end());
  return keys;
}

TLines ComparableSchema(const std::string& path) {
  const std::string text = ExtractSchema(path);
  TLines blocks;
  std::string block;
  std::istringstream lines(text);
  std::string line;
  // Ends the current block. Several blank lines in a row add nothing, because an empty block is
  // skipped; clear() is needed since a moved-from string has no specified content.
  auto flush = [&] {
    if (!block.empty()) blocks.push_back(std::move(block));
    block.clear();
  };
  while (std::getline(lines, line)) {
    // A line holding just blanks or a carriage return separates blocks too.
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      flush();
      continue;
    }
    block += line;
    block += '\n';
  }
  // The last block may end with the text and have no blank line after it.
  flush();
  std::sort(blocks.begin(), blocks.end());
  return blocks;
}

void SetIdentifierAndCommit(TDrelDataBase& database, isc_tr_handle& transaction,
                            const std::string& table, const std::string& column, int32_t id,
                            short type, TQuad value) {
  TDrelLibrary& library = database.ClientLibrary();
  alignas(XSQLDA) char block[XSQLDA_LENGTH(2)] = {};
  auto* area = reinterpret_cast<XSQLDA*>(block);
  area->version = SQLDA_VERSION1;
  area->sqln = area->sqld = 2;
  area->sqlvar[0].sqltype = type;
  area->sqlvar[0].sqllen = sizeof value;
  area->sqlvar[0].sqldata = reinterpret_cast<ISC_SCHAR*>(value.data());
  area->sqlvar[1].sqltype = SQL_LONG;
  area->sqlvar[1].sqllen = sizeof id;
  area->sqlvar[1].sqldata = reinterpret_cast<ISC_SCHAR*>(&id);
  library.ExecuteImmediateSql(database.Handle, transaction,
                              "UPDATE " + table + " SET " + column + " = ? WHERE ID = ?", 3, area);
  library.CommitTransaction(transaction);
}

void StoreArray(const std::string& path, const std::string& table, const std::string& column,
                int32_t id, const std::vector<std::pair<short, short>>& bounds, void* slice,
                int32_t length) {
  auto database = MakeDatabase(path);
  database->Connect();
  TDrelLibrary& library = database->ClientLibrary();
  isc_tr_handle transaction = 0;
  library.BeginTransaction(transaction, &database->Handle, "");
  ISC_ARRAY_DESC desc{};
  library.LookupArrayBounds(database->Handle, transaction, table, column, desc);
  for (size_t d = 0; d < bounds.size(); ++d) {
    desc.array_desc_bounds[d].array_bound_lower = bounds[d].first;
    desc.array_desc_bounds[d].array_bound_upper = bounds[d].second;
  }
  TQuad array{};
  library.WriteArraySlice(database->Handle, transaction, array, desc, slice, length);
  SetIdentifierAndCommit(*database, transaction, table, column, id, SQL_ARRAY, array);
  database->Disconnect();
}

int32_t PageSizeOf(const std::string& path) {
  auto database = MakeDatabase(path);
  const int32_t size = database->InfoValue(isc_info_page_size);
  database->Disconnect();
  return size;
}

int CountLines(const TLines& log, const std::string& line) {
  return static_cast<int>(std::count(log.begin(), log.end(), line));
}

int FindLine(const TLines& log, const std::string& line) {
  const auto found = std::find(log.begin(), log.end(), line);
  return found == log.end() ? -1 : static_cast<int>(found - log.begin());
}

namespace {

// SCRATCH uses up some of the numbers the server puts into generated names, so a copy will number
// its own differently. The inserts run with the triggers active, and expected contents must allow
// for that: street 101 gets LEN_M 1 from STREET_BIU, the insert into V_REGION adds region 3, and
// the two streets log through C_LOG with the ids -6 and -5, which moves G_NEG from -7 to -5.
// A_CALLER sorts before the B_CALLEE it calls, which matters to a job that creates procedures by
// name.
const char* const kEveryKindScript = R"(
CREATE TABLE SCRATCH (ID INTEGER NOT NULL PRIMARY KEY, R INTEGER UNIQUE);
DROP TABLE SCRATCH;
CREATE ROLE R_READER;
CREATE ROLE "Mixed Role";
DECLARE EXTERNAL FUNCTION UDF_ABS DOUBLE PRECISION RETURNS DOUBLE PRECISION BY VALUE
  ENTRY_POINT 'IB_UDF_abs' MODULE_NAME 'ib_udf';
DECLARE EXTERNAL FUNCTION UDF_LOWER CSTRING(255) NULL RETURNS CSTRING(255) FREE_IT
  ENTRY_POINT 'IB_UDF_lower' MODULE_NAME 'ib_udf';
CREATE DOMAIN D_ID AS INTEGER NOT NULL;
CREATE DOMAIN D_MONEY AS NUMERIC(15,2) DEFAULT 0 CHECK (VALUE >= 0);
CREATE DOMAIN D_CODE AS CHAR(3) CHARACTER SET WIN1252 DEFAULT 'ABC' CHECK (VALUE > 'A');
CREATE DOMAIN D_FLAG AS BOOLEAN DEFAULT FALSE;
CREATE DOMAIN D_GRID AS SMALLINT [0:3, 1:2];
CREATE DOMAIN D_TEXT AS BLOB SUB_TYPE 1 SEGMENT SIZE 120 CHARACTER SET WIN1252;
CREATE SEQUENCE G_BIG;
SET GENERATOR G_BIG TO 5000000000;
CREATE SEQUENCE G_NEG;
SET GENERATOR G_NEG TO -7;
CREATE SEQUENCE G_ZERO;
CREATE SEQUENCE G_STEP START WITH 100 INCREMENT BY 10;
CREATE EXCEPTION E_NEGATIVE 'Value can''t be negative';
CREATE EXCEPTION E_EMPTY 'Nothing to do';
CREATE TABLE ALL_TYPES (
  ID D_ID,
  S SMALLINT, I INTEGER, B BIGINT, F FLOAT, D DOUBLE PRECISION,
  N1 NUMERIC(4,1), N2 NUMERIC(9,2), N3 NUMERIC(18,4), DC DECIMAL(9,3),
  DT DATE, TM TIME, TS TIMESTAMP, BO BOOLEAN,
  C_NONE CHAR(10) CHARACTER SET NONE, C_OCT CHAR(4) CHARACTER SET OCTETS,
  V_WIN VARCHAR(20) CHARACTER SET WIN1252, V_UTF VARCHAR(30) CHARACTER SET UTF8,
  BL0 BLOB SUB_TYPE 0, BL1 BLOB SUB_TYPE 1 CHARACTER SET WIN1252,
  BLU BLOB SUB_TYPE 1 CHARACTER SET UTF8,
  ARR INTEGER [1:3, 0:1], ARRC CHAR(5) [1:2],
  TOTAL COMPUTED BY (I * 2),
  LABEL COMPUTED BY (C_NONE || ' / ' || V_WIN),
  AMOUNT D_MONEY DEFAULT 5 NOT NULL,
  CODE D_CODE, FLAG D_FLAG, GRID D_GRID, MEMO D_TEXT,
  "Mixed Case" INTEGER DEFAULT 0,
  CONSTRAINT PK_ALL PRIMARY KEY (ID),
  CHECK (I IS NULL OR I >= S)
);
CREATE TABLE REGION (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(20) NOT NULL UNIQUE);
CREATE TABLE CITY (
  ID INTEGER NOT NULL CONSTRAINT PK_CITY PRIMARY KEY USING DESC INDEX IX_CITY_PK,
  REGION_ID INTEGER REFERENCES REGION (ID) ON DELETE CASCADE,
  NAME VARCHAR(20),
  CONSTRAINT UQ_CITY UNIQUE (REGION_ID, NAME));
CREATE TABLE STREET (
  ID INTEGER NOT NULL PRIMARY KEY,
  CITY_ID INTEGER NOT NULL,
  NAME VARCHAR(30),
  LEN_M INTEGER,
  CONSTRAINT FK_STREET_CITY FOREIGN KEY (CITY_ID) REFERENCES CITY (ID)
    ON UPDATE CASCADE ON DELETE SET NULL,
  CONSTRAINT LEN_POSITIVE CHECK (LEN_M > 0));
CREATE TABLE NODE (
  ID INTEGER NOT NULL PRIMARY KEY,
  PARENT_ID INTEGER REFERENCES NODE (ID) ON DELETE SET NULL,
  LABEL VARCHAR(10));
CREATE TABLE AUDIT_LOG (ID INTEGER, WHAT VARCHAR(40), AT_TIME TIMESTAMP DEFAULT CURRENT_TIMESTAMP);
CREATE DESCENDING INDEX IX_STREET_NAME ON STREET (NAME);
CREATE UNIQUE INDEX IX_STREET_CITY_NAME ON STREET (CITY_ID, NAME);
CREATE INDEX IX_STREET_LEN ON STREET (LEN_M);
ALTER INDEX IX_STREET_LEN INACTIVE;
CREATE INDEX IX_NODE_UPPER ON NODE COMPUTED BY (UPPER(LABEL));
CREATE VIEW V_STREETS (STREET_ID, STREET, CITY) AS
  SELECT S.ID, S.NAME, C.NAME FROM STREET S JOIN CITY C ON C.ID = S.CITY_ID;
CREATE VIEW V_REGION AS SELECT ID, NAME FROM REGION;
SET TERM ^ ;
CREATE PROCEDURE B_CALLEE (X INTEGER) RETURNS (Y INTEGER) AS
BEGIN
  IF (X < 0) THEN EXCEPTION E_NEGATIVE;
  Y = X * 2;
  SUSPEND;
END^
CREATE PROCEDURE A_CALLER (X INTEGER) RETURNS (Z INTEGER) AS
BEGIN
  SELECT Y FROM B_CALLEE(:X) INTO :Z;
  Z = Z + GEN_ID(G_ZERO, 0);
END^
CREATE PROCEDURE C_LOG (WHAT VARCHAR(40)) AS
BEGIN
  INSERT INTO AUDIT_LOG (ID, WHAT) VALUES (GEN_ID(G_NEG, 1), :WHAT);
END^
CREATE TRIGGER STREET_BIU FOR STREET ACTIVE BEFORE INSERT OR UPDATE OR DELETE POSITION 3 AS
BEGIN
  IF (DELETING) THEN EXECUTE PROCEDURE C_LOG('street deleted');
  ELSE IF (NEW.LEN_M IS NULL) THEN NEW.LEN_M = 1;
END^
CREATE TRIGGER STREET_AI FOR STREET ACTIVE AFTER INSERT POSITION 7 AS
BEGIN
  EXECUTE PROCEDURE C_LOG('street added');
END^
CREATE TRIGGER NODE_BI FOR NODE INACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  NEW.LABEL = UPPER(NEW.LABEL);
END^
CREATE TRIGGER V_REGION_BI FOR V_REGION ACTIVE BEFORE INSERT AS
BEGIN
  INSERT INTO REGION (ID, NAME) VALUES (NEW.ID, NEW.NAME);
END^
SET TERM ; ^
GRANT SELECT ON ALL_TYPES TO PUBLIC;
GRANT SELECT, INSERT ON REGION TO ALICE, R_READER;
GRANT ALL ON CITY TO BOB WITH GRANT OPTION;
GRANT DELETE, REFERENCES ON STREET TO "Mixed Role";
GRANT UPDATE (NAME, LEN_M) ON STREET TO ALICE;
GRANT REFERENCES (ID) ON NODE TO BOB;
GRANT SELECT ON V_STREETS TO R_READER;
GRANT UPDATE (STREET) ON V_STREETS TO CAROL;
GRANT INSERT ON AUDIT_LOG TO PROCEDURE C_LOG;
GRANT EXECUTE ON PROCEDURE C_LOG TO TRIGGER STREET_BIU, TRIGGER STREET_AI;
GRANT EXECUTE ON PROCEDURE B_CALLEE TO PROCEDURE A_CALLER;
GRANT EXECUTE ON PROCEDURE A_CALLER TO ALICE WITH GRANT OPTION;
GRANT SELECT ON STREET TO VIEW V_STREETS;
GRANT R_READER TO DAVE;
GRANT "Mixed Role" TO ERIN WITH ADMIN OPTION;
COMMIT;
INSERT INTO REGION VALUES (1, 'North');
INSERT INTO REGION VALUES (2, 'South');
INSERT INTO V_REGION VALUES (3, 'East');
INSERT INTO CITY VALUES (10, 1, 'Alpha');
INSERT INTO CITY VALUES (11, 2, 'Beta');
INSERT INTO CITY VALUES (12, NULL, 'Nowhere');
INSERT INTO STREET (ID, CITY_ID, NAME, LEN_M) VALUES (100, 10, 'Main', 250);
INSERT INTO STREET (ID, CITY_ID, NAME) VALUES (101, 11, 'Side');
INSERT INTO NODE VALUES (1, NULL, 'root');
INSERT INTO NODE VALUES (2, 1, 'child');
INSERT INTO NODE VALUES (3, 2, 'leaf');
INSERT INTO ALL_TYPES (ID, S, I, B, F, D, N1, N2, N3, DC, DT, TM, TS, BO, C_NONE, C_OCT, V_WIN,
  V_UTF, BL0, BL1, BLU, AMOUNT, CODE, FLAG, MEMO, "Mixed Case")
  VALUES (1, -3, 70000, 9000000000, 1.5, -2.25e100, 123.4, -9876543.21, 12345678901234.5678,
  1.001, '2024-02-29', '23:59:59.9999', '1900-01-01 00:00:00', TRUE, 'none', x'00FF10A0',
  'win text', 'utf text', x'000102FF', 'a text blob', 'another text', 12.5, 'XYZ', TRUE, 'memo',
  42);
INSERT INTO ALL_TYPES (ID, AMOUNT, BL0) VALUES (2, 0, LPAD(CAST('' AS BLOB SUB_TYPE 0), 100000, 'xyz'));
COMMIT;
)";

}  // namespace

namespace {

// The script has to run first: it creates the row with ID 1 that both StoreArray calls update. The
// arrays are written through the API because the script's INSERT statements cannot give array
// values.
void BuildEveryKindDatabase(const std::string& path) {
  CreateTestDatabase(path, 8192, csWIN1252)->Disconnect();
  RunIsql(path, kEveryKindScript);
  // Laid out with the last index running fastest, as the slice expects: ARR[1,1] is -2 and
  // ARR[3,0] is 2147483647, the largest INTEGER.
  int32_t grid[3][2] = {{1, -2}, {3, -4}, {2147483647, 0}};
  StoreArray(path, "ALL_TYPES", "ARR", 1, {{1, 3}, {0, 1}}, grid, sizeof grid);
  // The elements are CHAR(5) without a terminator; a sixth byte per name would shift the second
  // element.
  char names[2][5] = {{'a', 'b', 'c', 'd', 'e'}, {'v', 'w', 'x', 'y', 'z'}};
  StoreArray(path, "ALL_TYPES", "ARRC", 1, {{1, 2}}, names, sizeof names);
}

}  // namespace

void MakeEveryKindDatabase(const std::string& path) {
  // Building it takes a while, so the test processes of one build share one
  // copy, made by the first that needs it, and each test gets its own copy
  // of that file. A new script gives a new name.
  const std::filesystem::path shared =
      std::filesystem::path(TARVIK_TEST_CACHE_DIR) /
      fmt::format("every-kind-{:x}.fdb", std::hash<std::string_view>{}(kEveryKindScript));
  if (!std::filesystem::exists(shared)) {
    // A child process builds it, so that the engine that wrote the file has
    // ended (and closed it) before anyone copies it. Processes that race
    // both build; the rename shows only finished files.
    const std::string building = shared.string() + fmt::format(".{}.tmp", getpid());
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
      int code = 0;
      // A failure becomes an exit code here, since unwinding further would let the child run on as
      // a second copy of the test process.
      try {
        BuildEveryKindDatabase(building);
        std::filesystem::rename(building, shared);
      } catch (const std::exception& error) {
        std::fprintf(stderr, "building %s failed: %s\n", building.c_str(), error.what());
        code = 1;
      }
      // _exit skips the exit handlers inherited from the test process, but also the flushing of
      // stdio, so that is done by hand.
      std::fflush(nullptr);
      _exit(code);
    }
    int status = 0;
    // A child killed by a signal fails the WIFEXITED test and counts as a failed build like one
    // that returned 1.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("building the every-kind database failed");
  }
  // copy_file throws when the target exists, so path must name a new file.
  std::filesystem::copy_file(shared, path);
}

// The options run after UseDatabases and can therefore override what it set; an empty function is
// skipped. EXPECT_TRUE does not stop the function, so the caller gets the log and the count even
// from a run that failed.
TPumpRun Pump(const std::string& source, const std::string& dest,
              const std::function<void(TJobContext&)>& options) {
  TJobContext context;
  TPumpRun run;
  UseDatabases(context, source, dest, run.Log);
  if (options) options(context);
  EXPECT_TRUE(RunPumpJob(context));
  run.Errors = context.ErrorCount;
  return run;
}

// The ASSERT macros return from this function alone: after a failure the calling test goes on
// unless it checks for that itself. A clone that ends with errors prints its log.
void MakeEmptyCopy(const std::string& source, const std::string& dest) {
  TJobContext context;
  TLines log;
  UseDatabases(context, source, dest, log);
  context.MetadataOnly = true;
  ASSERT_TRUE(RunCloneJob(context));
  ASSERT_EQ(context.ErrorCount, 0) << ::testing::PrintToString(log);
}
