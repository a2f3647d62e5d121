#!/usr/bin/env bash
# Creates a schema-heavy benchmark database in embedded mode: many objects,
# few rows.
#
#   bench/make-schema.sh PATH mixed         about 1,500 objects: 400 tables
#                                           with keys, foreign keys and
#                                           indices, 100 domains, 300
#                                           procedures, 300 triggers, 150
#                                           views, 150 sequences, grants
#   bench/make-schema.sh PATH tables N      N small tables, each but the
#                                           first with a foreign key to the
#                                           one before and an index
set -euo pipefail
dest=$(realpath -m "$1")
kind=$2
count=${3:-10000}
[[ "$count" =~ ^[0-9]+$ ]] && [ "$count" -ge 2 ] || { echo "make-schema: N must be a number >= 2" >&2; exit 2; }
rm -f "$dest"
mkdir -p "$(dirname "$dest")"
quoted=${dest//\'/\'\'}
isql-fb -q -b <<SQL
CREATE DATABASE '${quoted}' PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8;
SQL
gfix -write async "$dest"
script=$dest.sql
{
  echo "SET AUTODDL ON;"
  case $kind in
    mixed)
      for ((d = 1; d <= 100; d++)); do
        echo "CREATE DOMAIN D_$d AS VARCHAR($((10 + d))) CHECK (VALUE IS NULL OR VALUE <> '');"
      done
      for ((s = 1; s <= 150; s++)); do echo "CREATE SEQUENCE SEQ_$s;"; done
      echo "CREATE ROLE APP_READER;"
      for ((t = 1; t <= 400; t++)); do
        ref=""
        ((t > 1)) && ref=", PARENT_ID INTEGER REFERENCES T_$((t - 1)) (ID)"
        echo "CREATE TABLE T_$t (ID INTEGER NOT NULL PRIMARY KEY, NAME D_$(((t - 1) % 100 + 1)), CODE VARCHAR(20) UNIQUE, AMOUNT NUMERIC(12,2) DEFAULT 0, CREATED TIMESTAMP DEFAULT CURRENT_TIMESTAMP$ref);"
        echo "CREATE INDEX IX_T_${t}_NAME ON T_$t (NAME);"
        echo "GRANT SELECT ON T_$t TO APP_READER;"
      done
      echo "SET TERM ^ ;"
      for ((p = 1; p <= 300; p++)); do
        t=$(((p - 1) % 400 + 1))
        echo "CREATE PROCEDURE P_$p (A INTEGER) RETURNS (N INTEGER) AS BEGIN SELECT COUNT(*) FROM T_$t WHERE ID > :A INTO :N; SUSPEND; END^"
      done
      for ((g = 1; g <= 300; g++)); do
        t=$(((g - 1) % 400 + 1))
        echo "CREATE TRIGGER TR_$g FOR T_$t BEFORE INSERT POSITION $((g / 400)) AS BEGIN IF (NEW.ID IS NULL) THEN NEW.ID = NEXT VALUE FOR SEQ_$(((g - 1) % 150 + 1)); END^"
      done
      echo "SET TERM ; ^"
      for ((v = 1; v <= 150; v++)); do
        echo "CREATE VIEW V_$v AS SELECT A.ID, A.NAME, B.CODE FROM T_$v A LEFT JOIN T_$((v + 1)) B ON B.PARENT_ID = A.ID;"
        echo "GRANT SELECT ON V_$v TO APP_READER;"
      done
      for ((t = 1; t <= 400; t++)); do
        echo "INSERT INTO T_$t (ID, NAME, CODE$( ((t > 1)) && echo ", PARENT_ID")) VALUES (1, 'n$t', 'c$t'$( ((t > 1)) && echo ", 1"));"
      done
      ;;
    tables)
      for ((t = 1; t <= count; t++)); do
        ref=""
        ((t > 1)) && ref=", PARENT_ID INTEGER REFERENCES T_$((t - 1)) (ID)"
        echo "CREATE TABLE T_$t (ID INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40)$ref);"
        echo "CREATE INDEX IX_T_$t ON T_$t (NAME);"
      done
      for ((t = 1; t <= count; t += 10)); do
        echo "INSERT INTO T_$t (ID, NAME) VALUES (1, 'n$t');"
      done
      ;;
    *) echo "make-schema: kind is mixed or tables" >&2; exit 2 ;;
  esac
  echo "COMMIT;"
} >"$script"
isql-fb -q -b -ch UTF8 -i "$script" "$dest"
rm -f "$script"
gfix -write sync "$dest"
