/*
 * Keeps head, tail and count of a singly linked list in step, so that inserting or removing after
 * a known element takes constant time. list_init has to come first; list_destroy is built on
 * list_rem_next, which unlinks one element and hands its value back.
 */
#include "linked_list.h"

#include <cstdio>
#include <cstdlib>

void list_init(List* list, void (*destroy)(void* data)) {
  list->count = 0;
  list->destroy = destroy;
  list->head = nullptr;
  list->tail = nullptr;
}

void list_destroy(List* list) {
  void* data = nullptr;
  while (list->count > 0) {
    if (list_rem_next(list, nullptr, &data) == 0 && list->destroy != nullptr) list->destroy(data);
  }
  list->head = nullptr;
  list->tail = nullptr;
}

int list_ins_next(List* list, ListElement* element, const void* data) {
  auto* added = static_cast<ListElement*>(std::malloc(sizeof(ListElement)));
  if (added == nullptr) return -1;
  added->data = const_cast<void*>(data);
  if (element == nullptr) {
    // The first element of an empty list is its tail as well as its head.
    if (list->count == 0) list->tail = added;
    added->next = list->head;
    list->head = added;
  } else {
    if (element->next == nullptr) list->tail = added;
    added->next = element->next;
    element->next = added;
  }
  list->count++;
  return 0;
}

int list_rem_next(List* list, ListElement* element, void** data) {
  if (list->count == 0) return -1;
  ListElement* removed;
  if (element == nullptr) {
    removed = list->head;
    list->head = removed->next;
    if (list->count == 1) list->tail = nullptr;
  } else {
    // The tail has no successor: the list and *data stay as they were.
    if (element->next == nullptr) return -1;
    removed = element->next;
    element->next = removed->next;
    if (element->next == nullptr) list->tail = element;
  }
  *data = removed->data;
  std::printf("delete old_element-%p\n", static_cast<void*>(removed));
  std::free(removed);
  list->count--;
  return 0;
}
