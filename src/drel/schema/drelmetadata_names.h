// Object names in SQL form and the reserved words.
#pragma once

#include <string>
#include <string_view>

// The SQL form of a raw object name: unchanged when it is a regular
// identifier (an upper-case letter A-Z, then only A-Z, 0-9, _ and $) or empty;
// otherwise between double quotes with every double quote inside doubled.
// Always takes a raw name: a name already in SQL form would be quoted again.
// Reserved words are handled by TMetaNode::QuoteName, not here.
std::string QuoteIdentifier(const std::string& name);

// The raw name of an SQL-form name: a name of at least two characters that
// begins and ends with a double quote loses them and has each doubled quote
// inside undoubled; any other name is returned unchanged. Undoes QuoteName
// and QuoteIdentifier exactly.
std::string UnquoteIdentifier(const std::string& name);

// True when `name` is one of the reserved words, compared without regard to
// case. Uses a tree built once for the process.
bool IsReservedWord(std::string_view name);

// True when `name` is one of the words Firebird 3 reserves beyond the
// reserved-word table (BOOLEAN, RETURN, ROW, OFFSET, ...), compared without
// regard to case. QuoteName quotes these too.
bool IsFirebird3ReservedWord(std::string_view name);

// True for a constraint name the server made up: INTEG_ and digits only (a
// user may well name a constraint INTEG_ORDERS).
bool IsGeneratedConstraintName(std::string_view name);
