-- A user collation that bears the name of the module collation it comes
-- from, and one made from it.
create collation win1252_unicode for win1252 from external ('WIN1252_UNICODE');
create collation win1252_unicode_ci for win1252 from win1252_unicode case insensitive;
create table t1 (s varchar(10) character set win1252 collate win1252_unicode_ci);
insert into t1 values ('a');
commit;
