-- Membership in the administrator role, a system role every database has.
grant rdb$admin to bob;
grant rdb$admin to carl with admin option;
commit;
