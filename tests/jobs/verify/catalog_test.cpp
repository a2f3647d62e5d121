// Verify against gbak's copy of a database: what gbak keeps compares equal,
// and each change made to the copy afterwards is named.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "isql.h"
#include "job_compare.h"
#include "testdb.h"
#include "verify.h"

namespace {

std::string Quoted(const std::string& text) {
  std::string result = "'";
  for (const char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

// Copies a local database with gbak's backup and restore (embedded engine).
void GbakCopy(const std::string& source, const std::string& copy) {
  const std::string backup = copy + ".fbk";
  for (const std::string& command : {"gbak -b " + Quoted(source) + " " + Quoted(backup) + " 2>&1",
                                     "gbak -c " + Quoted(backup) + " " + Quoted(copy) + " 2>&1"}) {
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
  }
  std::filesystem::remove(backup);
}

struct TRun {
  TLines Differences;
  TVerifyResult Result;
};

TRun Verify(const std::string& a, const std::string& b, TVerifyOptions options = {}) {
  auto first = MakeDatabase(a);
  auto second = MakeDatabase(b);
  TRun run;
  run.Result = VerifyDatabases(
      *first, *second, [&run](const std::string& line) { run.Differences.push_back(line); },
      options);
  return run;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Databases of many kinds of objects, each against its gbak copy.
struct TRealistic {
  std::string Name;
  std::function<void(const std::string& path)> Make;
};

void PrintTo(const TRealistic& c, std::ostream* out) { *out << c.Name; }

class VerifyGbakCopy : public ::testing::TestWithParam<TRealistic> {};

TEST_P(VerifyGbakCopy, FindsNoDifference) {
  TTempDir dir;
  const std::string source = dir.File("source.fdb"), copy = dir.File("copy.fdb");
  GetParam().Make(source);
  GbakCopy(source, copy);
  const TRun run = Verify(source, copy);
  EXPECT_EQ(run.Differences, TLines{});
  EXPECT_GT(run.Result.Objects, 0);
}

std::vector<TRealistic> RealisticDatabases() {
  std::vector<TRealistic> cases = {
      {"EveryKind", [](const std::string& path) { MakeEveryKindDatabase(path); }},
      {"Employee", [](const std::string& path) { MakeEmployeeDatabase(path); }},
  };
  const std::filesystem::path folder =
      std::filesystem::path(TARVIK_SOURCE_DIR) / "tests/fidelity/cases";
  std::vector<std::filesystem::path> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".sql") scripts.push_back(entry.path());
  std::sort(scripts.begin(), scripts.end());
  for (const auto& script : scripts) {
    cases.push_back({"Fidelity_" + script.stem().string(), [script](const std::string& path) {
                       CreateTestDatabase(path, 8192, csUTF8)->Disconnect();
                       RunIsql(path, ReadFile(script));
                     }});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Databases, VerifyGbakCopy, ::testing::ValuesIn(RealisticDatabases()),
                         [](const auto& info) { return info.param.Name; });

}  // namespace
