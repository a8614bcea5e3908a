#include "daemon/service.hpp"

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

int BadFileName(std::string* error) {
  *error = "not an absolute file name";
  return -EINVAL;
}

// The reason a client is told for a failed file operation; rc passes through.
int FileError(int rc, std::string* error) {
  if (rc == -EINVAL) {
    *error = "not a regular file";
  } else if (rc != 0) {
    *error = std::strerror(-rc);
  }
  return rc;
}

}  // namespace

Service::Service(std::string root_name) : root_name_(std::move(root_name)), tree_(std::make_unique<Tree>()) {}

void Service::Handle(const wire::Request& request, std::string& out) {
  ++requests_;
  if (request.key.size() > wire::kMaxPath || request.value.size() > wire::kMaxValue) {
    wire::AppendReply(out, -EMSGSIZE);
    return;
  }
  switch (request.op) {
    case wire::Op::kGet: {
      std::string_view text;
      const int rc = tree_->Get(request.key, &text);
      wire::AppendReply(out, rc, rc == 0 ? text : PathReason(rc, request.key));
      return;
    }
    case wire::Op::kSet: {
      const int rc = tree_->Set(request.key, request.value);
      wire::AppendReply(out, rc, PathReason(rc, request.key));
      return;
    }
    case wire::Op::kDel: {
      const int rc = tree_->Del(request.key);
      wire::AppendReply(out, rc, PathReason(rc, request.key));
      return;
    }
    case wire::Op::kDump: {
      std::string error;
      const int rc = Dump(request.key, &error);
      wire::AppendReply(out, rc, wire::Reason(error));
      return;
    }
    case wire::Op::kReload: {
      std::string error;
      const int rc = Reload(request.key, &error);
      wire::AppendReply(out, rc, wire::Reason(error));
      return;
    }
    case wire::Op::kStats:
      Stats(out);
      return;
  }
  wire::AppendReply(out, -EPROTO);
}

int Service::Dump(std::string_view file, std::string* error) const {
  if (!ValidFileName(file)) return BadFileName(error);
  const int rc = ReplaceFile(std::string(file), [this](int fd) { return WriteXml(*tree_, root_name_, fd); });
  return FileError(rc, error);
}

int Service::Reload(std::string_view file, std::string* error) {
  if (!ValidFileName(file)) return BadFileName(error);
  const std::string name(file);
  std::string content;
  if (const int rc = ReadWholeFile(name, kMaxXmlFile, &content); rc != 0) return FileError(rc, error);
  std::unique_ptr<Tree> fresh;
  if (const int rc = ParseXml(content, root_name_, &fresh, error); rc != 0) {
    std::fprintf(stderr, "cfgtree: reload %s: %s\n", name.c_str(), error->c_str());
    return rc;
  }
  tree_ = std::move(fresh);
  return 0;
}

void Service::Stats(std::string& out) const {
  char text[160];
  const int n = std::snprintf(text, sizeof text, "requests %llu\nnodes %zu\nconnections %zu\n",
                              static_cast<unsigned long long>(requests_), tree_->NodeCount(), connections_);
  wire::AppendReply(out, 0, std::string_view(text, static_cast<std::size_t>(n)));
}

}  // namespace cfgtree
