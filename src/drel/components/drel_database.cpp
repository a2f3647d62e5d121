/*
 * Opens, creates, drops and closes one database connection, and keeps its settings as name=value
 * lines that are searched again on each read. SetConnected and CreateDatabase lead to an
 * attachment, and EndConnection is the shared way out for a detach and a drop. Handle is nonzero
 * while attached, and SetConnected compares against it to decide whether there is anything to do.
 * Registered transactions and event components are held as plain pointers and closed before the
 * attachment ends. A process-wide list with its own mutex records the attachments for
 * ForEachAttachment.
 */
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>

#include "drel.h"
#include "drelstrings.h"

// Indexed by TCharacterSet, so the order must match the enum: csUTF8 is 44 and so is the index of
// "UTF8". Names stay in upper case because both lookups upper-case their input first. Raising
// kCharacterSetCount without adding a name would leave a null pointer for the lookups to compare
// with.
const char* const CharacterSetNames[kCharacterSetCount] = {
    "NONE",      "ASCII",      "BIG_5",     "CYRL",      "DOS437",    "DOS850",    "DOS852",
    "DOS857",    "DOS860",     "DOS861",    "DOS863",    "DOS865",    "EUCJ_0208", "GB_2312",
    "ISO8859_1", "ISO8859_2",  "KSC_5601",  "NEXT",      "OCTETS",    "SJIS_0208", "UNICODE_FSS",
    "WIN1250",   "WIN1251",    "WIN1252",   "WIN1253",   "WIN1254",   "DOS737",    "DOS775",
    "DOS858",    "DOS862",     "DOS864",    "DOS866",    "DOS869",    "WIN1255",   "WIN1256",
    "WIN1257",   "ISO8859_3",  "ISO8859_4", "ISO8859_5", "ISO8859_6", "ISO8859_7", "ISO8859_8",
    "ISO8859_9", "ISO8859_13", "UTF8",      "KOI8R",     "KOI8U",     "WIN1258",   "TIS620",
    "GBK",       "CP943C",     "GB18030"};

namespace {

// Without an '=' find gives npos and the whole line counts as the name, so callers check for '='
// themselves. "User_Name = x" gives "User_Name".
std::string_view NameOfLine(std::string_view line) {
  return TrimBlanks(line.substr(0, line.find('=')));
}

struct TAttachmentList {
  std::mutex lock;
  std::vector<std::pair<TDrelDataBase*, std::string>> entries;
};

TAttachmentList& Attachments() {
  static TAttachmentList list;
  return list;
}

}  // namespace

// The list's mutex is held through all the visits, which is what keeps a component alive: its
// destructor has to take the same mutex to leave the list. The mutex is not recursive, so a visit
// that reached ListAttachment would block on itself.
void ForEachAttachment(const std::function<void(TDrelDataBase&, const std::string&)>& visit) {
  TAttachmentList& list = Attachments();
  std::lock_guard lock(list.lock);
  for (auto& [database, name] : list.entries) visit(*database, name);
}

// Erasing first keeps at most one entry per component and makes removal harmless when it isn't
// listed. The name is copied, so a later change of DatabaseName doesn't alter the entry.
void TDrelDataBase::ListAttachment(bool attached) {
  TAttachmentList& list = Attachments();
  std::lock_guard lock(list.lock);
  std::erase_if(list.entries, [this](const auto& entry) { return entry.first == this; });
  if (attached) list.entries.emplace_back(this, DatabaseName);
}

// Unlike CharacterSet(), this doesn't trim blanks and raises for an unknown name instead of
// falling back to csNONE.
TCharacterSet FindCharacterSet(const std::string& name) {
  if (name.empty()) return csNONE;
  const std::string wanted = AsciiUpper(name);
  for (int i = 0; i < kCharacterSetCount; ++i)
    if (wanted == CharacterSetNames[i]) return static_cast<TCharacterSet>(i);
  throw Exception(fmt::format("CharacterSet {} not found.", name));
}

// O'Brien becomes 'O''Brien', and an empty value becomes ''.
std::string QuotedSqlString(const std::string& value) {
  std::string result = "'";
  for (char c : value) {
    result += c;
    if (c == '\'') result += '\'';
  }
  return result + "'";
}

TDrelDataBase::TDrelDataBase() : clientLibrary_(std::make_unique<TDrelLibrary>()) {
  libraryName_ = DefaultClientLibrary();
  // Both handlers capture this, which is why the component owns the library and can't be copied.
  clientLibrary_->ConnectionLostHandler = [this](TDrelLibrary& library) {
    DoConnectionLost(library);
  };
  clientLibrary_->ExceptionClassHandler = [this](int32_t number, TDrelErrorClass& cls) {
    cls = ExceptionClassFor(number);
  };
  SetSQLDialect(3);
  SetCharacterSet(csNONE);
  paramsHooked_ = true;
}

TDrelDataBase::~TDrelDataBase() {
  TComponentLock lock(*this);
  try {
    SetConnected(false);
  } catch (...) {
    // A destructor must not throw; the handle is abandoned to the client.
  }
  // Iterates over copies, since a callback may unregister itself and change the list:
  // TDrelEventListener::DatabaseDestroying gets to RemoveEventComponent. The lock is re-entrant,
  // so that call doesn't block on this thread.
  for (auto* transaction : std::vector(transactions_)) transaction->DatabaseDestroying(*this);
  transactions_.clear();
  for (auto* component : std::vector(eventComponents_)) component->DatabaseDestroying(*this);
  eventComponents_.clear();
  ListAttachment(false);
}

void TDrelDataBase::SetParams(std::vector<std::string> lines) {
  {
    TComponentLock lock(*this);
    params_ = std::move(lines);
  }
  // Called after this method has released its lock, because the lock order takes a transaction
  // before its databases and ParamsChanged calls into the transactions.
  ParamsChanged();
}

std::string TDrelDataBase::ParamsText() const {
  std::string text;
  for (const auto& line : params_) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

// CR LF, a lone CR and a lone LF each end one line. "a", CR LF, CR LF, "b" gives three lines, the
// middle one empty; a line break at the very end adds no empty line.
void TDrelDataBase::SetParamsText(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.emplace_back(text.substr(start, end - start));
    start = end;
    if (start < text.size() && text[start] == '\r') ++start;
    if (start < text.size() && text[start] == '\n') ++start;
  }
  SetParams(std::move(lines));
}

// The first line with a matching name wins, and lines without '=' are passed over. The value is
// returned untrimmed, so "lc_ctype = UTF8" gives " UTF8" and the typed getters trim it themselves.
std::string TDrelDataBase::GetParamValue(const std::string& name, const std::string& defaultValue) {
  TComponentLock lock(*this);
  const std::string wanted = AsciiLower(name);
  for (const auto& line : params_) {
    const size_t equals = line.find('=');
    if (equals != std::string::npos && AsciiLower(NameOfLine(line)) == wanted)
      return line.substr(equals + 1);
  }
  return defaultValue;
}

// Replaces the first matching line whole, including the spelling of its name, and keeps its
// position; otherwise the line goes at the end.
void TDrelDataBase::SetParamValue(const std::string& name, const std::string& value) {
  {
    TComponentLock lock(*this);
    const std::string wanted = AsciiLower(name);
    const std::string line = name + "=" + value;
    auto found = std::find_if(params_.begin(), params_.end(), [&](const std::string& l) {
      return l.find('=') != std::string::npos && AsciiLower(NameOfLine(l)) == wanted;
    });
    if (found != params_.end())
      *found = line;
    else
      params_.push_back(line);
  }
  ParamsChanged();
}

// Runs on a change to any parameter, not just the dialect. With "sql_dialect=abc", SQLDialect()
// resets the line through SetParamValue, which enters here again and announces 3; it then raises,
// and the outer call announces 3 a second time.
void TDrelDataBase::ParamsChanged() {
  if (!paramsHooked_ || transactions_.empty()) return;
  int dialect = 3;
  try {
    dialect = SQLDialect();
  } catch (const EDrelConvertError&) {
  }
  for (auto* transaction : transactions_) transaction->DialectChanged(dialect);
}

TCharacterSet TDrelDataBase::CharacterSet() {
  const std::string name = AsciiUpper(TrimBlanks(GetParamValue("lc_ctype", "NONE")));
  for (int i = 0; i < kCharacterSetCount; ++i)
    if (name == CharacterSetNames[i]) return static_cast<TCharacterSet>(i);
  return csNONE;
}

void TDrelDataBase::SetCharacterSet(TCharacterSet value) {
  SetParamValue("lc_ctype", CharacterSetNames[value]);
}

// The line is reset before the raise, so the next call returns 3.
int TDrelDataBase::SQLDialect() {
  const std::string text = GetParamValue("sql_dialect", "3");
  if (const auto value = ParseInteger(TrimBlanks(text))) return *value;
  SetParamValue("sql_dialect", "3");
  throw EDrelConvertError(fmt::format("'{}' is not a valid integer value", text));
}

void TDrelDataBase::SetSQLDialect(int value) {
  SetParamValue("sql_dialect", std::to_string(value));
}

// Keeps the low eight bits: 259 gives 3, which is sdCache with sdAttachment. A non-numeric line is
// reset to 0 without raising, unlike SQLDialect().
TShutdownOptions TDrelDataBase::Shutdown() {
  if (const auto value = ParseInteger(TrimBlanks(GetParamValue("shutdown", "0"))))
    return static_cast<TShutdownOptions>(*value & 0xFF);
  SetParamValue("shutdown", "0");
  return 0;
}

void TDrelDataBase::SetShutdown(TShutdownOptions value) {
  SetParamValue("shutdown", std::to_string(value));
}

// The disconnect comes before the unload because the detach still goes through the loaded library.
// If it raises, the library and its name stay as they were.
void TDrelDataBase::SetLibraryName(const std::string& name) {
  SetConnected(false);
  clientLibrary_->Unload();
  libraryName_ = name;
}

bool TDrelDataBase::Connected() {
  TComponentLock lock(*this);
  return Handle != 0;
}

// Does nothing when already in the wanted state, so callers can ask for a connection freely; an
// event component that does so from DatabaseConnected returns at once. When CanConnect refuses,
// the call returns without raising and leaves the component unconnected.
void TDrelDataBase::SetConnected(bool value) {
  TComponentLock lock(*this);
  if (value == (Handle != 0)) return;
  if (value) {
    if (!CanConnect()) return;
    RefuseCutOff();
    // Comes before the library is loaded and the parameter lines are read, so the handler can
    // still change the lines used for this connection.
    if (BeforeConnect) BeforeConnect(*this);
    clientLibrary_->Load(libraryName_);
    WithLoginRetry([this] { Attach(); });
    ListAttachment(true);
    for (auto* component : std::vector(eventComponents_)) component->DatabaseConnected(*this);
    if (AfterConnect) AfterConnect(*this);
  } else {
    EndConnection([this] { clientLibrary_->DetachDatabase(Handle); });
  }
}

// Transactions and event components close while Handle is still valid, as they may need it for
// their own client calls. This thread holds the lock meanwhile, so an event thread being waited
// for must not block on it. If `end` raises, Handle is not cleared here and AfterDisconnect is not
// called.
void TDrelDataBase::EndConnection(const std::function<void()>& end) {
  if (BeforeDisconnect) BeforeDisconnect(*this);
  for (auto* transaction : std::vector(transactions_)) transaction->DatabaseClosing(*this);
  for (auto* component : std::vector(eventComponents_)) component->DatabaseClosing(*this);
  struct TUnlist {
    TDrelDataBase& database;
    ~TUnlist() { database.ListAttachment(false); }
  } unlist{*this};
  end();
  Handle = 0;
  if (AfterDisconnect) AfterDisconnect(*this);
}

void TDrelDataBase::CreateDatabase(int pageSize) {
  SetConnected(false);
  TComponentLock lock(*this);
  RefuseCutOff();
  clientLibrary_->Load(libraryName_);
  // Every value goes in as a quoted literal, so no path or password can
  // change the statement.
  // Without a user the clauses are left out: USER '' would make a database
  // whose owner is blank.
  WithLoginRetry([this, pageSize] {
    // Built inside the attempt, so that a retry picks up a password set by OnLoginRefused. With
    // user ann, no password and page size 8192 it reads: CREATE DATABASE 'a.fdb' USER 'ann'
    // PAGE_SIZE 8192 DEFAULT CHARACTER SET UTF8.
    std::string sql = "CREATE DATABASE " + QuotedSqlString(DatabaseName);
    if (const std::string user = UserName(); !user.empty()) sql += " USER " + QuotedSqlString(user);
    if (const std::string password = PassWord(); !password.empty())
      sql += " PASSWORD " + QuotedSqlString(password);
    sql += fmt::format(" PAGE_SIZE {} DEFAULT CHARACTER SET {}", pageSize,
                       CharacterSetNames[CharacterSet()]);
    isc_tr_handle transaction = 0;
    clientLibrary_->ExecuteImmediateSql(Handle, transaction, sql,
                                        static_cast<uint16_t>(SQLDialect()));
  });
  ListAttachment(true);
}

// Reads the lines afresh on each call, which lets the login retry use new credentials. A
// no_db_triggers line with a value, even 0, takes precedence over WithoutDbTriggers.
void TDrelDataBase::Attach() {
  const std::string params = ParamsText();
  if (!WithoutDbTriggers || !GetParamValue("no_db_triggers", "").empty()) {
    clientLibrary_->AttachDatabase(DatabaseName, Handle, '\r', params);
    return;
  }
  try {
    clientLibrary_->AttachDatabase(DatabaseName, Handle, '\r', params + "\r\nno_db_triggers=1");
    return;
  } catch (const EDrelError& error) {
    // Only the refusal for lack of rights leads to the second attach with triggers; a login error
    // goes on to WithLoginRetry, which runs Attach again from the start.
    if (error.StatusCode != isc_adm_task_denied) throw;
  }
  clientLibrary_->AttachDatabase(DatabaseName, Handle, '\r', params);
  if (OnDbTriggersKept) OnDbTriggersKept(*this);
}

void TDrelDataBase::RefuseCutOff() {
  if (CutOff)
    throw Exception(fmt::format(
        "The connection to {} was cut off: its server gave no answer. Not connecting again.",
        DatabaseName));
}

// At most two attempts are made. The handler is asked only after isc_login, and an error from the
// second attempt goes straight to the caller.
void TDrelDataBase::WithLoginRetry(const std::function<void()>& attempt) {
  try {
    attempt();
  } catch (const EDrelError& error) {
    if (error.StatusCode != isc_login || !OnLoginRefused || !OnLoginRefused(*this)) throw;
    attempt();
  }
}

// Connects first because the drop works on an attached handle.
void TDrelDataBase::DropDatabase() {
  SetConnected(true);
  TComponentLock lock(*this);
  EndConnection([this] { clientLibrary_->DropDatabase(Handle); });
}

int32_t TDrelDataBase::InfoValue(int item) {
  SetConnected(true);
  TComponentLock lock(*this);
  if (item == isc_info_implementation || item == isc_info_base_level) {
    std::string buffer;
    clientLibrary_->DatabaseInfoBuffer(Handle, static_cast<uint8_t>(item), buffer, 8);
    // For these two items the number follows the item code, a two-byte length and a count byte,
    // hence index 4. The unsigned cast keeps 200 from becoming -56; a shorter reply gives 0.
    return buffer.size() > 4 ? static_cast<unsigned char>(buffer[4]) : 0;
  }
  return clientLibrary_->DatabaseInfoInteger(Handle, static_cast<uint8_t>(item));
}

// RaiseErrors is off while SetConnected(false) closes everything over a connection that is already
// gone. The guard does its work even if that close throws.
void TDrelDataBase::DoConnectionLost(TDrelLibrary& library) {
  library.RaiseErrors = false;
  struct TRestore {
    TDrelDataBase& database;
    TDrelLibrary& library;
    ~TRestore() {
      library.RaiseErrors = true;
      // Cleared before OnConnectionLost is called, so the handler finds the component unconnected
      // and can connect again.
      database.Handle = 0;
      database.ListAttachment(false);
      if (database.OnConnectionLost) database.OnConnectionLost(database);
    }
  } restore{*this, library};
  SetConnected(false);
}

// The base gives one class for all numbers; a derived component overrides this to tell them apart.
TDrelErrorClass TDrelDataBase::ExceptionClassFor(int32_t) { return TDrelErrorClass::Exception; }

// Registering twice has no effect, so each transaction is told once per change. The pointer isn't
// owned and must be removed before its object goes away.
void TDrelDataBase::AddTransaction(TDrelTransactionLink* transaction) {
  TComponentLock lock(*this);
  if (std::find(transactions_.begin(), transactions_.end(), transaction) == transactions_.end())
    transactions_.push_back(transaction);
}

void TDrelDataBase::RemoveTransaction(TDrelTransactionLink* transaction) {
  TComponentLock lock(*this);
  std::erase(transactions_, transaction);
}

void TDrelDataBase::AddEventComponent(TDrelEventLink* component) {
  TComponentLock lock(*this);
  if (std::find(eventComponents_.begin(), eventComponents_.end(), component) ==
      eventComponents_.end())
    eventComponents_.push_back(component);
}

// Removing a component that isn't registered does nothing.
void TDrelDataBase::RemoveEventComponent(TDrelEventLink* component) {
  TComponentLock lock(*this);
  std::erase(eventComponents_, component);
}
