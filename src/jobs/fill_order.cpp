#include "fill_order.h"

#include <algorithm>
#include <functional>
#include <map>

std::vector<int> StrongComponents(const std::vector<std::vector<int>>& edges) {
  const int count = static_cast<int>(edges.size());
  std::vector<int> component(count, -1), index(count, -1), low(count, 0);
  std::vector<int> stack;
  std::vector<bool> onStack(count, false);
  int next = 0, components = 0;
  std::function<void(int)> visit = [&](int node) {
    index[node] = low[node] = next++;
    stack.push_back(node);
    onStack[node] = true;
    for (const int target : edges[node]) {
      if (index[target] < 0) {
        visit(target);
        low[node] = std::min(low[node], low[target]);
      } else if (onStack[target]) {
        low[node] = std::min(low[node], index[target]);
      }
    }
    if (low[node] != index[node]) return;
    int member;
    do {
      member = stack.back();
      stack.pop_back();
      onStack[member] = false;
      component[member] = components;
    } while (member != node);
    ++components;
  };
  for (int node = 0; node < count; ++node)
    if (index[node] < 0) visit(node);
  return component;
}

bool OnCycle(const std::vector<int>& component, int from, int to) {
  return from == to || component[from] == component[to];
}

std::vector<TMetaTable*> FillOrder(const TMetaDatabase& schema) {
  const int count = schema.TableCount();
  std::map<const TMetaTable*, int> position;
  for (int t = 0; t < count; ++t) position.emplace(schema.Tables(t), t);
  // The tables each table references, keys to tables outside the schema
  // left out.
  std::vector<std::vector<int>> edges(count);
  for (int t = 0; t < count; ++t) {
    const TMetaTable& table = *schema.Tables(t);
    for (int k = 0; k < table.ForeignCount(); ++k) {
      const auto found = position.find(table.Foreign(k)->RefTable());
      if (found != position.end()) edges[t].push_back(found->second);
    }
  }
  const std::vector<int> component = StrongComponents(edges);
  std::vector<std::vector<int>> needed(count);
  for (int t = 0; t < count; ++t)
    for (const int target : edges[t])
      if (!OnCycle(component, t, target)) needed[t].push_back(target);

  // As SortedTables places them: the tables that need none first, in schema
  // order, then passes over the others until each is placed.
  std::vector<TMetaTable*> order;
  std::vector<bool> placed(count, false);
  std::vector<int> pending;
  for (int t = 0; t < count; ++t) {
    if (schema.Tables(t)->ForeignCount() == 0) {
      order.push_back(schema.Tables(t));
      placed[t] = true;
    } else {
      pending.push_back(t);
    }
  }
  // The references that remain are acyclic, so each pass places one at least.
  size_t at = 0;
  while (!pending.empty()) {
    if (at >= pending.size()) at = 0;
    const int t = pending[at];
    if (std::all_of(needed[t].begin(), needed[t].end(), [&](int n) { return placed[n]; })) {
      order.push_back(schema.Tables(t));
      placed[t] = true;
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      ++at;
    }
  }
  return order;
}
