// The schema commands of tarvik-cli, run as a program: what reaches standard
// output, standard error and the exit code.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "drelmetadata_script_fixture.h"
#include "isql.h"
#include "testdb.h"

namespace {

struct CliResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

std::string ShellQuote(const std::string& text) {
  std::string result = "'";
  for (char c : text) result += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return result + "'";
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class CliSchema : public ::testing::Test {
 protected:
  // Runs tarvik-cli with `arguments` (each quoted for the shell), bounded in time.
  CliResult Run(const std::vector<std::string>& arguments) {
    std::string command = "timeout 300 " + ShellQuote(TARVIK_CLI);
    for (const auto& argument : arguments) command += " " + ShellQuote(argument);
    const std::string errFile = dir.File("stderr.txt");
    command += " 2>" + ShellQuote(errFile);
    CliResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Out.append(buffer, n);
    const int status = pclose(pipe);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.Err = ReadFile(errFile);
    return result;
  }

  TTempDir dir;
  std::string source = dir.File("source.fdb");
};

}  // namespace

TEST_F(CliSchema, TheScriptReplaysThroughIsqlInUtf8WithItsNonAsciiTextIntact) {
  MakeEveryKindDatabase(source);
  const CliResult result = Run({"script", source});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Err, "");
  EXPECT_NE(result.Out.find("'Prix r\xC3\xA9"
                            "duit: ''d\xC3\xA9j\xC3\xA0'' pay\xC3\xA9'"),
            std::string::npos);

  const std::string copy = dir.File("copy.fdb");
  MakeEmptyDatabase(copy);
  ASSERT_NO_THROW(RunIsql(copy, result.Out));
  EXPECT_EQ(ComparableSchema(copy), ComparableSchema(source));
}

TEST_F(CliSchema, ASavedStreamGivesTheScriptOfItsDatabaseWithoutOpeningIt) {
  MakeEveryKindDatabase(source);
  const std::string stream = dir.File("schema.stream");
  const CliResult saved = Run({"save-schema", source, stream});
  ASSERT_EQ(saved.ExitCode, 0) << saved.Err;
  EXPECT_EQ(saved.Out, "");
  for (bool internalNames : {false, true}) {
    std::vector<std::string> direct = {"script", source};
    std::vector<std::string> fromStream = {"script", "--from-stream", stream};
    if (internalNames) {
      direct.push_back("--internal-names");
      fromStream.push_back("--internal-names");
    }
    const CliResult expected = Run(direct);
    ASSERT_EQ(expected.ExitCode, 0) << expected.Err;
    std::filesystem::rename(source, source + ".away");  // no database behind the stream
    const CliResult result = Run(fromStream);
    std::filesystem::rename(source + ".away", source);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out, expected.Out) << "internal names " << internalNames;
  }
  EXPECT_NE(Run({"script", "--internal-names", source}).Out.find("USING INDEX RDB$PRIMARY"),
            std::string::npos);
}

TEST_F(CliSchema, FailuresGoToStandardErrorWithExitCodeTwo) {
  MakeEveryKindDatabase(source);
  const std::string stream = dir.File("schema.stream");
  ASSERT_EQ(Run({"save-schema", source, stream}).ExitCode, 0);
  const std::string bytes = ReadFile(stream);
  const std::string cut = dir.File("cut.stream");
  WriteFile(cut, bytes.substr(0, bytes.size() / 2));
  const std::string longer = dir.File("longer.stream");
  WriteFile(longer, bytes + "xyz");

  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"script", "--from-stream", cut}, "Not a schema stream (Stream read error)\n"},
      {{"script", "--from-stream", longer}, "Not a schema stream (3 bytes after the schema)\n"},
      {{"script", "--from-stream", dir.File("none.stream")}, "Cannot open"},
      {{"script", dir.File("none.fdb")}, "none.fdb"},
      {{"save-schema", dir.File("none.fdb"), dir.File("never.stream")}, "none.fdb"},
      {{"script"}, "script: give SOURCE or --from-stream FILE\n"},
  };
  for (const Case& c : cases) {
    const CliResult result = Run(c.arguments);
    EXPECT_EQ(result.ExitCode, 2) << c.arguments.back();
    EXPECT_EQ(result.Out, "") << c.arguments.back();
    EXPECT_NE(result.Err.find(c.error), std::string::npos) << result.Err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.File("never.stream")));
  EXPECT_NE(Run({"script", source, "--from-stream", stream}).ExitCode, 0);
}
