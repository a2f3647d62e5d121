/*
 * Exercises loading and unloading of the database client library and the function pointers it
 * fills. A failed load must raise an exception and leave the object empty, so that the same object
 * can load again. A loaded object keeps its library on further loads, and unloading resets the
 * pointers.
 */
#include "drelase.h"

#include <gtest/gtest.h>

#include "drelerror.h"
#include "drellib.h"

TEST(DrelaseLibrary, MissingFileRaisesLoadMessageAndStaysUnloaded) {
  TDrelaseLibrary library;
  try {
    library.Load("/nonexistent/libfbclient.so.2");
    // FAIL() returns from the test instead of throwing, so the handler below sees only what Load
    // raised.
    FAIL() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Impossible de charger la DLL: /nonexistent/libfbclient.so.2.");
  }
  EXPECT_FALSE(library.Loaded());
  EXPECT_EQ(library.isc_attach_database, nullptr);
}

TEST(DrelaseLibrary, IncompleteLibraryIsRefusedThenRealOneLoads) {
  TDrelaseLibrary library;
  try {
    library.Load(FAKE_CLIENT_INCOMPLETE);
    FAIL() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(),
              "Version de base de données incorrecte, vérifiez les options de compilation.");
  }
  EXPECT_FALSE(library.Loaded());
  // A null pointer here shows that no entry from the refused library stays behind.
  EXPECT_EQ(library.BLOB_close, nullptr);

  EXPECT_TRUE(library.Load(DefaultClientLibrary()));
  EXPECT_TRUE(library.Loaded());
  EXPECT_NE(library.isc_get_client_minor_version, nullptr);
  EXPECT_NE(library.BLOB_close, nullptr);
}

TEST(DrelaseLibrary, SecondLoadKeepsTheFirstLibrary) {
  TDrelaseLibrary library;
  ASSERT_TRUE(library.Load(DefaultClientLibrary()));
  void* const handle = library.LibraryHandle;
  // This path does not exist, so a true result shows that Load returned early without trying to
  // open it.
  EXPECT_TRUE(library.Load("/nonexistent/other.so"));
  EXPECT_EQ(library.LibraryHandle, handle);
}

TEST(DrelaseLibrary, UnloadClearsEveryEntryAndMayRepeat) {
  TDrelaseLibrary library;
  ASSERT_TRUE(library.Load(DefaultClientLibrary()));
  EXPECT_TRUE(library.Unload());
  EXPECT_FALSE(library.Loaded());
  EXPECT_EQ(library.isc_sqlcode, nullptr);
  EXPECT_EQ(library.isc_dsql_fetch, nullptr);
  // With nothing loaded, Unload still reports success.
  EXPECT_TRUE(library.Unload());
}
