-- Descriptions of packaged procedures and functions and of their parameters.
set term ^;
create package pk as
begin
  procedure p (a integer);
  function f (a integer) returns integer;
end^
create package body pk as
begin
  procedure p (a integer) as begin end
  function f (a integer) returns integer as begin return a; end
end^
set term ;^
comment on package pk is 'the package';
comment on procedure pk.p is 'the procedure';
comment on function pk.f is 'the function';
comment on procedure parameter pk.p.a is 'its parameter';
comment on function parameter pk.f.a is 'the function''s parameter';
commit;
