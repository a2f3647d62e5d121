-- User collations with their attributes, used by a domain and a column.
create collation ci for utf8 from unicode case insensitive;
create collation ci_ai for utf8 from unicode case insensitive accent insensitive;
create collation ci_nopad for utf8 from unicode no pad case insensitive;
create collation cs_pad for utf8 from unicode pad space;
create collation num_sort for utf8 from unicode 'NUMERIC-SORT=1';
create collation de_ci for iso8859_1 from de_de case insensitive;
create domain d_ci as varchar(20) character set utf8 collate ci;
create table word (
  id integer not null primary key,
  w d_ci,
  w2 varchar(20) character set utf8 collate ci_ai,
  w3 varchar(20) character set utf8 collate num_sort,
  w4 varchar(20) character set iso8859_1 collate de_ci,
  w5 varchar(20) character set utf8 collate ci_nopad);
create index ix_word_w3 on word (w3);
commit;
insert into word values (1, 'Apple', 'Éclair', 'item10', 'Straße', 'x ');
insert into word values (2, 'apple', 'eclair', 'item9', 'STRASSE', 'x');
commit;
