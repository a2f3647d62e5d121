-- Computed columns whose type comes from their expression, in the
-- character set and collation the expression gives them.
create table t1 (
  id integer not null primary key,
  a varchar(10) character set win1252 collate pxw_intl,
  b varchar(10) character set iso8859_1 collate de_de,
  c computed by (a || 'x'),
  d computed by (b),
  e computed by (upper(a)),
  f computed by (cast(a as varchar(20) character set win1252) collate win_ptbr));
commit;
insert into t1 (id, a, b) values (1, 'é', 'ß');
commit;
