// The two changes of a login session that another login of the same user
// must not undo: recording the login unless the user is active from another
// address, and ending it only while the record is still from its address.
// Each looks at the record and changes it in one step under the table lock,
// so that no other login's change falls between the look and the change.
#include <cstring>

#include "login/guard.hpp"
#include "login/idle.hpp"
#include "login/operation.hpp"
#include "login/set_time.hpp"
#include "login/store.hpp"
#include "login/whole_table.hpp"
#include "wto.h"

namespace login = wto::login;
using login::Names;
using login::TableLock;

namespace {

// Whether a login from `ip` may be recorded over `record`: kDone, or
// kOtherAddress when the record is an active login from another address
// (flag 1 and not timed out by the idle setting `idle`; with the setting 0
// nothing times out), or kNoIdleSetting when telling takes the limit and the
// setting reads as -1.
int RecordableOver(const wto_node& record, const char* ip, int32_t idle) {
  if (record.wto_login != 1 || std::strcmp(record.wto_ip, ip) == 0) return login::kDone;
  if (idle == login::kNoTimeout) return login::kOtherAddress;
  if (idle == login::kNoSetting) return login::kNoIdleSetting;
  const bool timed_out = login::TimedOut(wto_get_uptime(), record.wto_time, login::LimitSeconds(idle));
  return timed_out ? login::kDone : login::kOtherAddress;
}

int SetTimeUnlessActiveElsewhere(const char* name, const char* ip) {
  const int reached = init_xml_daemon();
  if (!wto::schema::IsValidName(name) || !isValidIpAddress(ip)) return login::kRefused;
  // Read before the lock, as the check reads it: the platform tree's answer
  // does not hold up the table.
  const int32_t idle = login::ReadIdleMinutes();
  if (reached != 0) return login::kTreeFailed;
  return login::ChangeTable(
      [&](const TableLock& lock) {
        if (!wto_loadList()) return login::kTreeFailed;
        if (const wto_node* node = wto_findNode(name)) {
          if (const int rc = RecordableOver(*node, ip, idle); rc != login::kDone) return rc;
        }
        wto_clearList();  // whole::SetTime loads it again, under the same lock
        return login::whole::SetTime(lock, name, ip);
      },
      [&](const TableLock& lock, const Names& names) {
        if (const int index = names.Find(name); index != 0) {
          wto_node record{};
          if (!login::ReadLeaves(index, &record)) return login::kTreeFailed;
          if (const int rc = RecordableOver(record, ip, idle); rc != login::kDone) return rc;
        }
        return login::SetTimeRegular(lock, names, name, ip);
      });
}

int DelTimeIfFrom(const char* name, const char* ip) {
  const int reached = init_xml_daemon();
  if (name == nullptr || name[0] == '\0' || !isValidIpAddress(ip)) return login::kRefused;
  if (reached != 0) return login::kTreeFailed;
  return login::ChangeTable(
      [&](const TableLock& lock) {
        if (!wto_loadList()) return login::kTreeFailed;
        const wto_node* node = wto_findNode(name);
        if (node == nullptr) return login::kNoSuchRecord;  // nothing written
        if (std::strcmp(node->wto_ip, ip) != 0) return login::kOtherAddress;
        wto_clearList();  // whole::DelTime loads it again, under the same lock
        return login::whole::DelTime(lock, name);
      },
      [&](const TableLock& lock, const Names& names) {
        const int index = names.Find(name);
        if (index == 0) return login::kNoSuchRecord;
        char address[sizeof(wto_node::wto_ip)];
        if (!login::ReadText(index, wto::schema::kIp, address, sizeof address)) return login::kTreeFailed;
        if (std::strcmp(address, ip) != 0) return login::kOtherAddress;
        login::Writes writes;
        login::Writes undo;
        if (!login::RemovalWrites(names, index, &writes, &undo)) return login::kTreeFailed;
        return login::Outcome(login::CommitEnding(lock, writes, {index}, &undo));
      });
}

}  // namespace

extern "C" {

int wto_setTimeUnlessActiveElsewhere(const char* name, const char* ip) {
  return login::Guarded(login::kNoMemory, [&] { return SetTimeUnlessActiveElsewhere(name, ip); });
}

int wto_delTimeIfFrom(const char* name, const char* ip) {
  return login::Guarded(login::kNoMemory, [&] { return DelTimeIfFrom(name, ip); });
}

}  // extern "C"
