// The values of a copied row image written out: as SQL literals that isql
// reads back into the same values, and as plain text for a report. Used for
// the rows that could not be inserted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "copier_rows.h"
#include "drelerror.h"

// Column `column` of `image` (a row of `layout`) as a literal in the type
// the column has: NULL; numbers exact, a scaled integer with its decimal
// point; TRUE or FALSE; dates, times and timestamps quoted
// ('2024-02-29', '13:05:00.1234', '2024-02-29 13:05:00.1234'); text quoted
// with each single quote doubled (a CHAR without its trailing blanks);
// OCTETS text and binary blobs as hexadecimal x'...'; text blobs quoted
// like text. An array, which has no literal, gives NULL. `fits` is set
// false when the literal is longer than one statement may hold.
std::string RowValueLiteral(const TRowLayout& layout, const uint8_t* image, int column,
                            bool* fits = nullptr);

// The same value as plain text: text and dates without quotes, binary data
// in hexadecimal, "NULL" for NULL, "[BLOB]" or "[ARRAY]" for those.
std::string RowValueText(const TRowLayout& layout, const uint8_t* image, int column);

// The script block of a rejected row for isql: "-- " comment lines naming
// the table and holding every line of the error's message and its codes,
// then `insertHead` (INSERT INTO T (A, B) VALUES ) with the row's literals
// and ";". A row that no statement can carry (an array, a value too long)
// has its INSERT commented out too, after a line that says why.
std::string RejectedRowScript(const std::string& table, const std::string& insertHead,
                              const TRowLayout& layout, const uint8_t* image,
                              const EDrelError& error);

// Days since 1858-11-17 (an ISC_DATE) as YYYY-MM-DD.
std::string IscDateText(int32_t days);
// Ten-thousandths of a second since midnight (an ISC_TIME) as HH:MM:SS.ffff.
std::string IscTimeText(uint32_t time);
