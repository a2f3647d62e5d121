-- A domain whose check reads a sequence named after it.
create sequence z_limit start with 0;
alter sequence z_limit restart with 100;
create domain a_limited as integer check (value <= gen_id(z_limit, 0));
create table reading (id integer not null, val a_limited);
insert into reading values (1, 5);
insert into reading values (2, 100);
commit;
