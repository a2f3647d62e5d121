// The order in which a clone runs its statements: each once everything it
// needs has run, the earlier rank first among those that may run.
#pragma once

#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class TCreationOrder {
 public:
  // Adds a step of `rank`; returns its number (0, 1, ... in the order added).
  int Add(int rank);
  // The step makes `key`, alone or with other steps: the key is made once
  // all of its makers have run.
  void Makes(int step, const std::string& key);
  // The step runs once `key` is made; a key that no step makes holds nothing
  // back, nor does a key the step
  // makes itself, alone or with others.
  void Needs(int step, const std::string& key);
  // The step runs after `before`.
  void After(int step, int before);

  // Every step once. A step runs once all it needs has run; among those that
  // may, the one of the lowest rank, then the one added first. When only
  // steps waiting for each other are left, the lowest of them runs anyway
  // (the server then says what it lacks).
  std::vector<int> Order() const;
  // The steps each step runs after, by After and by what it needs.
  std::vector<std::set<int>> Predecessors() const;
  int Count() const { return static_cast<int>(ranks_.size()); }

 private:
  std::vector<int> ranks_;
  std::unordered_map<std::string, std::vector<int>> makers_;
  std::vector<std::vector<std::string>> needs_;
  std::vector<std::vector<int>> after_;
};
