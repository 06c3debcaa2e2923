// The older code base's linked list: order, tail upkeep, failures, and the
// destroy callback.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linked_list.h"

namespace {

std::vector<void*> destroyed;
void Destroy(void* data) { destroyed.push_back(data); }

std::vector<int> Values(const List& list) {
  std::vector<int> out;
  for (ListElement* e = list.head; e != nullptr; e = e->next) out.push_back(*static_cast<int*>(e->data));
  return out;
}

}  // namespace

TEST(LegacyList, HeadInsertsComeBackReversed) {
  int a = 1, b = 2, c = 3;
  List list;
  list_init(&list, nullptr);
  for (int* v : {&a, &b, &c}) ASSERT_EQ(list_ins_next(&list, nullptr, v), 0);
  EXPECT_EQ(list.count, 3);
  EXPECT_EQ(list.tail->data, &a);
  testing::internal::CaptureStdout();
  std::vector<void*> removed;
  void* data = nullptr;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(list_rem_next(&list, nullptr, &data), 0);
    removed.push_back(data);
  }
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(removed, (std::vector<void*>{&c, &b, &a}));
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  data = &a;
  EXPECT_EQ(list_rem_next(&list, nullptr, &data), -1);
  EXPECT_EQ(data, &a);
  // One line per removed element.
  size_t lines = 0;
  for (size_t at = printed.find("delete old_element-"); at != std::string::npos;
       at = printed.find("delete old_element-", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 3u) << printed;
}

TEST(LegacyList, InsertAndRemoveAfterAnElementKeepTheTail) {
  int v[5] = {0, 1, 2, 3, 4};
  List list;
  list_init(&list, nullptr);
  ASSERT_EQ(list_ins_next(&list, nullptr, &v[0]), 0);
  ASSERT_EQ(list_ins_next(&list, list.tail, &v[2]), 0);  // after the tail: new tail
  EXPECT_EQ(list.tail->data, &v[2]);
  ASSERT_EQ(list_ins_next(&list, list.head, &v[1]), 0);  // in the middle: tail stays
  EXPECT_EQ(list.tail->data, &v[2]);
  ASSERT_EQ(list_ins_next(&list, list.tail, &v[3]), 0);
  EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 3}));

  testing::internal::CaptureStdout();
  void* data = nullptr;
  EXPECT_EQ(list_rem_next(&list, list.tail, &data), -1);  // the tail has no successor
  ListElement* second = list.head->next;
  ASSERT_EQ(list_rem_next(&list, second, &data), 0);  // removes 2
  EXPECT_EQ(data, &v[2]);
  ASSERT_EQ(list_rem_next(&list, second, &data), 0);  // removes the tail 3
  EXPECT_EQ(data, &v[3]);
  EXPECT_EQ(list.tail, second);
  EXPECT_EQ(Values(list), (std::vector<int>{0, 1}));
  EXPECT_EQ(list.count, 2);
  list_destroy(&list);
  testing::internal::GetCapturedStdout();
}

TEST(LegacyList, DestroyCallsBackHeadFirst) {
  int v[3] = {7, 8, 9};
  List list;
  testing::internal::CaptureStdout();
  list_init(&list, Destroy);
  destroyed.clear();
  list_destroy(&list);  // empty: stays empty, no callback
  EXPECT_TRUE(destroyed.empty());
  EXPECT_EQ(list.count, 0);
  for (int i = 2; i >= 0; --i) ASSERT_EQ(list_ins_next(&list, nullptr, &v[i]), 0);
  list_destroy(&list);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(destroyed, (std::vector<void*>{&v[0], &v[1], &v[2]}));
  EXPECT_EQ(list.count, 0);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
}
