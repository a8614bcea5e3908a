// The peer a developer would pick for a shared session table: the same
// activity check on SQLite (WAL, synchronous=NORMAL, on tmpfs), with
// prepared statements: read the idle setting, look the user up, compare,
// update the stamp, all in one transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/login_table.hpp"
#include "wto.h"

namespace {

constexpr const char* kFolder = "/run/wto-bench-sqlite";

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// A statement that fails to compile comes back as an empty pointer, which the constructor's final
// test catches.
Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
  return Statement(s);
}

// Runs a statement that yields no rows. The reset follows success and failure alike, so the
// statement can be run again and does not keep its transaction busy. An UPDATE or DELETE that
// matches nothing also counts as done.
bool Done(sqlite3_stmt* s) {
  const bool ok = sqlite3_step(s) == SQLITE_DONE;
  sqlite3_reset(s);
  return ok;
}

// Holds one connection and its prepared statements for the whole benchmark, so Check pays only for
// binding and stepping. The constructor builds a fresh table of n users; Ready must be true before
// Check is called, because any early return there leaves the statements empty.
class SessionTable {
 public:
  explicit SessionTable(int n) {
    std::filesystem::create_directories(kFolder);
    const std::string file = std::string(kFolder) + "/sessions.db";
    std::filesystem::remove(file);
    // The side files go with the database, so that a log left by an earlier run is not paired with
    // the new file.
    std::filesystem::remove(file + "-wal");
    std::filesystem::remove(file + "-shm");
    sqlite3* raw = nullptr;
    if (sqlite3_open(file.c_str(), &raw) != SQLITE_OK) return;
    db_.reset(raw);
    if (!Exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                   "CREATE TABLE setting(key TEXT PRIMARY KEY, value INTEGER) WITHOUT ROWID;"
                   "CREATE TABLE login(name TEXT PRIMARY KEY, ip TEXT, time INTEGER, login INTEGER) WITHOUT ROWID;"
                   "INSERT INTO setting VALUES('idle', 5);")) {
      return;
    }
    // One transaction around all the inserts avoids a commit for each row.
    Exec(raw, "BEGIN");
    const Statement insert(Prepare(raw, "INSERT INTO login VALUES(?1, ?2, ?3, 1)"));
    const int now = wto_get_uptime();
    for (int i = 1; i <= n; ++i) {
      const std::string name = bench::UserName(i), ip = bench::UserAddress(i);
      // SQLITE_TRANSIENT makes SQLite take its own copy, as these strings last for one pass of the
      // loop only.
      sqlite3_bind_text(insert.get(), 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert.get(), 2, ip.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert.get(), 3, now);
      if (!Done(insert.get())) return;
    }
    Exec(raw, "COMMIT");
    begin_ = Prepare(raw, "BEGIN IMMEDIATE");
    commit_ = Prepare(raw, "COMMIT");
    rollback_ = Prepare(raw, "ROLLBACK");
    idle_ = Prepare(raw, "SELECT value FROM setting WHERE key = 'idle'");
    find_ = Prepare(raw, "SELECT ip, time, login FROM login WHERE name = ?1");
    touch_ = Prepare(raw, "UPDATE login SET time = ?2 WHERE name = ?1");
    remove_ = Prepare(raw, "DELETE FROM login WHERE name = ?1");
    ready_ = begin_ && commit_ && rollback_ && idle_ && find_ && touch_ && remove_;
  }

  bool Ready() const { return ready_; }

  // wto_chkTime's answer, from the table.
  int Check(const std::string& name, const std::string& ip) {
    if (name.empty() || !isValidIpAddress(ip.c_str())) return WTO_BAD_ARGUMENT;
    // BEGIN IMMEDIATE takes the write lock at once, so no other writer can change the row between
    // the lookup and the update.
    if (!Done(begin_.get())) return -1;
    const int result = CheckLocked(name, ip);
    // A negative result, such as the -1 of a failed write, undoes the transaction; the other
    // answers commit, which is what makes the removal of a timed-out user last.
    Done(result < 0 ? rollback_.get() : commit_.get());
    return result;
  }

 private:
  int CheckLocked(const std::string& name, const std::string& ip) {
    int idle = -1;
    // Without a row idle stays -1 and the answer is WTO_NO_SETTING. A stored 0 switches the check
    // off, before the user is even looked up.
    if (sqlite3_step(idle_.get()) == SQLITE_ROW) idle = sqlite3_column_int(idle_.get(), 0);
    sqlite3_reset(idle_.get());
    if (idle == 0) return WTO_ACTIVE;
    if (idle == -1) return WTO_NO_SETTING;
    // SQLITE_STATIC avoids a copy: the caller's string outlives the step, and the name is bound
    // anew before each later use.
    sqlite3_bind_text(find_.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    if (sqlite3_step(find_.get()) != SQLITE_ROW) {
      sqlite3_reset(find_.get());
      return WTO_NOT_LOGGED_IN;
    }
    const auto* stored_ip = reinterpret_cast<const char*>(sqlite3_column_text(find_.get(), 0));
    // Compared before the reset below, since the column text is valid only while the statement
    // stays on its row. A NULL address counts as different.
    const bool same_ip = stored_ip != nullptr && ip == stored_ip;
    const int stamp = sqlite3_column_int(find_.get(), 1);
    const int login = sqlite3_column_int(find_.get(), 2);
    sqlite3_reset(find_.get());
    if (login != 1) return WTO_NOT_LOGGED_IN;
    const int now = wto_get_uptime();
    // The table is set up with idle 5, so a difference of 300 is still active and 301 removes the
    // row. Expiry is tested before the address, so a late request from another address gets
    // WTO_TIMED_OUT.
    if (static_cast<unsigned>(now) - static_cast<unsigned>(stamp) > static_cast<unsigned>(idle) * 60U) {
      sqlite3_bind_text(remove_.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
      return Done(remove_.get()) ? WTO_TIMED_OUT : -1;
    }
    if (!same_ip) return WTO_OTHER_ADDRESS;
    sqlite3_bind_text(touch_.get(), 1, name.data(), static_cast<int>(name.size()), SQLITE_STATIC);
    sqlite3_bind_int(touch_.get(), 2, now);
    return Done(touch_.get()) ? WTO_ACTIVE : -1;
  }

  Db db_;  // declared first: the statements are finalized before it closes
  Statement begin_, commit_, rollback_, idle_, find_, touch_, remove_;
  bool ready_ = false;
};

void BM_sqlite_chkTime(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  SessionTable table(n);
  if (!table.Ready()) return state.SkipWithError("cannot set up the SQLite table");
  const std::string name = bench::UserName(n);
  const std::string ip = bench::UserAddress(n);
  for (auto _ : state) {
    if (table.Check(name, ip) != WTO_ACTIVE) {
      state.SkipWithError("the user was not active");
      break;
    }
  }
}
BENCHMARK(BM_sqlite_chkTime)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();

}  // namespace
