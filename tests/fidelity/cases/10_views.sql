-- Views: column lists, joins, aggregates, check option, a view trigger,
-- updatable views with rows written through them.
create table dept (id integer not null primary key, name varchar(20));
create table emp (id integer not null primary key, dept_id integer references dept, salary numeric(9,2));
create view v_dept as select id, name from dept;
create view v_emp_dept (emp_id, dept_name, salary) as
  select e.id, d.name, e.salary from emp e join dept d on d.id = e.dept_id;
create view v_totals (dept_id, total, heads) as
  select dept_id, sum(salary), count(*) from emp group by dept_id;
create view v_rich as select id, dept_id, salary from emp where salary > 1000 with check option;
set term ^ ;
create trigger v_dept_bi for v_dept active before insert position 1 as
begin
  insert into dept (id, name) values (new.id, upper(new.name));
end^
set term ; ^
commit;
insert into v_dept values (1, 'sales');
insert into dept values (2, 'IT');
insert into emp values (1, 1, 900);
insert into v_rich values (2, 2, 5000);
commit;
