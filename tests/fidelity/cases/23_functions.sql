-- Stored functions: called by a procedure, a computed column, a check,
-- a trigger and another function declared later.
set term ^ ;
create function f_inc (a integer) returns integer as
begin
  return 0;
end^
create function f_first (a integer) returns integer as
begin
  return f_inc(a) * 10;
end^
alter function f_inc (a integer) returns integer as
begin
  return a + 1;
end^
create function f_name (first_name varchar(20), last_name varchar(20)) returns varchar(41) as
begin
  return trim(first_name) || ' ' || trim(last_name);
end^
create function f_det (x integer) returns integer deterministic as
begin
  return x;
end^
create procedure p_uses (x integer) returns (y integer) as
begin
  y = f_inc(x);
  suspend;
end^
set term ; ^
create table person (
  id integer not null primary key,
  first_name varchar(20),
  last_name varchar(20),
  full_name computed by (f_name(first_name, last_name)),
  score integer check (f_inc(score) > 0),
  next_id computed by (f_first(id))
);
set term ^ ;
create trigger person_bi for person before insert as
begin
  new.score = f_det(coalesce(new.score, 0));
end^
set term ; ^
commit;
insert into person (id, first_name, last_name, score) values (1, 'Ada', 'Lovelace', 5);
commit;
