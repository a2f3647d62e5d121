-- Arrays of several element types and bounds. isql can't write array
-- elements or slices (Firebird 3 SQL has no array assignment), so they stay
-- NULL here; the clone job tests write partial arrays through the API.
create domain d_matrix as double precision [1:2, 1:3];
create table arrays (
  id integer not null primary key,
  m d_matrix,
  v varchar(8) [0:4] character set utf8,
  n numeric(12,3) [-2:2, 3],
  b boolean [2],
  d date [1:2]);
commit;
insert into arrays (id) values (1);
commit;
