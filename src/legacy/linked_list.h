#pragma once
// The older code base's singly linked list of caller-owned values. The
// caller owns the List record; the list allocates and frees only its
// elements, and hands each value back (or to the destroy callback in
// list_destroy). No locking: one thread per list, or the caller's lock.

struct ListElement {
  void* data;
  ListElement* next;
};

struct List {
  int count;
  void* spare;  // kept for the record's layout; no list operation uses it
  void (*destroy)(void* data);
  ListElement* head;
  ListElement* tail;
};

// An empty list whose list_destroy passes each value to `destroy` (or to
// nothing when it is null).
void list_init(List* list, void (*destroy)(void* data));
// Removes every element, head first; the list is left empty.
void list_destroy(List* list);
// Inserts `data` after `element`, or at the head when `element` is null.
// 0, or -1 (list unchanged) when no memory is left.
int list_ins_next(List* list, ListElement* element, const void* data);
// Removes the successor of `element` (the head when it is null) and stores
// its value in *data. 0, or -1 when the list is empty or `element` has no
// successor.
int list_rem_next(List* list, ListElement* element, void** data);
