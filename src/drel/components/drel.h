// Connection components: the database connection and what registers with it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "drelblocks.h"
#include "drelconst.h"
#include "drellib.h"

// Base of the database, transaction and statement components: a named
// component with one re-entrant lock. Locks are always taken in the order
// statement, transaction, the transaction's databases in list order.
class TDrelComponent {
 public:
  TDrelComponent() = default;
  virtual ~TDrelComponent() = default;
  TDrelComponent(const TDrelComponent&) = delete;
  TDrelComponent& operator=(const TDrelComponent&) = delete;

  virtual void Lock() { lock_.lock(); }
  virtual void Unlock() { lock_.unlock(); }
  // Takes the lock when it is free or already held by this thread.
  virtual bool TryLock() { return lock_.try_lock(); }

  std::string Name;

 private:
  std::recursive_mutex lock_;
};

// Scoped Lock/Unlock of a component.
class TComponentLock {
 public:
  explicit TComponentLock(TDrelComponent& component) : component_(component) { component_.Lock(); }
  ~TComponentLock() { component_.Unlock(); }
  TComponentLock(const TComponentLock&) = delete;
  TComponentLock& operator=(const TComponentLock&) = delete;

 private:
  TDrelComponent& component_;
};

// clang-format off
enum TCharacterSet : uint8_t {
  csNONE, csASCII, csBIG_5, csCYRL, csDOS437, csDOS850, csDOS852, csDOS857, csDOS860, csDOS861,
  csDOS863, csDOS865, csEUCJ_0208, csGB_2312, csISO8859_1, csISO8859_2, csKSC_5601, csNEXT,
  csOCTETS, csSJIS_0208, csUNICODE_FSS, csWIN1250, csWIN1251, csWIN1252, csWIN1253, csWIN1254,
  csDOS737, csDOS775, csDOS858, csDOS862, csDOS864, csDOS866, csDOS869, csWIN1255, csWIN1256,
  csWIN1257, csISO8859_3, csISO8859_4, csISO8859_5, csISO8859_6, csISO8859_7, csISO8859_8,
  csISO8859_9, csISO8859_13,
  // Character sets of later Firebird versions, after the historical ones so
  // that stored ordinals keep their meaning.
  csUTF8, csKOI8R, csKOI8U, csWIN1258, csTIS620, csGBK, csCP943C, csGB18030
};
// clang-format on
inline constexpr int kCharacterSetCount = 52;
extern const char* const CharacterSetNames[kCharacterSetCount];

// The character set of a name, compared without regard to case; an empty
// name gives csNONE. Raises Exception "CharacterSet %s not found." otherwise.
TCharacterSet FindCharacterSet(const std::string& name);

enum TShutdownOption : uint8_t { sdCache = 1, sdAttachment = 2, sdTransaction = 4, sdForce = 8 };
using TShutdownOptions = uint8_t;

// Which kinds of schema objects a load reads; every member by default.
struct TMetaDataOptions {
  TOIDDatabases Objects = kAllOIDDatabases;
  TOIDTables Tables = kAllOIDTables;
  TOIDViews Views = kAllOIDViews;
  TOIDProcedures Procedures = kAllOIDProcedures;
  TOIDUDFs UDFs = kAllOIDUDFs;
  TOIDRoles Roles = kAllOIDRoles;
  bool SysInfos = false;
};

class TDrelDataBase;

// What a database asks of a transaction registered with it.
class TDrelTransactionLink {
 public:
  virtual ~TDrelTransactionLink() = default;
  // The database is closing: end the transaction with its default action
  // after closing its statements.
  virtual void DatabaseClosing(TDrelDataBase& database) = 0;
  // The database is being destroyed: forget it without calling it back.
  virtual void DatabaseDestroying(TDrelDataBase& database) = 0;
  // The database's SQL dialect changed.
  virtual void DialectChanged(int dialect) = 0;
};

// What a database asks of an event component registered with it.
class TDrelEventLink {
 public:
  virtual ~TDrelEventLink() = default;
  virtual void DatabaseConnected(TDrelDataBase& database) = 0;
  virtual void DatabaseClosing(TDrelDataBase& database) = 0;
  virtual void DatabaseDestroying(TDrelDataBase& database) = 0;
};

// One database: its path, client library and connection parameter lines.
// Owns its TDrelLibrary; every client call for this database, its
// transactions and statements goes through it. The parameter lines are the
// single source of the user, password, role, character set, dialect and
// shutdown properties.
class TDrelDataBase : public TDrelComponent {
 public:
  using TNotify = std::function<void(TDrelDataBase&)>;

  TDrelDataBase();
  ~TDrelDataBase() override;

  virtual bool CanConnect() { return true; }
  // Called by the client library before it raises a lost-connection error.
  virtual void DoConnectionLost(TDrelLibrary& library);
  virtual TDrelErrorClass ExceptionClassFor(int32_t exceptionNumber);

  TDrelLibrary& ClientLibrary() { return *clientLibrary_; }
  isc_db_handle Handle = 0;
  std::string DatabaseName;

  const std::vector<std::string>& Params() const { return params_; }
  void SetParams(std::vector<std::string> lines);
  // The lines joined with CR LF, and back.
  std::string ParamsText() const;
  void SetParamsText(const std::string& text);
  std::string GetParamValue(const std::string& name, const std::string& defaultValue);
  void SetParamValue(const std::string& name, const std::string& value);

  std::string UserName() { return GetParamValue("user_name", ""); }
  void SetUserName(const std::string& v) { SetParamValue("user_name", v); }
  std::string PassWord() { return GetParamValue("password", ""); }
  void SetPassWord(const std::string& v) { SetParamValue("password", v); }
  std::string Role() { return GetParamValue("sql_role_name", ""); }
  void SetRole(const std::string& v) { SetParamValue("sql_role_name", v); }
  TCharacterSet CharacterSet();
  void SetCharacterSet(TCharacterSet value);
  // Raises EDrelConvertError for a non-numeric line, after resetting it to 3.
  int SQLDialect();
  void SetSQLDialect(int value);
  TShutdownOptions Shutdown();
  void SetShutdown(TShutdownOptions value);

  const std::string& LibraryName() const { return libraryName_; }
  // Closes the connection and unloads the library; the next opening loads the new file.
  void SetLibraryName(const std::string& name);
  uint16_t SegmentSize() { return clientLibrary_->BlobSegmentSize(); }
  void SetSegmentSize(uint16_t size) { clientLibrary_->SetBlobSegmentSize(size); }

  bool Connected();
  void SetConnected(bool value);
  void Connect() { SetConnected(true); }
  void Disconnect() { SetConnected(false); }

  // Creates a new database file at DatabaseName and leaves the component
  // connected to it.
  void CreateDatabase(int pageSize);
  // Connects, then drops the database through the engine. The engine refuses
  // a database other attachments use: the component then stays connected.
  void DropDatabase();
  // One database information item; connects first.
  int32_t InfoValue(int item);

  void AddTransaction(TDrelTransactionLink* transaction);
  void RemoveTransaction(TDrelTransactionLink* transaction);
  const std::vector<TDrelTransactionLink*>& Transactions() const { return transactions_; }
  void AddEventComponent(TDrelEventLink* component);
  void RemoveEventComponent(TDrelEventLink* component);

  TMetaDataOptions MetaDataOptions;
  // Set (from any thread) once a connection was cut off because its server
  // gave no answer: connecting again raises Exception instead of waiting on
  // that server once more. The owner clears it.
  std::atomic<bool> CutOff{false};
  // Connect asking the server to leave the database's triggers (on connect,
  // on transaction start and end) out of this connection, unless a
  // no_db_triggers line says otherwise. Only the database's owner and
  // administrators may: for anyone else the connection is made with them,
  // and OnDbTriggersKept is told.
  bool WithoutDbTriggers = false;
  TNotify OnDbTriggersKept;

  TNotify BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect, OnConnectionLost;
  // Called when the server refuses a connect or a CREATE DATABASE for want
  // of a valid user name and password (isc_login). When it returns true
  // (having set a password, say), the attempt is made once more; else, and
  // when that fails too, the error is raised.
  std::function<bool(TDrelDataBase&)> OnLoginRefused;

 private:
  void ParamsChanged();
  // Raises Exception while CutOff is set.
  void RefuseCutOff();
  // Attaches with the parameter lines, and WithoutDbTriggers.
  void Attach();
  // Enters the component in the list ForEachAttachment visits, or takes it out.
  void ListAttachment(bool attached);
  // Runs `attempt`, and once more when it fails with isc_login and
  // OnLoginRefused agrees.
  void WithLoginRetry(const std::function<void()>& attempt);
  // Closes the transactions and event components, then ends the attachment
  // with `end` (a detach or a drop), between the disconnect events.
  void EndConnection(const std::function<void()>& end);

  std::unique_ptr<TDrelLibrary> clientLibrary_;
  std::string libraryName_;
  std::vector<std::string> params_;
  bool paramsHooked_ = false;
  std::vector<TDrelTransactionLink*> transactions_;
  std::vector<TDrelEventLink*> eventComponents_;
};

// Calls `visit` for every database component of this process that holds an
// attachment, with the database name it was attached by. Safe from any
// thread: a component is not destroyed during its visit, and the visit must
// not connect or disconnect anything.
void ForEachAttachment(const std::function<void(TDrelDataBase&, const std::string&)>& visit);

// SQL text literal: the value between single quotes, each quote doubled.
std::string QuotedSqlString(const std::string& value);
