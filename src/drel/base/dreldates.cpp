#include "dreldates.h"

#include <cmath>

TDateTime IscTimeStampToDateTime(const ISC_TIMESTAMP& value) {
  return static_cast<double>(value.timestamp_date - kIscDateOffset) +
         static_cast<double>(static_cast<uint32_t>(value.timestamp_time)) / kTicksPerDay;
}

ISC_TIMESTAMP DateTimeToIscTimeStamp(TDateTime value) {
  // The day is the floor, as IscTimeStampToDateTime reads it back, so that
  // values before 1899-12-30 with a time part round-trip; a time that rounds
  // up to midnight belongs to the next day.
  double day = std::floor(value);
  double ticks = std::nearbyint((value - day) * kTicksPerDay);
  if (ticks >= kTicksPerDay) {
    day += 1;
    ticks -= kTicksPerDay;
  }
  ISC_TIMESTAMP result;
  result.timestamp_date = static_cast<ISC_DATE>(day) + kIscDateOffset;
  result.timestamp_time = static_cast<ISC_TIME>(ticks);
  return result;
}

ISC_TIMESTAMP DayNumberToIscTimeStamp(int32_t dayNumber) {
  return ISC_TIMESTAMP{dayNumber + kIscDateOffset, 0};
}

ISC_TIMESTAMP TimeTicksToIscTimeStamp(uint32_t ticks) {
  return ISC_TIMESTAMP{kIscDateOffset, ticks};
}
