-- Exceptions, one with a quote and one with parameters.
create exception e_plain 'Something went wrong';
create exception e_quote 'Value can''t be negative';
create exception e_params 'Row @1 of @2 is bad';
create exception e_utf 'Größe überschritten';
commit;
