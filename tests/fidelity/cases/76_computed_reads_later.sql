-- Computed columns reading a table and a view whose names come later.
create table a_order (id integer not null, customer_id integer);
create table z_customer (id integer not null, name varchar(20));
create view z_names as select id, name from z_customer;
alter table a_order add customer_name computed by
  ((select name from z_customer c where c.id = a_order.customer_id));
alter table a_order add view_name computed by
  ((select name from z_names n where n.id = a_order.customer_id));
insert into z_customer values (1, 'Ann');
insert into a_order (id, customer_id) values (10, 1);
commit;
-- image:
select id, customer_name, view_name from a_order;
