-- Stored procedures: selectable and executable, one calling a later one,
-- exceptions, loops.
create exception e_neg 'negative';
create table numbers (n integer);
set term ^ ;
create procedure b_callee (x integer) returns (y integer) as
begin
  suspend;
end^
create procedure a_caller (x integer) returns (z integer) as
begin
  select y from b_callee(:x) into :z;
end^
alter procedure b_callee (x integer) returns (y integer) as
begin
  if (x < 0) then exception e_neg;
  y = x * 2;
  suspend;
end^
create procedure gen_rows (cnt integer) returns (n integer, sq bigint) as
begin
  n = 0;
  while (n < cnt) do
  begin
    n = n + 1;
    sq = n * n;
    suspend;
  end
end^
create procedure fill (cnt integer) as
declare variable i integer;
begin
  for select n from gen_rows(:cnt) into :i do
    insert into numbers values (:i);
end^
create procedure no_params as
begin
end^
set term ; ^
commit;
execute procedure fill 4;
commit;
