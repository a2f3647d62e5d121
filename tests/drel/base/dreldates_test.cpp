/*
 * Pins the arithmetic between a double day count, whose day 0 is 1899-12-30, and an ISC_TIMESTAMP,
 * which holds a day number and the ticks since midnight. Day 0 maps to 15018, and fixed values are
 * checked before a final round trip through both directions.
 */
#include "dreldates.h"

#include <gtest/gtest.h>

TEST(DateTimeConversion, KnownValues) {
  const ISC_TIMESTAMP noon = DateTimeToIscTimeStamp(0.5);
  EXPECT_EQ(noon.timestamp_date, 15018);
  EXPECT_EQ(noon.timestamp_time, 432000000u);
  EXPECT_DOUBLE_EQ(IscTimeStampToDateTime(ISC_TIMESTAMP{15018, 0}), 0.0);
  const ISC_TIMESTAMP day0 = DayNumberToIscTimeStamp(0);
  EXPECT_EQ(day0.timestamp_date, 15018);
  EXPECT_EQ(day0.timestamp_time, 0u);
  const ISC_TIMESTAMP lastTick = TimeTicksToIscTimeStamp(kTicksPerDay - 1);
  EXPECT_EQ(lastTick.timestamp_date, 15018);
  EXPECT_EQ(lastTick.timestamp_time, kTicksPerDay - 1);
  // Before 1899-12-30 the day is the floor: -1.25 is 1899-12-28 18:00.
  const ISC_TIMESTAMP early = DateTimeToIscTimeStamp(-1.25);
  EXPECT_EQ(early.timestamp_date, 15018 - 2);
  // Day -2 plus three quarters of a day: 0.75 * 864000000 = 648000000 ticks.
  EXPECT_EQ(early.timestamp_time, 648000000u);
  EXPECT_DOUBLE_EQ(IscTimeStampToDateTime(early), -1.25);
  // A time that rounds up to midnight moves to the next day.
  const ISC_TIMESTAMP midnight = DateTimeToIscTimeStamp(1.0 - 1e-12);
  // The missing 1e-12 day is about 0.0009 tick, so rounding gives a full 864000000 ticks, which
  // must carry into the date.
  EXPECT_EQ(midnight.timestamp_date, 15019);
  EXPECT_EQ(midnight.timestamp_time, 0u);
  // 2000-01-01 06:00 round-trips.
  const double value = 36526.25;
  EXPECT_DOUBLE_EQ(IscTimeStampToDateTime(DateTimeToIscTimeStamp(value)), value);
}
