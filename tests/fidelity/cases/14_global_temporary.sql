-- Global temporary tables of both kinds, with keys and an index.
create global temporary table gtt_tx (id integer not null primary key, v varchar(10)) on commit delete rows;
create global temporary table gtt_session (id integer not null, v varchar(10)) on commit preserve rows;
create index ix_gtt_session on gtt_session (v);
commit;
