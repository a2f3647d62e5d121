-- A domain whose check calls a PSQL function named after it, typing a
-- table with rows.
set term ^;
create function z_valid_code(s varchar(10)) returns boolean as
begin
  return s similar to '[A-Z]{3}';
end^
set term ;^
create domain a_code as varchar(10) check (z_valid_code(value));
create table country (id integer not null, code a_code);
insert into country values (1, 'FRA');
insert into country values (2, 'ITA');
commit;
