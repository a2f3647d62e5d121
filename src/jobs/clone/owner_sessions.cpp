#include "owner_sessions.h"

#include <fmt/format.h>

#include <algorithm>

#include "drel_statement.h"
#include "drelmetadata_fields.h"

namespace {

std::string QuotedUser(const std::string& user) {
  std::string text = "\"";
  for (const char c : user) text += c == '"' ? std::string("\"\"") : std::string(1, c);
  return text + "\"";
}

}  // namespace

TOwnerSessions::TOwnerSessions(TJobContext& context, std::string databaseOwner,
                               std::vector<std::string> administrators)
    : context_(context),
      databaseOwner_(std::move(databaseOwner)),
      administrators_(std::move(administrators)) {}

TOwnerSessions::~TOwnerSessions() {
  try {
    Finish();
  } catch (...) {
    // Finish logs its own failures; nothing may leave a destructor.
  }
}

bool TOwnerSessions::IsLocal(const std::string& databaseName) {
  if (databaseName.starts_with("xnet://")) return true;
  if (databaseName.find("://") != std::string::npos) return false;
  if (databaseName.starts_with("//") || databaseName.starts_with("\\\\")) return false;
  if (databaseName.starts_with("/")) return true;
  // "host:path" and "host/port:path" are on a server; "C:" is a drive.
  const size_t colon = databaseName.find(':');
  return colon == std::string::npos || colon == 1;
}

const std::string& TOwnerSessions::CloneUser() {
  if (!cloneUser_.empty()) return cloneUser_;
  TDrelQuery query(&context_.DstTransaction);
  query.SetSQLText("SELECT CURRENT_USER FROM RDB$DATABASE");
  query.Open();
  cloneUser_ = ReadName(query.Fields(), 0);
  query.Close(etmStayIn);
  return cloneUser_;
}

void TOwnerSessions::OwnerFailure(const std::string& owner, const std::string& object,
                                  const std::string& why) {
  context_.LogFailure(fmt::format("Owner of {} is {} in SOURCE; the copy's owner is {}: {}", object,
                                  owner, CloneUser(), why));
}

TOwnerSessions::TSession* TOwnerSessions::SessionOf(const std::string& owner,
                                                    const std::string& object) {
  if (const auto found = sessions_.find(owner); found != sessions_.end())
    return found->second.get();
  if (const auto refused = refused_.find(owner); refused != refused_.end()) {
    OwnerFailure(owner, object, refused->second);
    return nullptr;
  }
  if (!IsLocal(context_.DstDatabase.DatabaseName)) {
    refused_[owner] =
        "the destination is on a server, which lets no one in as another user without his "
        "password";
    OwnerFailure(owner, object, refused_[owner]);
    return nullptr;
  }
  // A user the source makes an administrator keeps the role given here
  // (his own grant would repeat it); the others lose it again at the end.
  const bool administrator = std::ranges::find(administrators_, owner) != administrators_.end();
  try {
    if (std::ranges::find(given_, owner) == given_.end()) {
      context_.DstTransaction.ExecuteImmediate("GRANT RDB$ADMIN TO " + QuotedUser(owner));
      context_.DstTransaction.Commit();
      given_.push_back(owner);
      if (!administrator) granted_.push_back(owner);
    }
    auto session = std::make_unique<TSession>();
    session->Database.SetLibraryName(context_.DstDatabase.LibraryName());
    session->Database.DatabaseName = context_.DstDatabase.DatabaseName;
    session->Database.SetParams(context_.DstDatabase.Params());
    session->Database.SetUserName(owner);
    session->Database.SetPassWord("");
    session->Database.SetRole("RDB$ADMIN");
    session->Database.Connect();
    session->Transaction.SetDataBase(&session->Database);
    session->Transaction.SetOptions({tpNowait, tpWrite, tpReadCommitted, tpNoRecVersion});
    return (sessions_[owner] = std::move(session)).get();
  } catch (const Exception& error) {
    if (IsDatabaseFailure(error)) throw;
    refused_[owner] = "the destination takes no attachment as that user: " + error.Message();
    OwnerFailure(owner, object, refused_[owner]);
    return nullptr;
  }
}

void TOwnerSessions::CloseOthers(const TSession* keep) {
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second.get() == keep) {
      ++it;
      continue;
    }
    it->second->Transaction.Commit();
    it->second->Database.Disconnect();
    it = sessions_.erase(it);
  }
  if (keep == nullptr) return;
  context_.DstTransaction.Commit();
  context_.DstDatabase.Disconnect();
  context_.DstDatabase.Connect();
}

std::string TOwnerSessions::RunsAs(const std::string& owner) {
  return owner.empty() || owner == databaseOwner_ || owner == CloneUser() ? std::string() : owner;
}

TDrelTransaction& TOwnerSessions::Prepare(const std::string& owner, const std::string& object,
                                          bool altersRoutine) {
  const std::string user = RunsAs(owner);
  TSession* session = user.empty() ? nullptr : SessionOf(user, object);
  if (ClosesOthers(altersRoutine)) CloseOthers(session);
  return session == nullptr ? context_.DstTransaction : session->Transaction;
}

void TOwnerSessions::Run(const std::string& owner, const std::string& object,
                         const std::string& sql, bool altersRoutine) {
  TDrelTransaction& transaction = Prepare(owner, object, altersRoutine);
  context_.ThrowIfCancelled();
  try {
    transaction.ExecuteImmediate(sql);
    transaction.Commit();
  } catch (const Exception& error) {
    context_.LogFailure(error.Message(), sql);
    if (IsDatabaseFailure(error)) throw;
  }
}

void TOwnerSessions::Finish() {
  TJobContext::TCleanup cleanup(context_);
  for (auto& [owner, session] : sessions_) {
    try {
      session->Transaction.Commit();
      session->Database.Disconnect();
    } catch (const Exception& error) {
      context_.LogFailure("The attachment as " + owner +
                          " could not be closed: " + error.Message());
    }
  }
  sessions_.clear();
  for (const std::string& owner : granted_) {
    try {
      context_.DstTransaction.ExecuteImmediate("REVOKE RDB$ADMIN FROM " + QuotedUser(owner));
      context_.DstTransaction.Commit();
    } catch (const Exception& error) {
      context_.LogFailure("RDB$ADMIN, granted to " + owner +
                          " for the clone, could not be revoked: " + error.Message());
    }
  }
  granted_.clear();
}
