-- An expression index calling a function of a package.
set term ^;
create package pk_keys as
begin
  function code(s varchar(10)) returns varchar(10) deterministic;
end^
create package body pk_keys as
begin
  function code(s varchar(10)) returns varchar(10) deterministic as
  begin
    return lower(s);
  end
end^
set term ;^
create table item (id integer not null, code varchar(10));
insert into item values (1, 'AB');
insert into item values (2, 'Cd');
commit;
create index ix_item_code on item computed by (pk_keys.code(code));
commit;
-- image:
select id from item where pk_keys.code(code) = 'cd';
