#include "creation_order.h"

#include <algorithm>
#include <set>
#include <utility>

int TCreationOrder::Add(int rank) {
  ranks_.push_back(rank);
  needs_.emplace_back();
  after_.emplace_back();
  return Count() - 1;
}

void TCreationOrder::Makes(int step, const std::string& key) { makers_[key].push_back(step); }

void TCreationOrder::Needs(int step, const std::string& key) { needs_[step].push_back(key); }

void TCreationOrder::After(int step, int before) { after_[step].push_back(before); }

std::vector<std::set<int>> TCreationOrder::Predecessors() const {
  const int count = Count();
  std::vector<std::set<int>> before(count);
  for (int step = 0; step < count; ++step) {
    for (const int other : after_[step])
      if (other != step) before[step].insert(other);
    for (const std::string& key : needs_[step]) {
      const auto found = makers_.find(key);
      if (found == makers_.end()) continue;
      // One of the makers of a key doesn't wait for the others.
      if (std::ranges::find(found->second, step) != found->second.end()) continue;
      for (const int other : found->second)
        if (other != step) before[step].insert(other);
    }
  }
  return before;
}

std::vector<int> TCreationOrder::Order() const {
  const int count = Count();
  // Each step's distinct predecessors, and their successors.
  const std::vector<std::set<int>> before = Predecessors();
  std::vector<std::vector<int>> next(count);
  std::vector<int> waiting(count);
  for (int step = 0; step < count; ++step) {
    waiting[step] = static_cast<int>(before[step].size());
    for (const int other : before[step]) next[other].push_back(step);
  }
  std::set<std::pair<int, int>> ready;
  std::set<std::pair<int, int>> left;
  for (int step = 0; step < count; ++step) {
    left.emplace(ranks_[step], step);
    if (waiting[step] == 0) ready.emplace(ranks_[step], step);
  }
  std::vector<int> order;
  order.reserve(count);
  while (!left.empty()) {
    // Only a cycle is left: its lowest step goes first.
    const std::pair<int, int> first = ready.empty() ? *left.begin() : *ready.begin();
    ready.erase(first);
    left.erase(first);
    const int step = first.second;
    order.push_back(step);
    waiting[step] = -1;
    for (const int other : next[step]) {
      if (waiting[other] <= 0) continue;
      if (--waiting[other] == 0) ready.emplace(ranks_[other], other);
    }
  }
  return order;
}
