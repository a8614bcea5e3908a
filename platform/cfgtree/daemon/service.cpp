#include "daemon/service.hpp"

#include <malloc.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/file_io.hpp"
#include "core/path.hpp"
#include "core/xml_codec.hpp"

namespace cfgtree {
namespace {

// Dump and reload take absolute names: the daemon runs in "/", not in the
// caller's directory.
bool ValidFileName(std::string_view file) {
  return !file.empty() && file.front() == '/' && file.find('\0') == std::string_view::npos;
}

// Why a path op failed, for the client: what is malformed in the path.
std::string_view PathReason(int rc, std::string_view path) {
  const char* problem = rc == -EINVAL ? PathProblem(path) : nullptr;
  return problem != nullptr ? problem : std::string_view{};
}

Status BadFileName() { return {-EINVAL, "not an absolute file name"}; }

// A failed file operation with the reason a client is told.
Status FileError(int rc) {
  if (rc == 0) return {};
  return {rc, rc == -EINVAL ? "not a regular file" : std::strerror(-rc)};
}

void AppendStatus(std::string& out, const Status& status) {
  wire::AppendReply(out, status.code(), wire::Reason(status.message()));
}

// A delete that frees at least this much gives the memory back at once.
constexpr std::size_t kTrimAfter = std::size_t{1} << 20;

}  // namespace

Service::Service(std::string root_name)
    : root_name_(std::move(root_name)), tree_(std::make_unique<Tree>()), worker_(root_name_) {}

bool Service::Handle(const wire::Request& request, std::string& out, std::uint64_t client) {
  ++requests_;
  if (request.key.size() > wire::kMaxPath || request.value.size() > wire::kMaxValue) {
    wire::AppendReply(out, -EMSGSIZE);
    return true;
  }
  switch (request.op) {
    case wire::Op::kGet: {
      std::string_view text;
      const int rc = tree_->Get(request.key, &text);
      wire::AppendReply(out, rc, rc == 0 ? text : PathReason(rc, request.key));
      return true;
    }
    case wire::Op::kSet: {
      const int rc = tree_->Set(request.key, request.value);
      wire::AppendReply(out, rc, PathReason(rc, request.key));
      return true;
    }
    case wire::Op::kDel: {
      const int rc = Del(request.key);
      wire::AppendReply(out, rc, PathReason(rc, request.key));
      return true;
    }
    case wire::Op::kDump: {
      AppendStatus(out, Dump(request.key));
      return true;
    }
    case wire::Op::kReload: {
      if (!ValidFileName(request.key)) {
        AppendStatus(out, BadFileName());
        return true;
      }
      worker_.Submit(client, std::string(request.key));
      if (ReloadEvents() >= 0) return false;
      // No worker thread: the reload was done on this one.
      for (Finished& done : FinishReloads()) out.append(done.reply);
      return true;
    }
    case wire::Op::kStats:
      Stats(out);
      return true;
  }
  wire::AppendReply(out, -EPROTO);
  return true;
}

int Service::Del(std::string_view path) {
  const std::size_t before = tree_->Size();
  const int rc = tree_->Del(path);
  if (before - tree_->Size() >= kTrimAfter) ::malloc_trim(0);
  return rc;
}

Status Service::Dump(std::string_view file) const {
  if (!ValidFileName(file)) return BadFileName();
  return FileError(ReplaceFile(std::string(file), [this](int fd) { return WriteXml(*tree_, root_name_, fd); }));
}

std::vector<Service::Finished> Service::FinishReloads() {
  std::vector<Finished> replies;
  for (ReloadWorker::Result& result : worker_.TakeResults()) {
    Finished done;
    done.client = result.ticket;
    AppendStatus(done.reply, Apply(result));
    replies.push_back(std::move(done));
  }
  return replies;
}

Status Service::Apply(ReloadWorker::Result& result) {
  if (!result.status.ok()) {
    if (result.status.message().empty()) return FileError(result.status.code());
    std::fprintf(stderr, "cfgtree: reload %s: %s\n", result.file.c_str(), result.status.message().c_str());
    return result.status;
  }
  // The old tree may be big: it is freed on the worker, not here.
  std::swap(tree_, result.tree);
  worker_.Discard(std::move(result.tree));
  return {};
}

void Service::Stats(std::string& out) const {
  char text[160];
  const int n = std::snprintf(text, sizeof text, "requests %llu\nnodes %zu\nconnections %zu\n",
                              static_cast<unsigned long long>(requests_), tree_->NodeCount(), connections_);
  wire::AppendReply(out, 0, std::string_view(text, static_cast<std::size_t>(n)));
}

}  // namespace cfgtree
