-- A user collation made the default of the database's character set.
create collation ci for utf8 from unicode case insensitive;
alter character set utf8 set default collation ci;
commit;
create table plain_text (id integer not null primary key, t varchar(10));
create index ix_plain_text on plain_text (t);
commit;
insert into plain_text values (1, 'A');
insert into plain_text values (2, 'b');
commit;
