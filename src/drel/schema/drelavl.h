// A height-balanced (AVL) binary search tree of intrusive nodes.
//
// The tree owns every node reachable from Root and destroys them in Clear and
// in its destructor, without recursion, so a tree of any size is freed in
// constant stack space. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A node of a TAvlTree. Subclasses add the key.
class TAvlHandle {
 public:
  TAvlHandle() = default;
  virtual ~TAvlHandle() = default;
  TAvlHandle(const TAvlHandle&) = delete;
  TAvlHandle& operator=(const TAvlHandle&) = delete;

  TAvlHandle* Lesser = nullptr;   // subtree of smaller keys
  TAvlHandle* Greater = nullptr;  // subtree of greater keys
  int32_t Balance = 0;            // height(Greater) - height(Lesser): -1, 0 or +1
};

// A node keyed by a string.
class TAVLString : public TAvlHandle {
 public:
  TAVLString() = default;
  explicit TAVLString(std::string key) : Key(std::move(key)) {}

  std::string Key;
};

// Search modes; each value is its own bit, so one mode is also a set of modes.
enum TAvlSearchMode : uint8_t { asEqual = 1, asLess = 2, asGreater = 4 };
using TAvlSearchModes = uint8_t;

constexpr TAvlSearchModes operator|(TAvlSearchMode a, TAvlSearchMode b) {
  return static_cast<TAvlSearchModes>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

// The tree. Its own comparisons raise Exception "not implemented"; a subclass
// gives them meaning for its node class.
class TAvlTree {
 public:
  TAvlTree() = default;
  virtual ~TAvlTree();
  TAvlTree(const TAvlTree&) = delete;
  TAvlTree& operator=(const TAvlTree&) = delete;

  // Negative, zero or positive as `a` sorts below, equal to or above `b`.
  virtual int CompareNodes(const TAvlHandle& a, const TAvlHandle& b) const;
  // The same for a key and a node.
  virtual int CompareKey(std::string_view key, const TAvlHandle& node) const;
  // Destroys every node; Root becomes null. Iterative: no recursion, no extra memory.
  virtual void Clear();

  // Takes ownership of `node` and inserts it (its links and balance are reset
  // first); returns it. When a node comparing equal is already present, `node`
  // is destroyed and the one present is returned.
  TAvlHandle* Insert(std::unique_ptr<TAvlHandle> node);

  // With asEqual alone: the node equal to `key`. With asLess: the greatest node
  // below `key`; with asGreater: the least node above it; adding asEqual lets an
  // equal node win. Null when there is none.
  TAvlHandle* Search(std::string_view key, TAvlSearchModes modes) const;

  TAvlHandle* Root = nullptr;
};

// A tree of TAVLString nodes ordered by Key, letters compared without regard
// to case (ASCII only), other bytes by value, a proper prefix first.
class TAvlStringTree : public TAvlTree {
 public:
  ~TAvlStringTree() override = default;

  int CompareNodes(const TAvlHandle& a, const TAvlHandle& b) const override;
  int CompareKey(std::string_view key, const TAvlHandle& node) const override;

  // Inserts a new node for `key`; returns the node holding that key.
  TAVLString* Insert(std::string key);
  using TAvlTree::Insert;
};

// Compares two byte strings with a-z folded to A-Z.
int CompareTextAsciiNoCase(std::string_view a, std::string_view b);
