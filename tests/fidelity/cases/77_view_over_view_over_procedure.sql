-- A view over a view over a selectable procedure: the views must show the
-- procedure's real rows.
create table stock (item varchar(10), qty integer);
insert into stock values ('nail', 40);
insert into stock values ('screw', 5);
set term ^;
create procedure z_low_stock returns (item varchar(10), qty integer) as
begin
  for select item, qty from stock where qty < 10 into :item, :qty do suspend;
end^
set term ;^
create view b_low as select item, qty from z_low_stock;
create view a_low_names as select item from b_low;
commit;
-- image:
select item, qty from b_low;
select item from a_low_names;
