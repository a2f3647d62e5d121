-- Computed columns: constants, a time value, arithmetic, and expressions
-- that read a later column of their own table and a table created later.
create table early (
  id integer not null primary key,
  c integer computed by (1.2),
  d timestamp computed by ('now'),
  qty integer,
  price numeric(9,2),
  zz_last integer default 0
);
alter table early add total computed by (qty * price);
alter table early alter column total position 2;
alter table early add later_col computed by (id + zz_last);
alter table early alter column later_col position 3;
create table late_table (id integer not null primary key, early_id integer);
alter table early add from_later computed by ((select count(*) from late_table where late_table.early_id = early.id));
alter table early alter column from_later position 4;
commit;
insert into early (id, qty, price, zz_last) values (1, 3, 2.5, 10);
insert into late_table values (1, 1);
insert into late_table values (2, 1);
commit;
