#include "job_guards.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "drel_statement.h"
#include "drel_transaction.h"

namespace {

constexpr const char* kSameDatabase = "The destination database is the source database itself.";

// The first row of a query, its columns as text, read in a transaction of its own.
std::vector<std::string> FirstRow(TDrelDataBase& database, const std::string& sql) {
  TDrelTransaction transaction;
  transaction.SetDataBase(&database);
  TDrelQuery query(&transaction);
  query.SetSQLText(sql);
  query.Open();
  std::vector<std::string> row;
  if (!query.Eof()) {
    TSQLResult& fields = query.Fields();
    for (int i = 0; i < fields.ColumnCount(); ++i)
      row.push_back(fields.IsNull(i) ? std::string() : fields.ReadString(i));
  }
  query.Close(etmRollback);
  return row;
}

}  // namespace

void RefuseSameDatabase(TJobContext& context) {
  std::error_code error;
  if (std::filesystem::equivalent(context.SrcDatabase.DatabaseName,
                                  context.DstDatabase.DatabaseName, error))
    throw Exception(kSameDatabase);
}

bool SameAttachedDatabase(TDrelDataBase& source, TDrelDataBase& destination) {
  const std::string identity =
      "SELECT D.MON$DATABASE_NAME, CAST(D.MON$CREATION_DATE AS VARCHAR(30)), "
      "A.MON$ATTACHMENT_ID, CAST(A.MON$TIMESTAMP AS VARCHAR(30)) "
      "FROM MON$DATABASE D CROSS JOIN MON$ATTACHMENTS A WHERE A.MON$ATTACHMENT_ID = ";
  const std::vector<std::string> ours = FirstRow(source, identity + "CURRENT_CONNECTION");
  if (ours.size() != 4) return false;
  // The attachment number came back from the server as an integer; it goes
  // into the text as one.
  const std::vector<std::string> theirs =
      FirstRow(destination, identity + std::to_string(std::stoll(ours[2])));
  if (theirs == ours) return true;
  if (!theirs.empty()) return false;
  // A user who is not the database's owner nor an administrator sees only
  // the attachments of its own user name: with another user on each side,
  // the source's attachment may be there unseen. Then the database's own
  // file name and creation date decide.
  const char* const user = "SELECT CURRENT_USER FROM RDB$DATABASE";
  if (FirstRow(source, user) == FirstRow(destination, user)) return false;
  const std::vector<std::string> database = FirstRow(
      destination,
      "SELECT MON$DATABASE_NAME, CAST(MON$CREATION_DATE AS VARCHAR(30)) FROM MON$DATABASE");
  return database.size() == 2 && database[0] == ours[0] && database[1] == ours[1];
}

void RefuseSameAttachedDatabase(TDrelDataBase& source, TDrelDataBase& destination) {
  if (SameAttachedDatabase(source, destination)) throw Exception(kSameDatabase);
}
