// Objects created as the users who own them in the source. On a local
// destination the clone opens one attachment per owner (the embedded engine
// trusts the user name), with RDB$ADMIN granted to him for the clone's
// duration only; a server takes no user without his password, so there the
// objects are the clone's user's, and each says so as a failure.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "job_context.h"

class TOwnerSessions {
 public:
  // `databaseOwner`: the source database's owner, whose objects are made
  // by the clone's user, the owner of the copy; `administrators`: the users
  // the source grants RDB$ADMIN, who keep it.
  TOwnerSessions(TJobContext& context, std::string databaseOwner,
                 std::vector<std::string> administrators);
  ~TOwnerSessions();
  TOwnerSessions(const TOwnerSessions&) = delete;
  TOwnerSessions& operator=(const TOwnerSessions&) = delete;

  // Runs one statement creating `object` (its kind and SQL name, "Table
  // T") as `owner` and commits it; logs and counts a failure as RunDdl does,
  // and one more when the owner can't be reproduced. A statement that
  // `altersRoutine` (gives a procedure, a function or a package its code)
  // runs with no other attachment open: the routine is in use by those that
  // compiled something calling it, and the server refuses to change it.
  void Run(const std::string& owner, const std::string& object, const std::string& sql,
           bool altersRoutine = false);
  // What Run does before the statement: the transaction a statement of
  // `owner`'s runs in, with his attachment opened (and RDB$ADMIN granted
  // and committed) when it is his first, and the other attachments closed
  // (their transactions and the job's committed) when it `altersRoutine`.
  TDrelTransaction& Prepare(const std::string& owner, const std::string& object,
                            bool altersRoutine = false);
  // The user whose attachment runs the statements of `owner`: empty for the
  // clone's own.
  std::string RunsAs(const std::string& owner);
  // True when Prepare closes the other attachments for such a statement.
  bool ClosesOthers(bool altersRoutine) const { return altersRoutine && !given_.empty(); }
  // Closes the owners' attachments and takes back the rights they were given.
  void Finish();

  // True for a destination the embedded engine opens (a path, no server).
  static bool IsLocal(const std::string& databaseName);

 private:
  struct TSession {
    TDrelDataBase Database;
    TDrelTransaction Transaction;
  };
  TSession* SessionOf(const std::string& owner, const std::string& object);
  // Closes the attachments other than `keep` (null: the job's own).
  void CloseOthers(const TSession* keep);
  void OwnerFailure(const std::string& owner, const std::string& object, const std::string& why);
  const std::string& CloneUser();

  TJobContext& context_;
  std::string databaseOwner_;
  std::vector<std::string> administrators_;
  std::string cloneUser_;
  std::map<std::string, std::unique_ptr<TSession>> sessions_;
  std::vector<std::string> given_;              // users given RDB$ADMIN by the clone
  std::vector<std::string> granted_;            // those of them who lose it at the end
  std::map<std::string, std::string> refused_;  // owner -> why he has no session
};
