-- Grants made by other users than the one that clones: each keeps its
-- grantor, so that grantor can still revoke it.
create table t1 (a integer);
create table t2 (a integer, b integer);
create role reader;
set term ^;
create procedure p1 returns (x integer) as begin x = 1; suspend; end^
set term ;^
grant select on t1 to alice with grant option;
grant select on t1 to bob granted by alice;
grant select on t1 to carl;
grant update (a, b) on t2 to bob granted by alice;
grant execute on procedure p1 to bob granted by alice;
grant reader to dave granted by alice;
grant reader to erin;
commit;
