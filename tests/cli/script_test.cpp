// The schema commands of tarvik-cli, run as a program: what reaches standard
// output, standard error and the exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "cli_process.h"
#include "drelmetadata_script_fixture.h"
#include "isql.h"
#include "testdb.h"

namespace {

// Binary mode and the stream buffer iterators keep every byte, white space included. A file that
// cannot be opened gives an empty string and no error.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// the next program run reads it. An existing file is truncated first.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class CliSchema : public ::testing::Test {
 protected:
  // Runs tarvik-cli to its end; nothing it writes may show the password.
  TCliResult Run(const std::vector<std::string>& arguments) {
    // These checks use EXPECT because the ASSERT macros return without a value and so do not
    // compile in a function that returns a result. The caller gets its result even when the marker
    // was found.
    TCliResult result = RunCli(arguments);
    EXPECT_EQ(result.Out.find(kPasswordMarker), std::string::npos);
    EXPECT_EQ(result.Err.find(kPasswordMarker), std::string::npos);
    return result;
  }

  TTempDir dir;
  std::string source = dir.File("source.fdb");
};

}  // namespace

TEST_F(CliSchema, TheScriptReplaysThroughIsqlInUtf8WithItsNonAsciiTextIntact) {
  MakeEveryKindDatabase(source);
  const TCliResult result = Run({"script", source});
  ASSERT_EQ(result.Code, 0) << result.Err;
  EXPECT_EQ(result.Err, "");
  // The literal is split after \xA9 because a hex escape takes in each hex digit that follows, and
  // the d of the next word would become part of it. The doubled quotes are the SQL escape for a
  // quote inside a string.
  EXPECT_NE(result.Out.find("'Prix r\xC3\xA9"
                            "duit: ''d\xC3\xA9j\xC3\xA0'' pay\xC3\xA9'"),
            std::string::npos);

  const std::string copy = dir.File("copy.fdb");
  // The script is replayed into an empty database, so whatever the comparison finds in the copy
  // came from the script.
  MakeEmptyDatabase(copy);
  ASSERT_NO_THROW(RunIsql(copy, result.Out));
  EXPECT_EQ(ComparableSchema(copy), ComparableSchema(source));
}

TEST_F(CliSchema, ASavedStreamGivesTheScriptOfItsDatabaseWithoutOpeningIt) {
  MakeEveryKindDatabase(source);
  const std::string stream = dir.File("schema.stream");
  const TCliResult saved = Run({"save-schema", source, stream});
  ASSERT_EQ(saved.Code, 0) << saved.Err;
  EXPECT_EQ(saved.Out, "");
  // Both name modes run from the one stream saved above, so the stream has to carry the internal
  // names even though save-schema was given no flag for them.
  for (bool internalNames : {false, true}) {
    std::vector<std::string> direct = {"script", source};
    std::vector<std::string> fromStream = {"script", "--from-stream", stream};
    if (internalNames) {
      direct.push_back("--internal-names");
      fromStream.push_back("--internal-names");
    }
    // The direct script needs the database, so it has to be taken before the file is moved away.
    const TCliResult expected = Run(direct);
    ASSERT_EQ(expected.Code, 0) << expected.Err;
    std::filesystem::rename(source, source + ".away");  // no database behind the stream
    const TCliResult result = Run(fromStream);
    // The file is moved back before the result is checked, because the next round and the last
    // check of the test read the database again.
    std::filesystem::rename(source + ".away", source);
    EXPECT_EQ(result.Code, 0) << result.Err;
    EXPECT_EQ(result.Out, expected.Out) << "internal names " << internalNames;
  }
  // This shows that the flag changes the output. Without it the loop would also pass if both forms
  // ignored the flag.
  EXPECT_NE(Run({"script", "--internal-names", source}).Out.find("USING INDEX RDB$PRIMARY"),
            std::string::npos);
}

TEST_F(CliSchema, FailuresGoToStandardErrorWithExitCodeTwo) {
  MakeEveryKindDatabase(source);
  const std::string stream = dir.File("schema.stream");
  ASSERT_EQ(Run({"save-schema", source, stream}).Code, 0);
  const std::string bytes = ReadFile(stream);
  const std::string cut = dir.File("cut.stream");
  // Half of a valid stream ends in the middle of the schema and must give a read error.
  WriteFile(cut, bytes.substr(0, bytes.size() / 2));
  const std::string longer = dir.File("longer.stream");
  // The schema itself is complete here, so a reader that stopped at its end would accept the file.
  // The three extra bytes are the 3 in the expected message.
  WriteFile(longer, bytes + "xyz");

  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // The errors are searched for as parts of standard error, so a case needs just the stable piece
  // of its message. /dev/zero never ends: that case returns only if reading stops at the size
  // limit.
  const std::vector<Case> cases = {
      {{"script", "--from-stream", cut}, "Not a schema stream (Stream read error)\n"},
      {{"script", "--from-stream", longer}, "Not a schema stream (3 bytes after the schema)\n"},
      {{"script", "--from-stream", dir.File("none.stream")}, "Cannot open"},
      {{"script", "--from-stream", "/dev/zero"}, "is larger than 64 MB"},
      {{"script", dir.File("none.fdb")}, "none.fdb"},
      {{"save-schema", dir.File("none.fdb"), dir.File("never.stream")}, "none.fdb"},
      {{"script"}, "script: give SOURCE or --from-stream FILE\n"},
  };
  for (const Case& c : cases) {
    const TCliResult result = Run(c.arguments);
    // The last argument names the failing case. back() needs a list that is not empty, which holds
    // for each case since the command itself is the first element.
    EXPECT_EQ(result.Code, 2) << c.arguments.back();
    EXPECT_EQ(result.Out, "") << c.arguments.back();
    EXPECT_NE(result.Err.find(c.error), std::string::npos) << result.Err;
  }
  // The source could not be opened, so save-schema must not leave a target file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.File("never.stream")));
  EXPECT_NE(Run({"script", source, "--from-stream", stream}).Code, 0);
}

// save-schema never overwrites a database, the source included, and replaces
// another existing file only when asked; a stream is complete or not there.
TEST_F(CliSchema, SaveSchemaOverwritesOnlyWhatItMay) {
  CreateTestDatabase(source)->Disconnect();
  RunIsql(source, "CREATE TABLE T (I INTEGER); COMMIT;");
  const std::string other = dir.File("other.fdb");
  CreateTestDatabase(other)->Disconnect();
  const std::string old = dir.File("old.stream");
  WriteFile(old, "old bytes");
  // The sizes are taken after isql has finished with the source and before the first run, so that
  // they can show afterwards that neither database was written to.
  const auto sourceSize = std::filesystem::file_size(source);
  const auto otherSize = std::filesystem::file_size(other);

  const struct {
    const char* Name;
    std::vector<std::string> Arguments;
    int Code;
    const char* Error;
  } cases[] = {
      {"the source", {"save-schema", "--replace", source, source}, 2, "is a Firebird database"},
      {"another database",
       {"save-schema", "--replace", source, other},
       2,
       "is a Firebird database"},
      {"a folder", {"save-schema", "--replace", source, dir.Path().string()}, 2, "not a regular"},
      {"an existing file", {"save-schema", source, old}, 2, "give --replace"},
      {"replaced", {"save-schema", "--replace", source, old}, 0, ""},
  };
  // The order matters for the file old: the refused write has to come before the one with
  // --replace, which turns its text into a real stream. The script run after the loop reads that
  // stream.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCliResult result = Run(c.Arguments);
    EXPECT_EQ(result.Code, c.Code) << result.Err;
    EXPECT_NE(result.Err.find(c.Error), std::string::npos) << result.Err;
  }
  EXPECT_EQ(std::filesystem::file_size(source), sourceSize);
  EXPECT_EQ(std::filesystem::file_size(other), otherSize);
  EXPECT_EQ(Run({"script", "--from-stream", old}).Code, 0);
  // No temporary file is left beside the stream.
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    ++files;
  // The three are the two databases and the stream. A temporary file left by a refused or a
  // finished run would raise the count.
  EXPECT_EQ(files, 3);
}
