-- A view over a view that comes later in the alphabet, and a view that
-- reads a table through a selectable procedure.
create table base (id integer not null primary key, v varchar(10));
create view z_inner as select id, v from base where id > 0;
create view a_outer as select id, v from z_inner where id < 100;
create view m_middle (id, v, w) as select o.id, o.v, i.v from a_outer o join z_inner i on i.id = o.id;
set term ^ ;
create procedure sel_base returns (id integer) as
begin
  for select id from base into :id do suspend;
end^
set term ; ^
create view b_from_proc as select id from sel_base;
commit;
insert into base values (1, 'one');
commit;
