-- An expression index calling a PSQL function, on rows the clone loads:
-- a query through the index finds them only when the keys were built with
-- the function's real body.
set term ^;
create function f_norm(s varchar(20)) returns varchar(20) deterministic as
begin
  return upper(trim(s));
end^
set term ;^
create table customer (id integer not null, name varchar(20));
insert into customer values (1, ' alice ');
insert into customer values (2, 'Bob');
commit;
create index ix_customer_norm on customer computed by (f_norm(name));
commit;
-- image:
select id from customer where f_norm(name) = 'ALICE';
select id from customer where f_norm(name) starting with 'B';
