-- A PSQL-heavy schema: a package whose functions key an expression index
-- and check a domain, selectable procedures read by views over views, a
-- function used by a computed column and a check, and mutually recursive
-- routines; the names run against the order of their dependencies.
create table z_rate (code varchar(3) not null primary key, rate numeric(9, 4) not null);
insert into z_rate values ('EUR', 1);
insert into z_rate values ('USD', 0.9200);
commit;
set term ^;
create package a_money as
begin
  function to_eur(amount numeric(15, 2), code varchar(3)) returns numeric(15, 2);
  function norm(code varchar(3)) returns varchar(3) deterministic;
end^
create package body a_money as
begin
  function to_eur(amount numeric(15, 2), code varchar(3)) returns numeric(15, 2) as
  begin
    return amount * (select rate from z_rate where code = upper(:code));
  end
  function norm(code varchar(3)) returns varchar(3) deterministic as
  begin
    return upper(trim(code));
  end
end^
create function b_known(code varchar(3)) returns boolean as
begin
  return exists (select * from z_rate where code = a_money.norm(:code));
end^
set term ;^
create domain c_code as varchar(3) check (b_known(value));
create table d_payment (id integer not null primary key, amount numeric(15, 2), code c_code);
alter table d_payment add eur computed by (a_money.to_eur(amount, code));
insert into d_payment (id, amount, code) values (1, 100, 'usd');
insert into d_payment (id, amount, code) values (2, 50, 'EUR');
insert into d_payment (id, amount, code) values (3, 7.5, 'eur');
commit;
create index ix_payment_code on d_payment computed by (a_money.norm(code));
alter table d_payment add constraint ck_payment_rate check (a_money.to_eur(amount, code) >= 0);
set term ^;
create procedure y_big (p_min numeric(15, 2)) returns (id integer, eur numeric(15, 2)) as
begin
  for select id, a_money.to_eur(amount, code) from d_payment into :id, :eur do
    if (eur >= p_min) then suspend;
end^
create procedure x_even (n integer) returns (r boolean) as
begin
  r = true;
  suspend;
end^
create function w_odd (n integer) returns boolean as
begin
  if (n = 0) then return false;
  return (select r from x_even(:n - 1));
end^
alter procedure x_even (n integer) returns (r boolean) as
begin
  r = iif(n = 0, true, w_odd(n - 1));
  suspend;
end^
set term ;^
create view m_big as select id, eur from y_big(40);
create view e_big_ids as select id from m_big;
commit;
-- image:
select id from d_payment where a_money.norm(code) = 'EUR' order by id;
select id, eur from m_big order by id;
select id from e_big_ids order by id;
select iif(w_odd(9), 'odd', 'even') from rdb$database;
