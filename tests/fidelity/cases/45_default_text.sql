-- Defaults written without a blank after the keyword, or with a comment or
-- a line break there: each keeps its value and its text.
create domain d_neg as integer default-5;
create table t1 (
  id integer not null primary key,
  n integer default-1,
  s varchar(10) default'abc',
  c integer default/*c*/7,
  l integer default
    42,
  d d_neg,
  e d_neg default-3);
commit;
insert into t1 (id) values (1);
commit;
