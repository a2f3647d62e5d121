/*
 * Checks the order TCreationOrder gives to a set of steps. A case's Build adds steps by rank and
 * ties them together, through a key that one makes and another needs or directly with After; the
 * test then compares Order() with the expected positions. In these cases the lowest rank among the
 * steps free to run goes first, and equal ranks keep the order added.
 */
#include "creation_order.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct TOrderCase {
  const char* Name;
  std::function<void(TCreationOrder&)> Build;
  std::vector<int> Expected;
};

// The steps' numbers are their positions in the order added.
const TOrderCase kOrderCases[] = {
    {"RankAloneKeepsTheOrderOfTheKinds",
     [](TCreationOrder& o) {
       o.Add(2);
       o.Add(0);
       o.Add(1);
       o.Add(0);
     },
     {1, 3, 2, 0}},
    {"ANeedWaitsForItsMakerWhateverTheRank",
     [](TCreationOrder& o) {
       // Step 1 has the lowest rank but waits for F:F. Of the two free steps, rank 3 (step 2)
       // precedes rank 5 (step 0).
       o.Makes(o.Add(5), "F:F");
       o.Needs(o.Add(1), "F:F");
       o.Add(3);
     },
     {2, 0, 1}},
    {"AKeyOfSeveralMakersIsMadeOnceAllRan",
     [](TCreationOrder& o) {
       o.Makes(o.Add(0), "T:T");
       o.Makes(o.Add(4), "T:T");
       o.Needs(o.Add(1), "T:T");
     },
     {0, 1, 2}},
    {"AMakerDoesntWaitForItsFellowMakers",
     [](TCreationOrder& o) {
       const int a = o.Add(0);
       const int b = o.Add(0);
       o.Makes(a, "T:T");
       o.Makes(b, "T:T");
       o.Needs(a, "T:T");
       o.Needs(b, "T:T");
     },
     {0, 1}},
    {"AKeyNobodyMakesHoldsNothingBack",
     [](TCreationOrder& o) {
       o.Add(1);
       o.Needs(o.Add(0), "G:NONE");
     },
     {1, 0}},
    {"AfterOrdersTwoSteps",
     [](TCreationOrder& o) {
       const int late = o.Add(0);
       const int early = o.Add(1);
       o.After(late, early);
     },
     {1, 0}},
    {"AChainRunsThroughRanks",
     [](TCreationOrder& o) {
       o.Makes(o.Add(9), "BF:F");  // 0: a function's code
       o.Makes(o.Add(1), "D:D");   // 1: a domain
       o.Needs(1, "BF:F");         //    whose check calls it
       o.Makes(o.Add(2), "T:T");   // 2: a table of the domain
       o.Needs(2, "D:D");          //
       o.Needs(o.Add(3), "T:T");   // 3: the rows
       // Rank 4 beats rank 9, the only other free step, so this runs before the whole chain.
       o.Add(4);                   // 4: something else
     },
     {4, 0, 1, 2, 3}},
    {"ACycleStartsWithItsLowestStep",
     [](TCreationOrder& o) {
       const int a = o.Add(3);
       const int b = o.Add(2);
       const int c = o.Add(7);
       // a and b wait for each other, so no step is free: b has the lowest rank (2) and starts,
       // which frees a, then c.
       o.After(a, b);
       o.After(b, a);
       o.After(c, a);
     },
     {1, 0, 2}},
    {"NoStepsNoOrder", [](TCreationOrder&) {}, {}},
};

class CreationOrder : public ::testing::TestWithParam<TOrderCase> {};

TEST_P(CreationOrder, RunsEachStepOnceAfterWhatItNeeds) {
  TCreationOrder order;
  GetParam().Build(order);
  EXPECT_EQ(order.Order(), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CreationOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
