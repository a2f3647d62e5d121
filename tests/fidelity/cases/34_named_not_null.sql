-- NOT NULL constraints with names and without.
create table nn (
  a integer constraint a_nn not null,
  b varchar(10) not null,
  c integer constraint c_nn not null constraint c_pk primary key);
commit;
insert into nn values (1, 'x', 1);
commit;
