-- Table triggers: before/after, multi-action, positions, inactive, one that
-- calls a procedure, in the FOR and the ON form.
create table audit_log (id integer, what varchar(40));
create sequence g_audit;
create table thing (id integer not null primary key, name varchar(20), changed integer);
set term ^ ;
create procedure log_it (what varchar(40)) as
begin
  insert into audit_log (id, what) values (next value for g_audit, :what);
end^
create trigger thing_biu for thing active before insert or update position 5 as
begin
  new.changed = coalesce(old.changed, 0) + 1;
end^
create trigger thing_ai for thing active after insert position 10 as
begin
  execute procedure log_it('added ' || new.id);
end^
create trigger thing_bd active before delete position 0 on thing as
begin
  execute procedure log_it('deleted ' || old.id);
end^
create trigger thing_off for thing inactive before insert position 3 as
begin
  new.name = upper(new.name);
end^
create trigger thing_aiud for thing after insert or update or delete as
begin
  if (deleting) then exit;
end^
set term ; ^
commit;
insert into thing (id, name) values (1, 'first');
insert into thing (id, name) values (2, 'second');
update thing set name = 'one' where id = 1;
delete from thing where id = 2;
commit;
