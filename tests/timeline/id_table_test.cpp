/*
 * Tests that IdTable finds exactly the ids entered through its index operator, keeps one entry per
 * id and loses none as it grows.
 */
#include "timeline/id_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrix {
namespace {

TEST(IdTable, FindsWhatWasEntered) {
  IdTable table;
  EXPECT_EQ(table.find("r1"), nullptr);
  const std::string longer(70, 'x');
  // The lengths run from 0 to 71 bytes, and some ids differ only in their last byte or by one
  // extra byte.
  const std::vector<std::string> ids = {"r1",   "",          "r10", "asset-000000001", "asset-000000002",
                                        longer, longer + "y"};
  for (const std::string& id : ids) table[id];
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    IdTable::Entry* entry = table.find(id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->id, id);
  }
  // Same length and first byte as some id, or equal to one for eight bytes.
  for (const char* other : {"r2", "r", "R1", "asset-000000003", "asset-00", "xx"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(table.find(other), nullptr);
  }
}

TEST(IdTable, EntersEachIdOnce) {
  IdTable table;
  table["r1"].marked = true;
  IdTable::Entry& again = table["r1"];
  EXPECT_TRUE(again.marked);
  // No id is entered between the two lookups, so both must give the same address.
  EXPECT_EQ(&again, table.find("r1"));
}

TEST(IdTable, KeepsEveryIdWhileGrowing) {
  IdTable table;
  std::vector<std::string> ids;
  for (int i = 0; i < 100000; ++i) ids.push_back("a" + std::to_string(i));
  for (const std::string& id : ids) table[id];
  for (const std::string& id : ids) ASSERT_NE(table.find(id), nullptr) << id;
  // The ids end at a99999, so this is the first one never entered.
  EXPECT_EQ(table.find("a100000"), nullptr);
}

}  // namespace
}  // namespace veltrix
