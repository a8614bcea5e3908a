#include "daemon/service.hpp"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "core/file_io.hpp"
#include "core/xml_codec.hpp"

namespace cfgtree {
namespace {

// Dump and reload take absolute names: the daemon runs in "/", not in the
// caller's directory.
bool ValidFileName(std::string_view file) {
  return !file.empty() && file.front() == '/' && file.find('\0') == std::string_view::npos;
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
      wire::AppendReply(out, rc, rc == 0 ? text : std::string_view{});
      return;
    }
    case wire::Op::kSet:
      wire::AppendReply(out, tree_->Set(request.key, request.value));
      return;
    case wire::Op::kDel:
      wire::AppendReply(out, tree_->Del(request.key));
      return;
    case wire::Op::kDump:
      wire::AppendReply(out, Dump(request.key));
      return;
    case wire::Op::kReload:
      wire::AppendReply(out, Reload(request.key));
      return;
    case wire::Op::kStats:
      Stats(out);
      return;
  }
  wire::AppendReply(out, -EPROTO);
}

int Service::Dump(std::string_view file) const {
  if (!ValidFileName(file)) return -EINVAL;
  const int rc = ReplaceFile(std::string(file), [this](int fd) { return WriteXml(*tree_, root_name_, fd); });
  return rc;
}

int Service::Reload(std::string_view file) {
  if (!ValidFileName(file)) return -EINVAL;
  const std::string name(file);
  std::string content;
  if (const int rc = ReadWholeFile(name, kMaxXmlFile, &content); rc != 0) return rc;
  std::unique_ptr<Tree> fresh;
  std::string error;
  if (const int rc = ParseXml(content, root_name_, &fresh, &error); rc != 0) {
    std::fprintf(stderr, "cfgtree: reload %s: %s\n", name.c_str(), error.c_str());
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
