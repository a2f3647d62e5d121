-- Triggers for several events named in an order of their own: the order is
-- part of the trigger's type.
create table t1 (a integer, b integer);
set term ^;
create trigger t1_ui for t1 after update or insert as begin end^
create trigger t1_du for t1 before delete or update as begin end^
create trigger t1_uid for t1 before update or insert or delete as begin end^
create trigger t1_diu for t1 after delete or insert or update as begin end^
create trigger t1_iu for t1 before insert or update as begin end^
set term ;^
commit;
