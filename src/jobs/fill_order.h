// The order in which tables are filled: each after the tables its foreign
// keys reference, and the graph helpers it rests on.
#pragma once

#include <vector>

#include "drelmetadata.h"

// The strongly connected component of each node of a directed graph
// (Tarjan's algorithm). Nodes are 0 .. count - 1; `edges` holds the targets
// of each node.
std::vector<int> StrongComponents(const std::vector<std::vector<int>>& edges);

// Whether an edge from node `from` to node `to` is on a cycle: both are one
// node or in one component.
bool OnCycle(const std::vector<int>& component, int from, int to);

// The tables of `schema` in an order where each table comes after the tables
// its foreign keys reference, the keys to its own table and those on a cycle
// left out. Without cycles this is the order of SortedTables; unlike it, it
// never raises.
std::vector<TMetaTable*> FillOrder(const TMetaDatabase& schema);
