// The two changes of a login session that another login of the same user
// must not undo: recording the login unless the user is active from another
// address, and ending it only while the record is still from its address.
// Each looks at the record and changes it in one step under the table lock,
// so that no other login's change falls between the look and the change.
#include <cstring>

#include "login/c_boundary.hpp"
#include "login/idle.hpp"
#include "login/login_record.hpp"
#include "login/operation.hpp"
#include "login/table.hpp"
#include "wto.h"

namespace wto::login {
namespace {

// Whether a login from `ip` may be recorded over `record`: kDone, or
// kOtherAddress when the record is an active login from another address
// (flag 1 and not timed out by the idle setting `idle`; with the setting 0
// nothing times out), or kNoIdleSetting when telling takes the limit and the
// setting reads as -1.
int RecordableOver(const wto_node& record, const char* ip, int32_t idle) {
  if (record.wto_login != 1 || std::strcmp(record.wto_ip, ip) == 0) return kDone;
  if (idle == kNoTimeout) return kOtherAddress;
  if (idle == kNoSetting) return kNoIdleSetting;
  const bool timed_out = TimedOut(wto_get_uptime(), record.wto_time, LimitSeconds(idle));
  return timed_out ? kDone : kOtherAddress;
}

int SetTimeUnlessActiveElsewhere(const char* name, const char* ip) {
  const int reached = init_xml_daemon();
  if (!schema::IsValidName(name) || !isValidIpAddress(ip)) return kRefused;
  // Read before the lock, as the check reads it: the platform tree's answer
  // does not hold up the table.
  const int32_t idle = ReadIdleMinutes();
  if (reached != 0) return kTreeFailed;
  return ChangeTable(
      [&](LockedTable& table, const Names& names) {
        if (const int index = names.Find(name); index != 0) {
          wto_node record{};
          if (ReadLeaves(index, &record) == Read::kFailed) return kTreeFailed;
          if (const int rc = RecordableOver(record, ip, idle); rc != kDone) return rc;
        }
        return RecordLoginRegular(table, names, name, ip);
      },
      [&](LockedTable& table) {
        Load load;
        if (load.All() == Read::kFailed) return kTreeFailed;
        if (const wto_node* node = wto_findNode(name)) {
          if (const int rc = RecordableOver(*node, ip, idle); rc != kDone) return rc;
        }
        return RecordLoginWhole(table, load, name, ip);
      });
}

int DelTimeIfFrom(const char* name, const char* ip) {
  const int reached = init_xml_daemon();
  if (name == nullptr || name[0] == '\0' || !isValidIpAddress(ip)) return kRefused;
  if (reached != 0) return kTreeFailed;
  return ChangeTable(
      [&](LockedTable& table, const Names& names) {
        const int index = names.Find(name);
        if (index == 0) return kNoSuchRecord;
        char address[sizeof(wto_node::wto_ip)];
        if (ReadText(index, schema::kIp, address, sizeof address) == Read::kFailed) return kTreeFailed;
        if (std::strcmp(address, ip) != 0) return kOtherAddress;
        return RemoveItemRegular(table, names, index);
      },
      [&](LockedTable& table) {
        Load load;
        if (load.All() == Read::kFailed) return kTreeFailed;
        const wto_node* node = wto_findNode(name);
        if (node != nullptr && std::strcmp(node->wto_ip, ip) != 0) return kOtherAddress;
        return RemoveRecordWhole(table, load, name);
      });
}

}  // namespace
}  // namespace wto::login

extern "C" {

int wto_setTimeUnlessActiveElsewhere(const char* name, const char* ip) {
  return wto::login::AtCBoundary(wto::login::kNoMemory,
                                 [&] { return wto::login::SetTimeUnlessActiveElsewhere(name, ip); });
}

int wto_delTimeIfFrom(const char* name, const char* ip) {
  return wto::login::AtCBoundary(wto::login::kNoMemory, [&] { return wto::login::DelTimeIfFrom(name, ip); });
}

}  // extern "C"
