-- Procedure and function parameters typed TYPE OF COLUMN of a view's
-- column, the view named after them.
create table account (id integer not null, label varchar(30));
insert into account values (1, 'cash');
create view z_accounts as select id, label from account;
set term ^;
create procedure a_label(p_id type of column z_accounts.id)
  returns (label type of column z_accounts.label) as
begin
  select label from account where id = :p_id into :label;
  suspend;
end^
create function a_length(s type of column z_accounts.label) returns integer as
begin
  return char_length(s);
end^
set term ;^
commit;
-- image:
select label from a_label(1);
select a_length('four') from rdb$database;
