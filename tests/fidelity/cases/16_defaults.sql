-- Defaults of domains and columns: literals, context variables, NULL, and
-- columns that override their domain's default.
create domain d_money as numeric(15,2) default 0;
create domain d_code as char(3) character set win1252 default 'ABC';
create domain d_flag as boolean default false not null;
create domain d_when as timestamp default current_timestamp;
create domain d_who as varchar(31) default current_user;
create table defaults (
  id integer not null primary key,
  balance d_money default 10,
  code d_code,
  flag d_flag,
  created d_when,
  who d_who,
  n integer default -1,
  s varchar(10) default 'it''s',
  d date default '2000-01-01',
  nothing varchar(5) default null,
  b boolean default true);
commit;
insert into defaults (id, created, who) values (1, '2024-01-01 12:00:00', 'ME');
commit;
