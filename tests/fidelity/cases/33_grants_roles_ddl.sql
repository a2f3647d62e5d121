-- A role granted with admin option, DDL privileges, and a role granted
-- by one user on behalf of another.
create role r_admin;
create role r_plain;
grant r_admin to erin with admin option;
grant r_plain to frank;
grant create table to ulrich;
grant alter any table to ulrich;
grant drop any view to r_admin;
grant create procedure to r_plain with grant option;
grant create sequence to public;
commit;
