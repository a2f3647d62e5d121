-- A view whose SELECT names an index in a PLAN.
create table planned (id integer not null, name varchar(20));
create index ix_planned_name on planned (name);
create view v_planned as select id, name from planned where name > '' plan (planned index (ix_planned_name));
commit;
insert into planned values (1, 'x');
commit;
