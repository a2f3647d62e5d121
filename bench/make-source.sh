#!/usr/bin/env bash
# Creates the benchmark's source database in embedded mode: four tables of
# about ROWS rows in all, mixing INTEGER and BIGINT keys, UTF8 and NONE text,
# NUMERIC, DOUBLE PRECISION, DATE and TIMESTAMP columns, text blobs of a few
# hundred bytes on about one row in ten, binary blobs of 10 KB on a few rows,
# primary and foreign keys, secondary indices, a generator and a trigger.
# Usage: bench/make-source.sh PATH ROWS
set -euo pipefail
dest=$(realpath -m "$1")
rows=$2
[[ "$rows" =~ ^[0-9]+$ ]] && [ "$rows" -ge 100 ] || { echo "make-source: ROWS must be a number >= 100" >&2; exit 2; }

# Rows per table: few products, a tenth customers, three tenths orders and
# the rest order lines.
products=$((rows / 1000 > 10 ? rows / 1000 : 10))
customers=$((rows / 10))
orders=$((rows * 3 / 10))
lines=$((rows - products - customers - orders))

rm -f "$dest"
mkdir -p "$(dirname "$dest")"
quoted=${dest//\'/\'\'}

isql-fb -q -b <<SQL
SET SQL DIALECT 3;
CREATE DATABASE '${quoted}' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;
SQL
# Loaded with forced writes off, then switched on like any new database.
gfix -write async "$dest"

isql-fb -q -b -ch UTF8 "$dest" <<SQL

CREATE GENERATOR GEN_ORDER_ID;

CREATE TABLE PRODUCTS (
  ID INTEGER NOT NULL PRIMARY KEY,
  TITLE VARCHAR(80) NOT NULL,
  PRICE NUMERIC(9,2),
  WEIGHT DOUBLE PRECISION,
  PICTURE BLOB SUB_TYPE BINARY);

CREATE TABLE CUSTOMERS (
  ID INTEGER NOT NULL PRIMARY KEY,
  NAME VARCHAR(60) NOT NULL,
  CODE VARCHAR(20) CHARACTER SET NONE,
  CREATED DATE,
  BALANCE NUMERIC(15,2),
  NOTE BLOB SUB_TYPE TEXT);

CREATE TABLE ORDERS (
  ID BIGINT NOT NULL PRIMARY KEY,
  CUSTOMER_ID INTEGER NOT NULL,
  ORDERED_AT TIMESTAMP,
  AMOUNT NUMERIC(18,4),
  RATE DOUBLE PRECISION,
  STATUS VARCHAR(10) CHARACTER SET NONE,
  REMARK BLOB SUB_TYPE TEXT);

CREATE TABLE ORDER_LINES (
  ORDER_ID BIGINT NOT NULL,
  LINE_NO SMALLINT NOT NULL,
  PRODUCT_ID INTEGER NOT NULL,
  QTY INTEGER,
  PRICE NUMERIC(9,2),
  LABEL VARCHAR(40),
  PRIMARY KEY (ORDER_ID, LINE_NO));

SET TERM ^;
CREATE TRIGGER ORDERS_BI FOR ORDERS ACTIVE BEFORE INSERT POSITION 0 AS
BEGIN
  IF (NEW.ID IS NULL) THEN NEW.ID = NEXT VALUE FOR GEN_ORDER_ID;
END^

EXECUTE BLOCK AS
  DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= ${products}) DO BEGIN
    INSERT INTO PRODUCTS VALUES (:i, 'Produkt ' || :i || ' – Größe ' || MOD(:i, 7),
      MOD(:i * 37, 100000) / 100.0, :i / 3.0e0,
      IIF(MOD(:i, 10) = 0, CAST(RPAD(GEN_UUID(), 10240, GEN_UUID()) AS BLOB SUB_TYPE BINARY), NULL));
    i = i + 1;
  END
END^
COMMIT^

EXECUTE BLOCK AS
  DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= ${customers}) DO BEGIN
    INSERT INTO CUSTOMERS VALUES (:i, 'Zoë Müller-Núñez ' || :i, 'C' || LPAD(:i, 9, '0'),
      DATEADD(MOD(:i, 3650) DAY TO DATE '2015-01-01'), (:i - 5000) * 1.25,
      IIF(MOD(:i, 2) = 0,
        RPAD('Notiz für Kunde ' || :i || ': ', 300, 'àéîõü café crème brûlée, '), NULL));
    i = i + 1;
  END
END^
COMMIT^

EXECUTE BLOCK AS
  DECLARE i INTEGER = 1;
BEGIN
  WHILE (i <= ${orders}) DO BEGIN
    INSERT INTO ORDERS VALUES (:i, MOD(:i * 7, ${customers}) + 1,
      DATEADD(:i * 17 SECOND TO TIMESTAMP '2020-01-01 08:00:00'), :i * 3.1416,
      1.0e0 / (MOD(:i, 97) + 1),
      DECODE(MOD(:i, 4), 0, 'NEW', 1, 'PAID', 2, 'SHIPPED', 'CLOSED'),
      IIF(MOD(:i, 6) = 0, RPAD('Bestellung ' || :i || ' ', 200, 'Lieferung übermorgen; '), NULL));
    i = i + 1;
  END
END^
COMMIT^

EXECUTE BLOCK AS
  DECLARE i INTEGER = 0;
  DECLARE o BIGINT;
BEGIN
  WHILE (i < ${lines}) DO BEGIN
    o = MOD(i, ${orders}) + 1;
    INSERT INTO ORDER_LINES VALUES (:o, :i / ${orders} + 1, MOD(:i * 13, ${products}) + 1,
      MOD(:i, 50) + 1, MOD(:i * 11, 50000) / 100.0,
      IIF(MOD(:i, 3) = 0, NULL, 'Posten ' || :i || ' ✓'));
    i = i + 1;
  END
END^
COMMIT^
SET TERM ;^

ALTER TABLE ORDERS ADD CONSTRAINT FK_ORDERS_CUSTOMER FOREIGN KEY (CUSTOMER_ID) REFERENCES CUSTOMERS (ID);
ALTER TABLE ORDER_LINES ADD CONSTRAINT FK_LINES_ORDER FOREIGN KEY (ORDER_ID) REFERENCES ORDERS (ID);
ALTER TABLE ORDER_LINES ADD CONSTRAINT FK_LINES_PRODUCT FOREIGN KEY (PRODUCT_ID) REFERENCES PRODUCTS (ID);
CREATE INDEX IDX_CUSTOMERS_NAME ON CUSTOMERS (NAME);
CREATE INDEX IDX_ORDERS_AT ON ORDERS (ORDERED_AT);
CREATE INDEX IDX_ORDERS_STATUS ON ORDERS (STATUS);
CREATE DESCENDING INDEX IDX_LINES_QTY ON ORDER_LINES (QTY);
SET GENERATOR GEN_ORDER_ID TO ${orders};
COMMIT;
SQL
gfix -write sync "$dest"
[ -f "$dest" ] || { echo "make-source: $dest was not created" >&2; exit 1; }
