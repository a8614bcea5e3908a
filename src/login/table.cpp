/*
 * Keeps login records in one global singly linked list of heap nodes, in the order they were
 * appended. The count decides whether the list is empty, so append, removal and clearing each
 * update it along with head and tail. No function here takes a lock; the caller must hold the
 * table lock.
 */
#include "login/table.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
wto_list_t wto_list = {0, nullptr, nullptr};
wto_list_t* p_wto_list = &wto_list;
}

namespace {

template <size_t N>
void CopyText(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}

}  // namespace

wto_node* wto_findNode(const char* name) {
  wto_list_t* list = p_wto_list;
  if (list->count == 0) return nullptr;
  for (wto_node* node = list->head; node != nullptr; node = node->next) {
    if (std::strcmp(node->name, name) == 0) return node;
  }
  return nullptr;
}

bool wto_appendNode(const wto_node* record) {
  if (record == nullptr || wto_findNode(record->name) != nullptr) return true;
  // Zeroed memory leaves the new node's next null, which ends a walk from head.
  auto* node = static_cast<wto_node*>(std::calloc(1, sizeof(wto_node)));
  if (node == nullptr) return false;
  wto_list_t* list = p_wto_list;
  if (list->count == 0) {
    list->count = 1;
    list->head = node;
  } else {
    list->count += 1;
    list->tail->next = node;
  }
  list->tail = node;
  CopyText(node->name, record->name);
  CopyText(node->wto_ip, record->wto_ip);
  node->wto_time = record->wto_time;
  node->wto_login = record->wto_login;
  return true;
}

void wto_removeNode(wto_node* record) {
  wto_list_t* list = p_wto_list;
  if (list->count == 0 || record == nullptr || list->head == nullptr) return;
  if (record == list->head) {
    list->head = record->next;
    if (list->tail == record) list->tail = nullptr;
  } else {
    wto_node* before = list->head;
    while (before->next != nullptr && before->next != record) before = before->next;
    // A record not in the list is neither unlinked nor freed.
    if (before->next == nullptr) return;
    before->next = record->next;
    // Removing C from A, B, C makes B the tail, so the next append never writes through freed
    // memory.
    if (list->tail == record) list->tail = before;
  }
  list->count -= 1;
  std::free(record);
}

void wto_clearList() {
  wto_list_t* list = p_wto_list;
  while (list->count != 0) {
    wto_node* old_head = list->head;
    // With two records, the first pass advances head and the second nulls both ends.
    if (list->count == 1) {
      list->head = nullptr;
      list->tail = nullptr;
    } else {
      list->head = old_head->next;
    }
    list->count -= 1;
    std::free(old_head);
  }
}
