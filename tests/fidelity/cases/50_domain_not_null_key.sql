-- A primary key made with its table on a column of a NOT NULL domain: the
-- server marks the column not null without a NOT NULL constraint of its own.
create domain d_id as integer not null;
create table t (id d_id, name varchar(10), constraint pk_t primary key (id));
create table u (id d_id not null primary key, t_id d_id references t (id));
insert into t values (1, 'a');
insert into u values (1, 1);
commit;
