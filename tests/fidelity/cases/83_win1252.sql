-- source: charset WIN1252
-- A WIN1252 database: texts of its own character set, a default
-- collation of the database's character set, a domain and a check.
create domain d_word as varchar(20) collate pxw_intl;
create table word (id integer not null primary key, w d_word, c char(5) character set win1252);
insert into word values (1, 'café', 'naïve');
alter table word add constraint ck_word check (char_length(w) > 0);
commit;
