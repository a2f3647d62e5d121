-- A domain whose CHECK reads a table, used by a column of another table.
create table allowed (code varchar(5) not null primary key);
create domain d_allowed as varchar(5) check (value in (select code from allowed));
create table usage_table (id integer not null primary key, code d_allowed);
commit;
insert into allowed values ('A');
insert into allowed values ('B');
insert into usage_table values (1, 'A');
commit;
