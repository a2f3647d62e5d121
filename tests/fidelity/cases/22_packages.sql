-- A package with procedures and functions, one calling another, and a
-- procedure outside it that uses it.
create table pk_log (n integer);
set term ^ ;
create package calc as
begin
  function twice (x integer) returns integer;
  function quad (x integer) returns integer;
  procedure fill (cnt integer);
  procedure series (cnt integer) returns (n integer);
end^
create package body calc as
begin
  function twice (x integer) returns integer as
  begin
    return x * 2;
  end
  function quad (x integer) returns integer as
  begin
    return twice(twice(x));
  end
  procedure series (cnt integer) returns (n integer) as
  begin
    n = 0;
    while (n < cnt) do
    begin
      n = n + 1;
      suspend;
    end
  end
  procedure fill (cnt integer) as
  declare i integer;
  begin
    for select n from series(:cnt) into :i do
      insert into pk_log values (quad(:i));
  end
end^
create procedure use_calc returns (r integer) as
begin
  r = calc.quad(3);
  suspend;
end^
set term ; ^
commit;
execute procedure calc.fill(3);
commit;
