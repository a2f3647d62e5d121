-- An ERP-like schema of three owners: the DBA keeps the shared master
-- data, SALES (an application user) owns the orders, STOCK owns the
-- warehouse; each grants the others what they use, and the views and
-- procedures of one read the tables of another.
create domain d_id as integer not null;
create domain d_money as numeric(15, 2) default 0 check (value >= 0);
create domain d_name as varchar(60) character set utf8 collate unicode_ci;
create sequence g_party;
create table party (id d_id primary key, name d_name, created timestamp default current_timestamp);
create table currency (code char(3) not null primary key, name d_name);
insert into currency values ('EUR', 'Euro');
insert into currency values ('CHF', 'Swiss franc');
insert into party (id, name, created) values (1, 'Acme', '2026-01-05 10:00:00');
insert into party (id, name, created) values (2, 'Globex', '2026-02-07 11:30:00');
grant select, references on party to sales with grant option;
grant select, references on party to stock;
grant select, references on currency to sales;
grant create table to sales;
grant create view to sales;
grant create procedure to sales;
grant create sequence to sales;
grant create exception to sales;
grant create table to stock;
grant create procedure to stock;
grant create sequence to stock;
grant create function to stock;
commit;

connect '@SOURCE@' user stock;
create sequence g_item;
create table item (id d_id primary key, sku varchar(20) not null unique, name d_name,
  on_hand integer default 0 not null);
create index ix_item_name on item (name);
set term ^;
create function f_available(p_item integer) returns integer as
begin
  return (select on_hand from item where id = :p_item);
end^
create trigger item_bi for item before insert as
begin
  if (new.id is null) then new.id = next value for g_item;
end^
set term ;^
insert into item (id, sku, name, on_hand) values (10, 'BOLT-M6', 'Bolt M6', 500);
insert into item (id, sku, name, on_hand) values (11, 'NUT-M6', 'Nut M6', 20);
grant select, references on item to sales;
grant execute on function f_available to sales;
commit;

connect '@SOURCE@' user sales;
create exception e_short 'Not enough stock';
create sequence g_order;
alter sequence g_order restart with 1000;
create table sales_order (id d_id primary key, party_id integer not null references party (id),
  currency char(3) not null references currency (code), placed date not null);
create table order_line (order_id integer not null references sales_order (id) on delete cascade,
  line smallint not null, item_id integer not null references item (id), qty integer not null,
  price d_money, primary key (order_id, line));
create view v_order_total (order_id, party, total) as
  select o.id, p.name, sum(l.qty * l.price) from sales_order o
  join party p on p.id = o.party_id join order_line l on l.order_id = o.id group by o.id, p.name;
set term ^;
create procedure p_add_line (p_order integer, p_line smallint, p_item integer, p_qty integer,
  p_price numeric(15, 2)) as
begin
  if (f_available(p_item) < p_qty) then exception e_short;
  insert into order_line values (:p_order, :p_line, :p_item, :p_qty, :p_price);
end^
set term ;^
insert into sales_order values (1000, 1, 'EUR', '2026-03-01');
insert into sales_order values (1001, 2, 'CHF', '2026-03-02');
commit;
execute procedure p_add_line (1000, 1, 10, 100, 0.15);
execute procedure p_add_line (1000, 2, 11, 10, 0.05);
execute procedure p_add_line (1001, 1, 10, 40, 0.16);
grant select on v_order_total to public;
commit;
-- image:
select * from v_order_total order by order_id;
