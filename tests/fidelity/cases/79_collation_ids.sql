-- User collations created out of name order: their ids follow the order
-- of creation.
create collation z_first for utf8 from unicode case insensitive;
create collation a_second for utf8 from unicode case insensitive accent insensitive;
create collation m_third for win1252 from pxw_intl;
create table words (w varchar(20) character set utf8 collate a_second,
  v varchar(20) character set utf8 collate z_first);
insert into words values ('a', 'B');
commit;
