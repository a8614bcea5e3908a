// The peer key-value daemon: Redis GET and SET over a Unix socket, with
// hiredis, against a redis-server started for these benchmarks alone.
#include <benchmark/benchmark.h>
#include <hiredis/hiredis.h>

#include <memory>

#include "support/daemons.hpp"
#include "support/redis_server.hpp"

namespace {

constexpr const char* kKey = "wto:item:1:wto_time";

struct FreeContext {
  void operator()(redisContext* c) const { redisFree(c); }
};
struct FreeReply {
  void operator()(void* r) const { freeReplyObject(r); }
};
using Context = std::unique_ptr<redisContext, FreeContext>;
using Reply = std::unique_ptr<void, FreeReply>;

// Runs `command` (GET or SET of kKey) in the timed loop against a server of
// its own, stopped when the benchmark ends.
template <typename Command>
void RunAgainstRedis(benchmark::State& state, Command command) {
  const bench::RedisServer server;
  if (server.Socket().empty()) return state.SkipWithError("redis-server did not start");
  const Context context(redisConnectUnix(server.Socket().c_str()));
  if (!context || context->err != 0) return state.SkipWithError("cannot connect to redis");
  Reply(redisCommand(context.get(), "SET %s %s", kKey, "1234567890"));
  const std::int64_t cpu_before = bench::ProcessCpuNs(server.Pid());
  for (auto _ : state) {
    Reply reply(command(context.get()));
    if (!reply) {
      state.SkipWithError("redis command failed");
      break;
    }
  }
  const std::int64_t cpu_after = bench::ProcessCpuNs(server.Pid());
  using benchmark::Counter;
  state.counters["round_trips"] = Counter(static_cast<double>(state.iterations()), Counter::kAvgIterations);
  state.counters["daemon_cpu_us"] = Counter(static_cast<double>(cpu_after - cpu_before) / 1e3, Counter::kAvgIterations);
}

void BM_redis_get(benchmark::State& state) {
  RunAgainstRedis(state, [](redisContext* c) { return redisCommand(c, "GET %s", kKey); });
}
BENCHMARK(BM_redis_get)->UseRealTime();

void BM_redis_set(benchmark::State& state) {
  RunAgainstRedis(state, [](redisContext* c) { return redisCommand(c, "SET %s %s", kKey, "1234567890"); });
}
BENCHMARK(BM_redis_set)->UseRealTime();

}  // namespace
