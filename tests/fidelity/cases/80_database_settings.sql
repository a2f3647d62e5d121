-- source: sweep 0 no_reserve
-- The database's settings: linger, no sweep, no space reserved.
alter database set linger to 30;
create table t (a integer);
insert into t values (1);
commit;
