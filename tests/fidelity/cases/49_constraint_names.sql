-- Constraints whose user names begin with INTEG_, and keys whose indices an
-- older server named RDB$PRIMARYn and RDB$FOREIGNn.
create table orders (id integer not null, parent integer, qty integer not null);
alter table orders add constraint integ_orders primary key (id);
alter table orders add constraint integ_qty check (qty > 0);
alter table orders add constraint integ_parent foreign key (parent) references orders;
create table legacy (id integer not null, ref integer);
alter table legacy add constraint pk_legacy primary key (id) using index rdb$primary77;
alter table legacy add constraint fk_legacy foreign key (ref) references legacy
  using index rdb$foreign78;
create table plain (id integer not null primary key, ref integer references plain);
commit;
insert into orders values (1, null, 2);
insert into legacy values (1, 1);
commit;
