-- Indices: ascending, descending, unique, composite, expression, inactive.
create table item (id integer not null, name varchar(30), price numeric(9,2), added date);
create index ix_item_name on item (name);
create descending index ix_item_price on item (price);
create unique asc index ix_item_id on item (id);
create index ix_item_name_price on item (name, price);
create index ix_item_upper on item computed by (upper(name));
create descending index ix_item_year on item computed by (extract(year from added));
create index ix_item_off on item (added);
alter index ix_item_off inactive;
commit;
insert into item values (1, 'pen', 1.5, '2020-01-01');
insert into item values (2, 'ink', 7, '2021-06-30');
commit;
