-- Primary, unique and foreign keys: named and unnamed, composite, own index
-- names and orders, every update and delete rule, a self reference.
create table region (id integer not null primary key, name varchar(20) not null unique);
create table city (
  id integer not null constraint pk_city primary key using desc index ix_city_pk,
  region_id integer references region (id) on delete cascade,
  name varchar(20),
  constraint uq_city unique (region_id, name) using index ix_city_uq);
create table street (
  id integer not null primary key,
  city_id integer not null,
  region_id integer,
  name varchar(30),
  constraint fk_street_city foreign key (city_id) references city (id) on update cascade on delete no action,
  constraint fk_street_region foreign key (region_id) references region (id) on update set default on delete set null);
create table node (
  id integer not null primary key,
  parent_id integer references node (id) on delete set null on update cascade,
  code char(2) not null,
  constraint uq_node unique (code));
create table link (
  a integer not null, b integer not null,
  constraint pk_link primary key (a, b),
  constraint fk_link_a foreign key (a) references node (id) using index ix_link_a,
  constraint fk_link_b foreign key (b) references node);
commit;
insert into region values (1, 'North');
insert into region values (2, 'South');
insert into city values (10, 1, 'Alpha');
insert into city values (11, 2, 'Beta');
insert into street values (100, 10, 1, 'Main');
insert into node values (1, null, 'R');
insert into node values (2, 1, 'C');
insert into link values (1, 2);
commit;
