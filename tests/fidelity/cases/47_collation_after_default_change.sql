-- Columns and domains in the character set's own collation, made before the
-- set's default collation changed, next to ones made after it; a column
-- that repeats its domain's collation. A unique key tells the collations
-- apart: 'a' and 'A' are equal only in the case-insensitive one.
create collation win1252_ci for win1252 from pxw_intl case insensitive;
create domain d_before as varchar(10) character set win1252;
create domain d_pxw as varchar(10) character set win1252 collate pxw_intl;
create table before_change (
  id integer not null primary key,
  a varchar(10) character set win1252 unique,
  b d_before unique,
  c varchar(10) character set win1252 collate win1252,
  d d_pxw collate pxw_intl);
commit;
alter character set win1252 set default collation win1252_ci;
commit;
create domain d_after as varchar(10) character set win1252;
create table after_change (
  id integer not null primary key,
  a varchar(10) character set win1252,
  b d_after);
commit;
insert into before_change values (1, 'a', 'a', 'a', 'a');
insert into before_change values (2, 'A', 'A', 'A', 'A');
insert into after_change values (1, 'a', 'a');
commit;
