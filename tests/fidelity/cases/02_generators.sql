-- Sequences with current values, start values and increments.
create sequence g_plain;
create sequence g_big;
alter sequence g_big restart with 5000000000;
create generator g_old;
set generator g_old to -7;
create sequence g_step start with 100 increment by 10;
create sequence g_used start with 1;
commit;
select gen_id(g_used, 1) from rdb$database;
select next value for g_used from rdb$database;
select next value for g_step from rdb$database;
commit;
