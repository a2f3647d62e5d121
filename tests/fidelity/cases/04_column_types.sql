-- Columns of every data type, with rows at their limits.
create table all_types (
  id integer not null primary key,
  s smallint, i integer, b bigint,
  f float, d double precision,
  n1 numeric(4,1), n2 numeric(9,2), n3 numeric(18,4), dc decimal(9,3),
  dt date, tm time, ts timestamp, bo boolean,
  c_utf char(10), v_utf varchar(30),
  c_none char(10) character set none, c_oct char(4) character set octets,
  v_win varchar(20) character set win1252, v_1251 varchar(10) character set win1251,
  bl0 blob sub_type 0, bl1 blob sub_type 1, bl_win blob sub_type 1 character set win1252,
  bl_seg blob sub_type 1 segment size 4096,
  arr integer [1:3, 0:1], arr_c char(5) [2], arr_n numeric(9,2) [-1:1],
  arr_ts timestamp [3]
);
commit;
insert into all_types (id, s, i, b, f, d, n1, n2, n3, dc, dt, tm, ts, bo, c_utf, v_utf, c_none,
  c_oct, v_win, v_1251, bl0, bl1, bl_win, bl_seg)
values (1, -32768, 2147483647, -9223372036854775808, 1.5, -2.25e100, 123.4, -9876543.21,
  12345678901234.5678, 1.001, '2024-02-29', '23:59:59.9999', '1900-01-01 00:00:00', true,
  'äöü', 'Ω and ✓', 'none', x'00FF10A0', 'Grüße', 'Привет', x'000102FF', 'a text blob',
  'Grüße aus Wien', 'segmented');
insert into all_types (id, s, bo, bl0, bl1) values (2, 32767, false,
  lpad(cast('' as blob sub_type 0), 100000, 'xyz'), lpad(cast('' as blob sub_type 1), 70000, 'ab'));
insert into all_types (id) values (3);
commit;
