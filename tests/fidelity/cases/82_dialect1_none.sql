-- source: charset NONE dialect 1
-- A dialect 1 database in NONE: its dates keep their time, its numbers
-- of more than nine digits are doubles, and its texts are bytes.
create table stamp (id integer not null, stamped date, amount numeric(15, 2), note varchar(20));
insert into stamp values (1, '2026-03-01 10:11:12', 1234567890.25, 'plain');
create generator g_stamp;
set generator g_stamp to 12;
commit;
