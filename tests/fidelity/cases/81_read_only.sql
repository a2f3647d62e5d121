-- source: read_only
-- A read-only database: the copy is read only as well, with its rows.
create table t (a integer, b varchar(10));
insert into t values (1, 'one');
create sequence s;
alter sequence s restart with 7;
commit;
