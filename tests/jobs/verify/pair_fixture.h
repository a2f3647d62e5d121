// A source database and its copy, made once for a suite; each test works on
// copies of both files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testdb.h"

// `Derived` provides static void MakePair(const std::string& source,
// const std::string& copy). `Base` is ::testing::Test or a parameterised test.
template <class Derived, class Base = ::testing::Test>
class TPairFixture : public Base {
 protected:
  static void SetUpTestSuite() {
    shared_ = new TTempDir;
    Derived::MakePair(shared_->File("source.fdb"), shared_->File("copy.fdb"));
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }
  void SetUp() override {
    std::filesystem::copy_file(shared_->File("source.fdb"), source_);
    std::filesystem::copy_file(shared_->File("copy.fdb"), copy_);
  }

  inline static TTempDir* shared_ = nullptr;
  TTempDir dir_;
  const std::string source_ = dir_.File("source.fdb");
  const std::string copy_ = dir_.File("copy.fdb");
};
