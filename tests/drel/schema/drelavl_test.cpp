/*
 * Exercises the string AVL tree: the ASCII case-folding comparison, insertion, the search modes,
 * balancing and freeing. Most tests fill a TAvlStringTree through Insert and read it back through
 * Search, while CheckedHeight walks the raw links to confirm the shape. Nodes that count their own
 * destruction show that the tree owns what it is given and frees each node once. The last test
 * uses the plain TAvlTree, whose comparisons raise.
 */
#include "drelavl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drelerror.h"

namespace {

// Height of a subtree; checks that every Balance is within -1..+1 and equals
// the real height difference, and that keys ascend in order.
int CheckedHeight(const TAvlStringTree& tree, const TAvlHandle* node, int& badNodes) {
  if (node == nullptr) return 0;
  const int lesser = CheckedHeight(tree, node->Lesser, badNodes);
  const int greater = CheckedHeight(tree, node->Greater, badNodes);
  // A leaf has 0 - 0 = 0, and a node whose only child is a Greater leaf has 1 - 0 = 1.
  if (node->Balance < -1 || node->Balance > 1 || node->Balance != greater - lesser) ++badNodes;
  if (node->Lesser && tree.CompareNodes(*node->Lesser, *node) >= 0) ++badNodes;
  if (node->Greater && tree.CompareNodes(*node->Greater, *node) <= 0) ++badNodes;
  return 1 + std::max(lesser, greater);
}

// A string node that counts its destructions.
struct CountedString : TAVLString {
  // The counter is held by reference, so it must outlive the node.
  explicit CountedString(std::string key, int& destroyed)
      : TAVLString(std::move(key)), destroyed_(destroyed) {}
  ~CountedString() override { ++destroyed_; }
  int& destroyed_;
};

// Pads to eight digits so that text order equals number order: Key(42) is "00000042". The number
// must be non-negative and at most eight digits long, or the padding length wraps around.
std::string Key(int i) {
  std::string text = std::to_string(i);
  return std::string(8 - text.size(), '0') + text;
}

// The cast requires a TAVLString node, and the returned text lives only as long as that node.
const char* KeyOf(const TAvlHandle* node) {
  return node ? static_cast<const TAVLString*>(node)->Key.c_str() : "(none)";
}

}  // namespace

TEST(CompareTextAsciiNoCase, FoldsOnlyAsciiLettersAndOrdersPrefixesFirst) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"abc", "ABC", 0}, {"AbC", "aBc", 0}, {"AB", "ABC", -1}, {"ABC", "AB", 1},    {"", "", 0},
      {"", "A", -1},     {"_", "A", 1},     {"a", "_", -1},    {"\xE9", "\xC9", 1}, {"A1", "A0", 1},
  };
  for (const auto& c : cases) {
    const int result = CompareTextAsciiNoCase(c.a, c.b);
    // Only the sign is compared, so a result of -7 counts as -1.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " / " << c.b;
  }
}

TEST(AvlStringTree, InsertingAnEqualKeyKeepsTheNodePresent) {
  TAvlStringTree tree;
  TAVLString* abs = tree.Insert("ABS");
  tree.Insert("DATE");
  EXPECT_EQ(tree.Insert("ABS"), abs);
  EXPECT_EQ(tree.Insert("abs"), abs);
  EXPECT_EQ(abs->Key, "ABS");
  EXPECT_EQ(tree.Search("Abs", asEqual), abs);
}

TEST(AvlStringTree, SearchModesFindEqualLesserAndGreaterNodes) {
  TAvlStringTree tree;
  for (const char* key : {"D", "B", "F", "H"}) tree.Insert(key);
  const struct {
    const char* key;
    TAvlSearchModes modes;
    const char* expected;
  } cases[] = {
      {"D", asEqual, "D"},
      {"d", asEqual, "D"},
      {"C", asEqual, nullptr},
      {"D", asLess, "B"},
      {"D", asGreater, "F"},
      {"D", asLess | asEqual, "D"},
      {"D", asGreater | asEqual, "D"},
      {"E", asLess | asEqual, "D"},
      {"E", asGreater | asEqual, "F"},
      {"A", asLess, nullptr},
      {"Z", asGreater, nullptr},
      {"Z", asLess, "H"},
      {"A", asGreater, "B"},
      {"D", 0, nullptr},
  };
  // Inserting D, B, F, H leaves D at the root. An equal node wins when asEqual is combined with
  // another mode, and mode 0 finds nothing even for a key that is present.
  for (const auto& c : cases) {
    const TAvlHandle* found = tree.Search(c.key, c.modes);
    EXPECT_STREQ(KeyOf(found), c.expected ? c.expected : "(none)")
        << c.key << " modes " << int(c.modes);
  }
  TAvlStringTree empty;
  EXPECT_EQ(empty.Search("A", asLess | asGreater | asEqual), nullptr);
}

TEST(AvlStringTree, StaysBalancedForAscendingDescendingAndMixedInserts) {
  std::vector<std::vector<int>> orders(3);
  for (int i = 0; i < 1000; ++i) {
    orders[0].push_back(i);
    orders[1].push_back(999 - i);
    orders[2].push_back((i * 7919) % 1000);  // a permutation of 0..999
  }
  for (const auto& order : orders) {
    TAvlStringTree tree;
    for (int i : order) tree.Insert(Key(i));
    int badNodes = 0;
    const int height = CheckedHeight(tree, tree.Root, badNodes);
    EXPECT_EQ(badNodes, 0);
    // Fifteen levels would need at least 1596 nodes, fourteen need 986.
    EXPECT_LE(height, 14);  // an AVL tree of 1000 nodes is at most 14 levels deep
    for (int i = 0; i < 1000; ++i) ASSERT_NE(tree.Search(Key(i), asEqual), nullptr);
  }
}

TEST(AvlTree, AMillionSortedNodesAreInsertedAndFreed) {
  int destroyed = 0;
  {
    TAvlStringTree tree;
    for (int i = 0; i < 1000000; ++i) {
      // The qualified call picks the base Insert, which takes ownership of a ready-made node.
      tree.TAvlTree::Insert(std::make_unique<CountedString>(Key(i), destroyed));
    }
    EXPECT_EQ(KeyOf(tree.Search(Key(500000), asGreater)), Key(500001));
  }
  // The tree went out of scope with the block above, so its destructor has run.
  EXPECT_EQ(destroyed, 1000000);
}

TEST(AvlTree, ClearFreesADegenerateChainWithoutRecursion) {
  // A chain a million deep, leaning left: a recursive free would overflow the stack.
  int destroyed = 0;
  TAvlStringTree tree;
  TAvlHandle* top = nullptr;
  for (int i = 0; i < 1000000; ++i) {
    auto* node = new CountedString(Key(i), destroyed);
    // Linking by hand bypasses Insert, so nothing rebalances the chain.
    node->Lesser = top;
    top = node;
  }
  tree.Root = top;
  tree.Clear();
  EXPECT_EQ(tree.Root, nullptr);
  EXPECT_EQ(destroyed, 1000000);
  tree.Clear();  // an empty tree clears to nothing
  EXPECT_EQ(destroyed, 1000000);
}

TEST(AvlTree, BaseComparisonsAreNotImplemented) {
  TAvlTree tree;
  tree.Insert(std::make_unique<TAVLString>("A"));  // the first node needs no comparison
  try {
    tree.Insert(std::make_unique<TAVLString>("B"));
    FAIL() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "not implemented");
  }
  EXPECT_THROW(tree.Search("A", asEqual), Exception);
}
