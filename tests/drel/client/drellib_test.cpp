/*
 * Feeds CheckError with status vectors filled by hand and checks the exception class, the codes
 * and the message that come out, the cases in which it stays silent and the handlers it consults.
 * No database is attached, but the client library is loaded anew for each test of the fixture. The
 * last test stands apart: it changes the process environment to check where DefaultClientLibrary
 * looks.
 */
#include "drellib.h"

#include <gtest/gtest.h>

#include <fstream>
#include <typeinfo>

#include "testdb.h"

namespace {

// A library whose status vector holds one error code with no arguments.
class CheckErrorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(library.Load(DefaultClientLibrary())); }
  // A status vector is a list of tagged arguments, and isc_arg_end closes it. Without the end
  // mark, entries left from before would be read as part of the error.
  void SetStatus(ISC_STATUS code) {
    library.StatusVector[0] = isc_arg_gds;
    library.StatusVector[1] = code;
    library.StatusVector[2] = isc_arg_end;
  }
  TDrelLibrary library;
};

struct FacilityCase {
  int facility;
  const std::type_info* expected;
};

}  // namespace

TEST_F(CheckErrorTest, FacilityChoosesTheClass) {
  const FacilityCase cases[] = {
      {0, &typeid(EDrelError)},         {3, &typeid(EDrelGFixError)},
      {7, &typeid(EDrelDSQLError)},     {8, &typeid(EDrelDynError)},
      {12, &typeid(EDrelGBakError)},    {18, &typeid(EDrelGSecError)},
      {19, &typeid(EDrelLicenseError)}, {21, &typeid(EDrelGStatError)},
      {22, &typeid(EDrelError)},
  };
  for (const auto& c : cases) {
    // The facility sits above the low 16 bits. Facility 7 gives 0x14070005, whose low half is the
    // 5 that ErrorCode and the last message line must show. Facility 22 has no class of its own
    // and falls back to EDrelError.
    const ISC_STATUS status = 0x14000000 | (c.facility << 16) | 5;
    SetStatus(status);
    try {
      library.CheckError(status);
      ADD_FAILURE() << "facility " << c.facility << " raised nothing";
    } catch (const EDrelError& error) {
      EXPECT_EQ(typeid(error), *c.expected) << "facility " << c.facility;
      EXPECT_EQ(error.StatusCode, static_cast<uint32_t>(status));
      EXPECT_EQ(error.ErrorCode, static_cast<uint32_t>(status) & 0xFFFF);
      EXPECT_TRUE(error.Message().ends_with("Error Code: 5")) << error.Message();
    }
  }
}

// The vector holds a real error throughout, so the silence comes from the argument or from
// RaiseErrors and not from an empty vector.
TEST_F(CheckErrorTest, SilentCases) {
  SetStatus(isc_network_error);
  EXPECT_NO_THROW(library.CheckError(0));
  EXPECT_NO_THROW(library.CheckError(static_cast<ISC_STATUS>(0xC0000005u)));
  library.RaiseErrors = false;
  EXPECT_NO_THROW(library.CheckError(isc_network_error));
}

TEST_F(CheckErrorTest, ServerLinesThenSqlCodeLineThenErrorCode) {
  SetStatus(isc_io_error);  // I/O error, SQLCODE -902
  try {
    library.CheckError(isc_io_error);
    FAIL();
  } catch (const EDrelError& error) {
    EXPECT_EQ(error.SQLCode, -902);
    const std::string& message = error.Message();
    EXPECT_EQ(message.find("I/O error"), 0u) << message;
    EXPECT_NE(message.find("\r\nUnsuccessful execution caused by a system error"),
              std::string::npos)
        << message;
    // isc_io_error is 335544344, or 0x14000018, so the last line reads "Error Code: 24".
    EXPECT_TRUE(message.ends_with("\r\nError Code: " + std::to_string(isc_io_error & 0xFFFF)));
  }
}

TEST_F(CheckErrorTest, LostConnectionCallsTheHandlerFirst) {
  int calls = 0;
  library.ConnectionLostHandler = [&](TDrelLibrary&) { ++calls; };
  SetStatus(isc_network_error);
  EXPECT_THROW(library.CheckError(isc_network_error), EDrelError);
  SetStatus(isc_io_error);
  EXPECT_THROW(library.CheckError(isc_io_error), EDrelError);
  // Both codes raise, but only the network error counts as a lost connection.
  EXPECT_EQ(calls, 1);
}

TEST_F(CheckErrorTest, ExceptionClassHandlerChoosesTheClassOfAUserException) {
  // The handler gets the number from the vector's numeric argument, here 7, and its choice
  // replaces EDrelException, the usual class for isc_except.
  library.ExceptionClassHandler = [](int32_t number, TDrelErrorClass& cls) {
    if (number == 7) cls = TDrelErrorClass::Error;
  };
  library.StatusVector[0] = isc_arg_gds;
  library.StatusVector[1] = isc_except;
  library.StatusVector[2] = isc_arg_number;
  library.StatusVector[3] = 7;
  library.StatusVector[4] = isc_arg_end;
  try {
    library.CheckError(isc_except);
    FAIL();
  } catch (const EDrelError& error) {
    EXPECT_EQ(typeid(error), typeid(EDrelError));
  }
}

TEST(DefaultClientLibrary, FirebirdRootWithoutClientFallsBackToSystemName) {
  const char* saved = std::getenv("FIREBIRD");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv.
  const std::string keep = saved ? saved : "";
  TTempDir root;
  setenv("FIREBIRD", root.Path().c_str(), 1);
  EXPECT_EQ(DefaultClientLibrary(), "libfbclient.so.2");
  std::filesystem::create_directories(root.Path() / "lib");
  { std::ofstream(root.Path() / "lib" / "libfbclient.so.2") << ""; }
  // An empty file is enough here, so the choice rests on the file's presence and not on whether it
  // can be loaded.
  EXPECT_EQ(DefaultClientLibrary(), (root.Path() / "lib" / "libfbclient.so.2").string());
  if (saved)
    setenv("FIREBIRD", keep.c_str(), 1);
  else
    unsetenv("FIREBIRD");
}
