-- Parameters of procedures and functions that are NOT NULL and have a
-- collation of their own, and a grant naming the procedure among others.
create table t1 (a integer);
set term ^;
create procedure p1 (s varchar(10) character set win1252 not null collate win_ptbr)
  returns (r varchar(10) character set win1252 not null collate pxw_intl)
as begin r = s; suspend; end^
create function f1 (s varchar(10) character set win1252 not null collate win_ptbr)
  returns varchar(10) character set win1252 collate pxw_intl
as begin return s; end^
set term ;^
grant execute on procedure p1 to bob;
grant select on t1 to procedure p1, bob;
commit;
