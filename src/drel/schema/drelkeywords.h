// The reserved words of Firebird SQL that force an object name into double
// quotes when it is written into a statement.
#pragma once

inline constexpr int kReservedWordCount = 328;

// The reserved words, upper case, distinct. The order carries no meaning.
extern const char* const ReservedWords[kReservedWordCount];
