-- A view over another view that was altered after it was read: the views'
-- ids no longer follow their dependencies.
create table t (a integer, b integer);
insert into t values (1, 2);
create view z_base as select a from t;
create view a_top as select a from z_base;
create view m_mid as select a from a_top;
create or alter view z_base as select a, b from t;
recreate view m_mid as select a from a_top;
commit;
-- image:
select a from m_mid;
