-- External function declarations (the library need not be there).
declare external function udf_abs double precision returns double precision by value
  entry_point 'IB_UDF_abs' module_name 'ib_udf';
declare external function udf_lower cstring(255) null returns cstring(255) free_it
  entry_point 'IB_UDF_lower' module_name 'ib_udf';
declare external function udf_substr cstring(255), smallint, smallint returns cstring(255) free_it
  entry_point 'IB_UDF_substr' module_name 'ib_udf';
declare external function udf_by_desc integer by descriptor, integer by descriptor returns parameter 2
  entry_point 'not_there' module_name 'no_such_lib';
commit;
