-- Grants on sequences, exceptions, functions and packages, and to
-- functions, packages and triggers.
create sequence g_g;
create exception e_g 'g';
create table t_g (id integer);
create table t_g2 (id integer);
set term ^ ;
create function f_g (x integer) returns integer as
begin
  return gen_id(g_g, 0) + x;
end^
create package pk_g as
begin
  procedure pp;
end^
create package body pk_g as
begin
  procedure pp as
  begin
    insert into t_g values (1);
  end
end^
create trigger tr_g for t_g2 after insert as
begin
  insert into t_g values (new.id);
end^
set term ; ^
grant usage on sequence g_g to alice;
grant usage on exception e_g to bob with grant option;
grant usage on sequence g_g to function f_g;
grant execute on function f_g to carol;
grant execute on package pk_g to dave with grant option;
grant insert on t_g to package pk_g;
grant select on t_g to function f_g;
grant insert on t_g to trigger tr_g;
grant execute on function f_g to package pk_g;
commit;
