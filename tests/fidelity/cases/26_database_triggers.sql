-- Database triggers of every kind, with positions and one inactive. They only
-- set context variables, so connecting and copying leave the rows alone.
set term ^ ;
create trigger on_connect_1 active on connect position 1 as
begin
  rdb$set_context('USER_SESSION', 'connected', '1');
end^
create trigger on_connect_2 active on connect position 20 as
begin
  rdb$set_context('USER_SESSION', 'connected2', '1');
end^
create trigger on_disconnect_off inactive on disconnect position 3 as
begin
  rdb$set_context('USER_SESSION', 'gone', '1');
end^
create trigger on_tx_start active on transaction start position 0 as
begin
  rdb$set_context('USER_TRANSACTION', 'started', '1');
end^
create trigger on_tx_commit active on transaction commit position 2 as
begin
  rdb$set_context('USER_SESSION', 'committed', '1');
end^
create trigger on_tx_rollback active on transaction rollback as
begin
  rdb$set_context('USER_SESSION', 'rolled_back', '1');
end^
create trigger ddl_before_any active before any ddl statement position 4 as
begin
  rdb$set_context('USER_SESSION', 'ddl', rdb$get_context('DDL_TRIGGER', 'OBJECT_NAME'));
end^
create trigger ddl_after_any active after any ddl statement as
begin
  rdb$set_context('USER_SESSION', 'ddl_done', '1');
end^
create trigger ddl_after_create_table active after create table position 7 as
begin
  rdb$set_context('USER_SESSION', 'table', rdb$get_context('DDL_TRIGGER', 'OBJECT_NAME'));
end^
create trigger ddl_before_alter_or_drop inactive before alter table or drop table as
begin
end^
set term ; ^
commit;
create table after_triggers (id integer);
commit;
