-- Objects owned by another user: ALICE creates a table, a view, a
-- procedure, a sequence, an exception, a domain, a role, a package and a
-- function on her own connection, with the rights the database grants her.
grant create table to alice;
grant create view to alice;
grant create procedure to alice;
grant create function to alice;
grant create package to alice;
grant create sequence to alice;
grant create exception to alice;
grant create domain to alice;
grant create role to alice;
commit;

connect '@SOURCE@' user alice;
create domain d_amount as numeric(12, 2) check (value >= 0);
create sequence s_order;
create exception e_refused 'refused';
create table orders (id integer not null primary key, amount d_amount);
insert into orders values (1, 10.50);
insert into orders values (2, 3);
create view v_orders as select id, amount from orders;
set term ^;
create procedure p_total returns (total numeric(18, 2)) as
begin
  select sum(amount) from orders into total;
  suspend;
end^
create function f_double(x integer) returns integer as
begin
  return 2 * x;
end^
create package pk_util as
begin
  function one returns integer;
end^
create package body pk_util as
begin
  function one returns integer as begin return 1; end
end^
set term ;^
create role r_clerk;
commit;
