-- Parameters of procedures and functions: domains, TYPE OF a domain,
-- TYPE OF COLUMN, NOT NULL, COLLATE, default values; variables of the same.
create domain dm_code as varchar(10) check (value <> '');
create domain dm_amount as numeric(12,2) not null;
create table src (c varchar(15) character set utf8, n integer);
set term ^ ;
create procedure p_params (
  a dm_code,
  b type of dm_amount,
  c type of column src.c,
  d integer not null,
  e varchar(10) character set utf8 collate unicode_ci,
  f integer = 5,
  g varchar(5) default 'x',
  h type of column src.n = 7)
returns (
  r1 dm_code,
  r2 type of column src.n not null,
  r3 varchar(10) collate unicode_ci)
as
declare variable v1 type of dm_code;
declare variable v2 type of column src.c = 'v';
begin
  r1 = a;
  r2 = coalesce(d, 0) + f + h;
  r3 = e || g || v2;
  suspend;
end^
create function f_params (
  a type of dm_code,
  b integer not null,
  c type of column src.n = 3,
  d varchar(10) collate unicode_ci_ai default 'd')
returns type of column src.c
as
begin
  return a || b || c || d;
end^
create function f_returns_domain (x integer) returns dm_amount as
begin
  return x;
end^
set term ; ^
commit;
