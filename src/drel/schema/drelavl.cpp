#include "drelavl.h"

#include <algorithm>

#include "drelerror.h"

namespace {

TAvlHandle*& Link(TAvlHandle* node, int direction) {
  return direction < 0 ? node->Lesser : node->Greater;
}

int Sign(int value) { return (value > 0) - (value < 0); }

char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

int CompareTextAsciiNoCase(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const auto ca = static_cast<unsigned char>(FoldAscii(a[i]));
    const auto cb = static_cast<unsigned char>(FoldAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

TAvlTree::~TAvlTree() { TAvlTree::Clear(); }

int TAvlTree::CompareNodes(const TAvlHandle&, const TAvlHandle&) const {
  throw Exception("not implemented");
}

int TAvlTree::CompareKey(std::string_view, const TAvlHandle&) const {
  throw Exception("not implemented");
}

void TAvlTree::Clear() {
  // Rotating each left child up turns the tree into a right-leaning chain
  // that is freed node by node: constant stack, no extra memory.
  TAvlHandle* current = Root;
  while (current != nullptr) {
    if (TAvlHandle* child = current->Lesser) {
      current->Lesser = child->Greater;
      child->Greater = current;
      current = child;
    } else {
      TAvlHandle* next = current->Greater;
      delete current;
      current = next;
    }
  }
  Root = nullptr;
}

TAvlHandle* TAvlTree::Insert(std::unique_ptr<TAvlHandle> owned) {
  owned->Lesser = nullptr;
  owned->Greater = nullptr;
  owned->Balance = 0;
  if (Root == nullptr) {
    Root = owned.release();
    return Root;
  }

  // Walk down, remembering the deepest node with a non-zero balance (the
  // rebalancing point) and its parent.
  TAvlHandle* pointParent = nullptr;
  TAvlHandle* point = Root;
  TAvlHandle* parent = Root;
  int direction = 0;
  for (;;) {
    const int c = CompareNodes(*owned, *parent);
    if (c == 0) return parent;  // `owned` is destroyed on return
    direction = c < 0 ? -1 : 1;
    TAvlHandle* next = Link(parent, direction);
    if (next == nullptr) break;
    if (next->Balance != 0) {
      pointParent = parent;
      point = next;
    }
    parent = next;
  }
  TAvlHandle* node = owned.release();
  Link(parent, direction) = node;

  // Every node between the rebalancing point and the new node was balanced
  // and now leans towards the new node. The directions are found again by
  // comparison rather than kept in a fixed-size path, so depth is unbounded.
  const int side = Sign(CompareNodes(*node, *point));
  for (TAvlHandle* walk = Link(point, side); walk != node;) {
    const int d = Sign(CompareNodes(*node, *walk));
    walk->Balance = d;
    walk = Link(walk, d);
  }

  if (point->Balance == 0) {  // only the root can be here: the tree grew
    point->Balance = side;
    return node;
  }
  if (point->Balance == -side) {  // the lighter side caught up
    point->Balance = 0;
    return node;
  }

  // The point is now two levels heavier on `side`: rotate.
  TAvlHandle* child = Link(point, side);
  TAvlHandle* top;
  if (child->Balance == side) {  // single rotation
    top = child;
    Link(point, side) = Link(child, -side);
    Link(child, -side) = point;
    point->Balance = 0;
    child->Balance = 0;
  } else {  // double rotation
    top = Link(child, -side);
    Link(child, -side) = Link(top, side);
    Link(top, side) = child;
    Link(point, side) = Link(top, -side);
    Link(top, -side) = point;
    if (top->Balance == side) {
      point->Balance = -side;
      child->Balance = 0;
    } else if (top->Balance == 0) {
      point->Balance = 0;
      child->Balance = 0;
    } else {
      point->Balance = 0;
      child->Balance = side;
    }
    top->Balance = 0;
  }
  if (pointParent == nullptr) {
    Root = top;
  } else if (pointParent->Lesser == point) {
    pointParent->Lesser = top;
  } else {
    pointParent->Greater = top;
  }
  return node;
}

TAvlHandle* TAvlTree::Search(std::string_view key, TAvlSearchModes modes) const {
  const int wanted = (modes & asLess) ? 1 : (modes & asGreater) ? -1 : 0;
  TAvlHandle* candidate = nullptr;
  for (TAvlHandle* node = Root; node != nullptr;) {
    int c = Sign(CompareKey(key, *node));
    if (c == 0) {
      if (modes & asEqual) return node;
      c = -wanted;
    }
    if (c != 0 && wanted != 0 && c == wanted) candidate = node;
    node = c < 0 ? node->Lesser : node->Greater;
  }
  return candidate;
}

int TAvlStringTree::CompareNodes(const TAvlHandle& a, const TAvlHandle& b) const {
  return CompareTextAsciiNoCase(static_cast<const TAVLString&>(a).Key,
                                static_cast<const TAVLString&>(b).Key);
}

int TAvlStringTree::CompareKey(std::string_view key, const TAvlHandle& node) const {
  return CompareTextAsciiNoCase(key, static_cast<const TAVLString&>(node).Key);
}

TAVLString* TAvlStringTree::Insert(std::string key) {
  return static_cast<TAVLString*>(TAvlTree::Insert(std::make_unique<TAVLString>(std::move(key))));
}
