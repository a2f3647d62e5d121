// Databases for the schema script and stream tests: one that uses every
// object kind (with non-ASCII text in names, defaults, sources and
// messages), loading through a UTF8 connection, and comparing two databases'
// metadata through isql.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "drel_transaction.h"
#include "drelmetadata.h"
#include "isql.h"
#include "testdb.h"

// Every object kind the schema model knows, in an isql script.
inline constexpr const char* kEveryKindScript = R"SQL(
CREATE ROLE R_CLERK;
CREATE ROLE "Auditor";
DECLARE EXTERNAL FUNCTION ADDONE INTEGER RETURNS INTEGER BY VALUE
  ENTRY_POINT 'addone' MODULE_NAME 'tarvik_udf';
DECLARE EXTERNAL FUNCTION STRLEN CSTRING(32767) RETURNS INTEGER BY VALUE
  ENTRY_POINT 'IB_UDF_strlen' MODULE_NAME 'ib_udf';
CREATE DOMAIN D_MONEY AS DECIMAL(12,2) DEFAULT 0 CHECK (VALUE >= 0);
CREATE DOMAIN D_NAME AS VARCHAR(20) CHARACTER SET UTF8 DEFAULT 'Zoë' NOT NULL;
CREATE DOMAIN D_FLAG AS BOOLEAN;
CREATE DOMAIN D_TEXT AS BLOB SUB_TYPE TEXT CHARACTER SET UTF8;
CREATE GENERATOR G_ONE;
SET GENERATOR G_ONE TO 42;
CREATE GENERATOR G_BIG;
SET GENERATOR G_BIG TO 5000000000;
CREATE EXCEPTION E_ACCENT 'Prix réduit: ''déjà'' payé';
CREATE TABLE CUSTOMER (
  ID INTEGER NOT NULL,
  NAME D_NAME,
  "Note" VARCHAR(30) CHARACTER SET WIN1252 DEFAULT 'café',
  BALANCE D_MONEY,
  RATE NUMERIC(9,3),
  ACTIVE D_FLAG,
  FLAGS SMALLINT [1:3],
  MEMO BLOB SUB_TYPE TEXT CHARACTER SET UTF8,
  PICTURE BLOB SUB_TYPE 0 SEGMENT SIZE 4096,
  TOTAL COMPUTED BY (BALANCE * 2),
  CONSTRAINT PK_CUSTOMER PRIMARY KEY (ID),
  UNIQUE (NAME),
  CONSTRAINT CK_RATE CHECK (RATE < 100),
  CHECK (BALANCE <> 13),
  CHECK ("Note" <> 'déjà vu')
);
CREATE TABLE "ORDER" (
  ORDER_ID BIGINT NOT NULL PRIMARY KEY,
  CUSTOMER_ID INTEGER,
  "Date" DATE DEFAULT CURRENT_DATE,
  AT_TIME TIME,
  STAMP TIMESTAMP,
  WEIGHT DOUBLE PRECISION,
  SCORE FLOAT,
  CODE CHAR(4) CHARACTER SET ISO8859_1,
  CONSTRAINT FK_ORDER_CUSTOMER FOREIGN KEY (CUSTOMER_ID) REFERENCES CUSTOMER (ID)
    ON DELETE CASCADE ON UPDATE SET NULL,
  CONSTRAINT UQ_ORDER_CODE UNIQUE (CODE, "Date") USING DESC INDEX IX_ORDER_CODE
);
CREATE TABLE LINE (
  ORDER_ID BIGINT NOT NULL REFERENCES "ORDER",
  POS SMALLINT NOT NULL,
  PRIMARY KEY (ORDER_ID, POS)
);
CREATE DESCENDING INDEX IX_CUSTOMER_BALANCE ON CUSTOMER (BALANCE);
CREATE UNIQUE INDEX IX_CUSTOMER_RATE ON CUSTOMER (RATE, ID);
CREATE INDEX IX_ORDER_STAMP ON "ORDER" (STAMP);
ALTER INDEX IX_ORDER_STAMP INACTIVE;
CREATE VIEW V_CUSTOMER (ID, NAME, BALANCE) AS
  SELECT ID, NAME, BALANCE FROM CUSTOMER WHERE BALANCE > 0;
SET TERM ^ ;
CREATE PROCEDURE P_LIST (MINIMUM NUMERIC(12,2))
RETURNS (ID INTEGER, NAME VARCHAR(20) CHARACTER SET UTF8,
         MEMO BLOB SUB_TYPE TEXT CHARACTER SET UTF8)
AS
BEGIN
  FOR SELECT ID, NAME, MEMO FROM CUSTOMER WHERE BALANCE >= :MINIMUM
      INTO :ID, :NAME, :MEMO DO
    SUSPEND;
END^
CREATE PROCEDURE P_CHECK (ID INTEGER)
AS
DECLARE VARIABLE N INTEGER;
BEGIN
  SELECT COUNT(*) FROM P_LIST(0) WHERE ID = :ID INTO :N;
  IF (N = 0) THEN EXCEPTION E_ACCENT;
END^
CREATE TRIGGER CUSTOMER_BI FOR CUSTOMER ACTIVE BEFORE INSERT POSITION 0
AS
BEGIN
  IF (NEW.ID IS NULL) THEN NEW.ID = GEN_ID(G_ONE, 1);
  NEW."Note" = 'reçu';
END^
CREATE TRIGGER CUSTOMER_AUD FOR CUSTOMER INACTIVE AFTER UPDATE OR DELETE POSITION 5
AS
BEGIN
  EXECUTE PROCEDURE P_CHECK OLD.ID;
END^
CREATE TRIGGER V_CUSTOMER_BI FOR V_CUSTOMER BEFORE INSERT POSITION 1
AS
BEGIN
  INSERT INTO CUSTOMER (ID, NAME, BALANCE) VALUES (NEW.ID, NEW.NAME, NEW.BALANCE);
END^
SET TERM ; ^
GRANT R_CLERK TO ANN WITH ADMIN OPTION;
GRANT "Auditor" TO BOB;
GRANT ALL ON CUSTOMER TO R_CLERK;
GRANT SELECT, INSERT ON "ORDER" TO ANN WITH GRANT OPTION;
GRANT SELECT ON CUSTOMER TO PROCEDURE P_LIST;
GRANT SELECT ON CUSTOMER TO VIEW V_CUSTOMER;
GRANT INSERT ON CUSTOMER TO TRIGGER V_CUSTOMER_BI;
GRANT UPDATE (NAME, BALANCE) ON CUSTOMER TO BOB;
GRANT REFERENCES (ID) ON CUSTOMER TO "Auditor";
GRANT SELECT ON V_CUSTOMER TO ANN WITH GRANT OPTION;
GRANT UPDATE (NAME) ON V_CUSTOMER TO BOB;
GRANT EXECUTE ON PROCEDURE P_LIST TO ANN;
GRANT EXECUTE ON PROCEDURE P_CHECK TO R_CLERK WITH GRANT OPTION;
GRANT EXECUTE ON PROCEDURE P_CHECK TO TRIGGER CUSTOMER_AUD;
)SQL";

// Creates an empty database (default character set NONE) at `path`.
inline void MakeEmptyDatabase(const std::string& path) { CreateTestDatabase(path).reset(); }

// Creates the database that uses every object kind at `path`.
inline void MakeEveryKindDatabase(const std::string& path) {
  MakeEmptyDatabase(path);
  RunIsql(path, kEveryKindScript);
}

// Loads the schema of the database at `path` through a UTF8 connection, in
// a transaction that is rolled back afterwards.
inline std::unique_ptr<TMetaDatabase> LoadSchemaUtf8(const std::string& path) {
  auto schema = std::make_unique<TMetaDatabase>();
  auto database = MakeDatabase(path);
  database->SetParamValue("lc_ctype", "UTF8");
  TDrelTransaction transaction;
  transaction.SetDataBase(database.get());
  try {
    schema->LoadFromDatabase(transaction);
  } catch (...) {
    transaction.Rollback();
    throw;
  }
  transaction.Rollback();
  return schema;
}

// `isql -x` of a database cut into its blank-line separated blocks, with the
// table check constraints sorted: their order follows the server's generated
// names, which a replay does not keep.
inline std::vector<std::string> ComparableSchema(const std::string& path) {
  std::istringstream text(ExtractSchema(path));
  std::vector<std::string> blocks;
  std::vector<std::string> checks;
  std::string block;
  std::string line;
  auto flush = [&] {
    if (block.empty()) return;
    const bool check =
        block.rfind("ALTER TABLE ", 0) == 0 && block.find("CHECK") != std::string::npos;
    (check ? checks : blocks).push_back(block);
    block.clear();
  };
  while (std::getline(text, line)) {
    if (line.empty()) {
      flush();
    } else {
      block += line + "\n";
    }
  }
  flush();
  std::sort(checks.begin(), checks.end());
  blocks.insert(blocks.end(), checks.begin(), checks.end());
  return blocks;
}

// The current value of every generator of `schema` in the database at `path`.
inline std::string GeneratorValues(const std::string& path, const TMetaDatabase& schema) {
  std::string query = "SET LIST ON;\n";
  for (int i = 0; i < schema.GeneratorCount(); ++i) {
    const std::string& name = schema.Generators(i)->Name;
    query += "SELECT '" + name + "' AS G, GEN_ID(" + name + ", 0) AS V FROM RDB$DATABASE;\n";
  }
  return RunIsql(path, query);
}
