-- Blob structure: segmented blobs cut into several segments of different
-- lengths (built by concatenation, which appends each part as segments of
-- its own), blobs of one segment small enough to travel inside a row and
-- larger ones, an empty blob of one empty segment, NULL blobs, and one
-- blob of more than a megabyte. isql can't make stream blobs: the copier's
-- tests write those through the client library.
CREATE TABLE DOCS (
  ID INTEGER NOT NULL PRIMARY KEY,
  BIN BLOB SUB_TYPE 0,
  TXT BLOB SUB_TYPE TEXT CHARACTER SET UTF8
);
CREATE TABLE KEYLESS (NAME VARCHAR(20), BODY BLOB SUB_TYPE TEXT);

SET TERM ^;
EXECUTE BLOCK AS
  DECLARE I INTEGER = 1;
  DECLARE B BLOB SUB_TYPE 0;
BEGIN
  WHILE (I <= 60) DO
  BEGIN
    -- Row I: one small segment, several segments, or one long segment.
    IF (MOD(I, 3) = 0) THEN
      B = 'row ' || I;
    ELSE IF (MOD(I, 3) = 1) THEN
      B = CAST('head ' || I AS BLOB SUB_TYPE 0) || RPAD('', 300 + I, 'x') || '|' || I;
    ELSE
      B = RPAD('', 2000 + I, 'y');
    INSERT INTO DOCS VALUES (:I, :B, IIF(MOD(:I, 5) = 0, NULL, 'Grüße ' || :I || ' ✓'));
    I = I + 1;
  END
END^

EXECUTE BLOCK AS
  DECLARE I INTEGER = 0;
  DECLARE B BLOB SUB_TYPE TEXT CHARACTER SET UTF8;
BEGIN
  B = CAST('' AS BLOB SUB_TYPE TEXT CHARACTER SET UTF8);
  WHILE (I < 150) DO
  BEGIN
    B = B || RPAD('', 8000, ASCII_CHAR(65 + MOD(I, 26)));
    I = I + 1;
  END
  INSERT INTO DOCS VALUES (100, '', :B);
END^
SET TERM ;^

INSERT INTO DOCS VALUES (101, NULL, NULL);
INSERT INTO KEYLESS VALUES ('one', 'first' || ' ' || 'text');
INSERT INTO KEYLESS VALUES ('two', CAST('a' AS BLOB SUB_TYPE TEXT) || 'b' || 'c');
COMMIT;
