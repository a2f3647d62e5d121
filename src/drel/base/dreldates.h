// Date-time values and the client's time stamps.
#pragma once

#include <ibase.h>

#include <cstdint>

// Date-time values: days since 1899-12-30 with the time of day as fraction.
using TDateTime = double;
inline constexpr int32_t kIscDateOffset = 15018;  // 1858-11-17 to 1899-12-30
inline constexpr uint32_t kTicksPerDay = 864000000;

TDateTime IscTimeStampToDateTime(const ISC_TIMESTAMP& value);
ISC_TIMESTAMP DateTimeToIscTimeStamp(TDateTime value);
ISC_TIMESTAMP DayNumberToIscTimeStamp(int32_t dayNumber);
ISC_TIMESTAMP TimeTicksToIscTimeStamp(uint32_t ticks);
