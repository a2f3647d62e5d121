-- Domains: NOT NULL, checks, character sets and collations, arrays and
-- blobs, and the columns that use them. Defaults are in 16_defaults.
create domain d_id as integer not null;
create domain d_money as numeric(15,2) check (value >= 0);
create domain d_code as char(3) character set win1252 check (value > 'A');
create domain d_name as varchar(40) character set utf8 collate unicode_ci_ai;
create domain d_de as varchar(20) character set iso8859_1 collate de_de;
create domain d_flag as boolean not null;
create domain d_grid as smallint [0:3, 1:2];
create domain d_memo as blob sub_type text segment size 120 character set utf8;
create domain d_bin as blob sub_type binary;
create domain d_pct as double precision check (value between 0 and 100);
create table customer (
  id d_id primary key,
  name d_name,
  town d_de,
  code d_code,
  balance d_money,
  active d_flag,
  pct d_pct,
  grid d_grid,
  memo d_memo,
  pic d_bin
);
commit;
insert into customer (id, name, town, code, pct, memo, pic, active) values (1, 'Ärger', 'München', 'XYZ', 12.5, 'a memo', x'00FF', false);
insert into customer (id, name, town, code, balance, active) values (2, 'bob', 'Köln', 'Q', 3.25, true);
commit;
