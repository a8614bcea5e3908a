// The same activity check as wto_chkTime, with the same 8N+4 requests, but
// through a client that opens a new connection for every request (the
// obvious way to write a tree client), speaking the wire protocol directly.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cfgtree/unique_fd.hpp"
#include "login/schema.hpp"
#include "support/login_table.hpp"
#include "raw_client.hpp"
#include "support/meter.hpp"
#include "wto.h"

namespace {

namespace wire = cfgtree::wire;
using wto::sandbox::Call;
using wto::sandbox::kWaitForEver;
using wto::sandbox::RawConnect;
using wto::sandbox::ReplyView;

// A minimal tree client whose two kinds of request, reads through Get and writes through Send,
// each open a connection, exchange one frame and close it when the local descriptor goes out of
// scope. Only buffer_ outlives a request, so it is shared by all calls on one object, which
// therefore must not overlap.
class ConnectPerCall {
 public:
  // The node's text, or nullopt-like false.
  bool Get(const char* socket, const std::string& path, std::string* text) {
    const cfgtree::UniqueFd fd = RawConnect(socket, kWaitForEver);
    if (!fd) return false;
    const ReplyView reply = Call(fd.Get(), wire::Op::kGet, path, {}, buffer_);
    if (!reply.ok || reply.status != 0) return false;
    // The payload is copied out here because the next request hands the same buffer_ to Call
    // again.
    text->assign(reply.payload);
    return true;
  }
  int GetInt(const char* socket, const std::string& path, int missing) {
    std::string text;
    // `missing` comes back only when Get fails. A leaf that is present but does not start with a
    // number gives 0, since strtol finds nothing to convert.
    return Get(socket, path, &text) ? static_cast<int>(std::strtol(text.c_str(), nullptr, 10)) : missing;
  }
  bool Send(wire::Op op, const std::string& path, const std::string& value = {}) {
    const cfgtree::UniqueFd fd = RawConnect(bench::kPrivateSocket, kWaitForEver);
    if (!fd) return false;
    const ReplyView reply = Call(fd.Get(), op, path, value, buffer_);
    return reply.ok && reply.status == 0;
  }

 private:
  std::string buffer_;
};

struct Record {
  std::string name, ip;
  int time = 0, login = 0;
};

// The table lock of the library: an exclusive record lock on the lock file.
class Lock {
 public:
  Lock() : fd_(::open("/var/lock/wto.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_) lock_reg(fd_.Get(), F_SETLKW, F_WRLCK, 0, SEEK_SET, 0);
  }
  // The lock is released in the destructor body, while fd_ is still open; the member closes the
  // file only afterwards.
  ~Lock() {
    if (fd_) lock_reg(fd_.Get(), F_SETLKW, F_UNLCK, 0, SEEK_SET, 0);
  }

 private:
  cfgtree::UniqueFd fd_;
};

// Works in three phases: load the whole table, decide on the copy in memory, then write the whole
// table back. The early returns leave the stored table untouched; only a refreshed stamp or a
// removed record reaches the write-back.
int CheckConnectingEachTime(ConnectPerCall& tree, const std::string& name, const std::string& ip) {
  if (name.empty() || !isValidIpAddress(ip.c_str())) return WTO_BAD_ARGUMENT;
  const int idle = tree.GetInt(bench::kPlatformSocket, WTO_IDLE_SETTING, -1);
  if (idle == 0) return WTO_ACTIVE;
  if (idle == -1) return WTO_NO_SETTING;
  // Held until the function returns, so that the load, the decision and the write-back are one
  // step for others taking the same lock. The idle setting is read before it.
  const Lock lock;
  std::vector<Record> records;
  const int count = tree.GetInt(bench::kPrivateSocket, wto::schema::kCountPath, 0);
  for (int i = 1; i <= count; ++i) {
    Record r;
    const bool found = tree.Get(bench::kPrivateSocket, wto::schema::ItemPath(i, wto::schema::kName), &r.name);
    tree.Get(bench::kPrivateSocket, wto::schema::ItemPath(i, wto::schema::kIp), &r.ip);
    r.time = tree.GetInt(bench::kPrivateSocket, wto::schema::ItemPath(i, wto::schema::kTime), 0);
    r.login = tree.GetInt(bench::kPrivateSocket, wto::schema::ItemPath(i, wto::schema::kLogin), 0);
    records.push_back(std::move(r));
    if (!found) break;
  }
  Record* mine = nullptr;
  for (Record& r : records) {
    // There is no break, so the last record of that name wins if there are several.
    if (r.name == name) mine = &r;
  }
  if (mine == nullptr || mine->login != 1) return WTO_NOT_LOGGED_IN;
  const int now = wto_get_uptime();
  int result = WTO_ACTIVE;
  // Unsigned subtraction keeps the difference right even if the counter wraps. With idle 5 the
  // limit is 300: a stamp of 1000 is still active at 1300 and times out at 1301. This test comes
  // before the address test, so an expired record is removed whatever address asks.
  if (static_cast<unsigned>(now) - static_cast<unsigned>(mine->time) > static_cast<unsigned>(idle) * 60U) {
    // Erasing invalidates `mine`, which must not be used after this point.
    records.erase(records.begin() + (mine - records.data()));
    result = WTO_TIMED_OUT;
  } else if (mine->ip != ip) {
    return WTO_OTHER_ADDRESS;
  } else {
    mine->time = now;
  }
  // The old tree goes first, because after a removal the table is one record shorter and the
  // leaves of the last old index would otherwise stay behind.
  tree.Send(wire::Op::kDel, wto::schema::kRoot);
  if (records.empty()) return result;
  tree.Send(wire::Op::kSet, wto::schema::kCountPath, std::to_string(records.size()));
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Items are numbered from 1 in the tree, so records after a removed one move down by one
    // index.
    const int index = static_cast<int>(i + 1);
    tree.Send(wire::Op::kSet, wto::schema::ItemPath(index, wto::schema::kName), records[i].name);
    tree.Send(wire::Op::kSet, wto::schema::ItemPath(index, wto::schema::kIp), records[i].ip);
    tree.Send(wire::Op::kSet, wto::schema::ItemPath(index, wto::schema::kTime), std::to_string(records[i].time));
    tree.Send(wire::Op::kSet, wto::schema::ItemPath(index, wto::schema::kLogin), std::to_string(records[i].login));
  }
  return result;
}

void BM_connect_per_call_chkTime(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (!bench::FillTable(n)) return state.SkipWithError("cannot fill the table");
  const std::string name = bench::UserName(n);
  const std::string ip = bench::UserAddress(n);
  ConnectPerCall tree;
  {
    bench::ScopedMeter meter(state);
    for (auto _ : state) {
      if (CheckConnectingEachTime(tree, name, ip) != WTO_ACTIVE) {
        state.SkipWithError("the user was not active");
        break;
      }
    }
  }
  // One read of the setting, one of the count and 4N of leaves, then one delete, one write of the
  // count and 4N of leaves: 84 for N = 10.
  state.counters["expected_round_trips"] = 8.0 * n + 4;
}
BENCHMARK(BM_connect_per_call_chkTime)->RangeMultiplier(10)->Range(1, 1000)->UseRealTime();

}  // namespace
