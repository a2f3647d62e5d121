-- Check constraints: named, unnamed, on a column, across columns.
create table measure (
  id integer not null primary key,
  lo integer check (lo >= 0),
  hi integer,
  unit varchar(5) check (unit in ('m', 'km', 'mm')),
  constraint ck_range check (hi is null or hi >= lo),
  check (id < 1000000)
);
commit;
insert into measure (id, lo, hi, unit) values (1, 0, 10, 'm');
insert into measure (id, lo, hi, unit) values (2, 5, null, 'km');
commit;
