-- An old application's schema: dialect-3 quoted names in mixed case and
-- with reserved words, objects that depend on ones named later in the
-- alphabet, views over views, a domain check that reads a table, a view
-- with a PLAN, external functions, global temporary tables and rows with
-- unusual text.
declare external function "StrLen" cstring(255) returns integer by value
  entry_point 'IB_UDF_strlen' module_name 'ib_udf';
create domain "Yes No" as char(1) default 'N' check (value in ('Y', 'N'));
create table "Zone" ("Zone Id" integer not null primary key, "Name" varchar(20), "Active" "Yes No");
create domain "Zone Ref" as integer check (value is null or value in (select "Zone Id" from "Zone"));
create table "Address" (
  "Id" integer not null primary key,
  "Zone" "Zone Ref",
  "Street" varchar(40) character set win1252,
  "Number" varchar(6),
  "Order" integer,
  "Full" computed by ("Street" || ' ' || "Number"));
create unique index "UX Address" on "Address" ("Zone", "Street", "Number");
create descending index "Ix Order" on "Address" ("Order");
create view "Zz Base" as select "Id", "Zone", "Street" from "Address" where "Zone" is not null;
create view "Aa Top" ("Id", "Zone Name") as
  select b."Id", z."Name" from "Zz Base" b join "Zone" z on z."Zone Id" = b."Zone";
create view "Planned" as select "Id", "Order" from "Address" where "Order" > 0
  plan ("Address" index ("Ix Order"));
create global temporary table "Scratch" ("Key" varchar(10) not null primary key, "Value" blob sub_type text)
  on commit preserve rows;
create sequence "Address Seq";
set term ^ ;
create trigger "Address BI" for "Address" active before insert position 0 as
begin
  if (new."Id" is null) then new."Id" = next value for "Address Seq";
end^
create procedure "Zone Count" ("Zone" integer) returns ("Count" integer) as
begin
  select count(*) from "Aa Top" where "Id" in (select "Id" from "Address" where "Zone" = :"Zone") into :"Count";
  suspend;
end^
set term ; ^
create role "Legacy User";
grant select on "Aa Top" to role "Legacy User";
grant execute on procedure "Zone Count" to "Legacy User";
grant select on "Address" to procedure "Zone Count";
commit;
insert into "Zone" values (1, 'Mitte', 'Y');
insert into "Zone" values (2, 'Nord', null);
insert into "Address" ("Zone", "Street", "Number", "Order") values (1, 'Hauptstraße', '1a', 3);
insert into "Address" ("Zone", "Street", "Number", "Order") values (1, 'O''Brien Lane', '22', 1);
insert into "Address" ("Zone", "Street", "Number", "Order") values (null, 'Ohne Zone', '', 0);
insert into "Address" ("Zone", "Street", "Number") values (2, '  leading blanks', '7   ');
commit;
