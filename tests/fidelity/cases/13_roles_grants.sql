-- Roles and table, column, procedure and role grants, with grant options.
create role r_reader;
create role r_writer;
create table doc (id integer not null primary key, title varchar(30), body varchar(100));
create view v_doc as select id, title from doc;
set term ^ ;
create procedure doc_count returns (n integer) as
begin
  select count(*) from doc into :n;
  suspend;
end^
set term ; ^
grant select on doc to public;
grant select, insert on doc to alice, r_reader;
grant all on doc to bob with grant option;
grant update (title) on doc to carol;
grant references (id) on doc to r_writer;
grant select on v_doc to r_reader;
grant select on doc to view v_doc;
grant select on doc to procedure doc_count;
grant execute on procedure doc_count to alice with grant option;
grant r_reader to dave;
grant r_writer to r_reader;
commit;
