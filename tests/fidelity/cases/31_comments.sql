-- COMMENT ON every kind of object.
create collation ci for utf8 from unicode case insensitive;
create domain dm_c as integer;
create sequence g_c;
create exception e_c 'c';
create role r_c;
create table t_c (id integer not null primary key, v varchar(10));
create index ix_t_c on t_c (v);
create view v_c as select id from t_c;
set term ^ ;
create procedure p_c (pin integer) returns (pout integer) as
begin
  pout = pin;
  suspend;
end^
create function f_c (fin integer) returns integer as
begin
  return fin;
end^
create package pk_c as
begin
  function pf (x integer) returns integer;
end^
create package body pk_c as
begin
  function pf (x integer) returns integer as
  begin
    return x;
  end
end^
create trigger tr_c for t_c before insert as
begin
end^
set term ; ^
declare external function udf_c integer returns integer by value entry_point 'x' module_name 'no_lib';
comment on database is 'The database';
comment on table t_c is 'A table';
comment on column t_c.v is 'A column';
comment on view v_c is 'A view';
comment on procedure p_c is 'A procedure';
comment on procedure parameter p_c.pin is 'An input';
comment on procedure parameter p_c.pout is 'An output';
comment on function f_c is 'A function';
comment on function parameter f_c.fin is 'A function input';
comment on package pk_c is 'A package';
comment on domain dm_c is 'A domain';
comment on sequence g_c is 'A sequence';
comment on exception e_c is 'An exception';
comment on index ix_t_c is 'An index';
comment on trigger tr_c is 'A trigger';
comment on role r_c is 'A role';
comment on collation ci is 'A collation';
comment on external function udf_c is 'An external function';
comment on character set win1252 is 'Altered system comment';
commit;
