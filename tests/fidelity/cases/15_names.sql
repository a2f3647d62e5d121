-- Quoted, mixed-case, reserved-word and non-ASCII names.
create table "Mixed Case" ("Id" integer not null primary key, "select" varchar(10), "a""quote" integer);
create table "ORDER" ("USER" integer, "VALUE" varchar(10), "from" date);
create table "Größe" ("Maß" integer);
create index "Ix Mixed" on "Mixed Case" ("select");
create view "View With Space" as select "Id", "select" from "Mixed Case";
create sequence "Seq lower";
create exception "Exc Mixed" 'mixed';
create domain "Dom Mixed" as integer check (value > 0);
create table use_dom ("Col" "Dom Mixed");
set term ^ ;
create procedure "Proc Mixed" ("In Param" integer) returns ("Out Param" integer) as
begin
  "Out Param" = "In Param";
  suspend;
end^
create trigger "Trig Mixed" for "Mixed Case" before insert as
begin
  new."a""quote" = 1;
end^
set term ; ^
create role "Role Mixed";
grant select on "Mixed Case" to "Role Mixed";
commit;
insert into "Mixed Case" ("Id", "select") values (1, 'x');
insert into "ORDER" values (1, 'v', '2000-01-01');
insert into "Größe" values (3);
select gen_id("Seq lower", 3) from rdb$database;
commit;
