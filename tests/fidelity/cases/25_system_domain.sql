-- A column and parameters typed by a system domain, holding a value of its
-- full length.
create table sys_typed (id integer not null primary key, pname rdb$parameter_name, note rdb$description);
set term ^ ;
create procedure p_sys (name_in rdb$parameter_name) returns (name_out rdb$parameter_name) as
begin
  name_out = name_in;
  suspend;
end^
create function f_sys (name_in type of rdb$relation_name) returns rdb$parameter_name as
begin
  return name_in;
end^
set term ; ^
commit;
insert into sys_typed values (1, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ01234', 'note');
commit;
