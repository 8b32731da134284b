// The kept answers on their own, over a stand-in table: requests that come together share one
// build, a request never takes a body older than the table it saw, and the kept bodies stay within
// the table's bytes plus the allowance.

#include "registry/kept_answers.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/testing/eventually.h"

namespace velquor {
namespace {

using base::testing::eventually;
using namespace std::chrono_literals;

Encoding text(const std::string& json) { return std::make_shared<const std::string>(json); }

// The stand-in table: a version moved by hand and the encodings a request selects. A select can
// be held until the test lets it go.
struct Table {
  std::shared_mutex lock;
  std::atomic<uint64_t> version{1};
  std::vector<Encoding> records;
  std::atomic<int> selects{0};
  std::shared_future<void> gate;  // a select waits for it when set

  KeptAnswers::TableView view() const {
    uint64_t bytes = 0;
    for (const Encoding& record : records) bytes += record->size();
    return {version.load(), bytes};
  }
  Encoding answer(KeptAnswers& kept, size_t slot = 0, size_t count = SIZE_MAX) {
    auto readTable = [&] { return std::shared_lock(lock); };
    return kept.answer(slot, 0, readTable, [&] { return view(); }, [&, count] {
      const size_t taken = std::min(count, records.size());
      std::vector<Encoding> selected(records.begin(),
                                     records.begin() + static_cast<std::ptrdiff_t>(taken));
      ++selects;
      if (gate.valid()) gate.wait();
      return selected;
    });
  }
};

TEST(KeptAnswers, RequestsThatComeTogetherShareOneBuild) {
  constexpr int kRequests = 8;
  KeptAnswers kept(1);
  Table table;
  table.records = {text(std::string(1 << 20, 'a')), text(std::string(1 << 20, 'b'))};
  std::promise<void> release;
  table.gate = release.get_future().share();

  std::vector<Encoding> bodies(kRequests);
  std::vector<std::thread> requests;
  for (int i = 0; i < kRequests; ++i) {
    requests.emplace_back([&, i] { bodies[static_cast<size_t>(i)] = table.answer(kept); });
  }
  // Let the build end only once every request is building or waiting for a build.
  ASSERT_TRUE(eventually([&] {
    return table.selects.load() + static_cast<int>(kept.waiting()) == kRequests;
  }));
  release.set_value();
  for (std::thread& request : requests) request.join();

  EXPECT_EQ(table.selects.load(), 1);
  EXPECT_EQ(kept.builds(), 1u);
  for (const Encoding& body : bodies) EXPECT_EQ(body.get(), bodies[0].get());
  EXPECT_EQ(*bodies[0], "[" + *table.records[0] + "," + *table.records[1] + "]\n");
  EXPECT_EQ(kept.keptBytes(), bodies[0]->size());
}

TEST(KeptAnswers, ARequestWaitingForABuildNeverTakesATableOlderThanItSaw) {
  KeptAnswers kept(1);
  Table table;
  table.records = {text("1")};
  std::promise<void> release;
  table.gate = release.get_future().share();

  Encoding first, sameTable, changedTable;
  std::thread builder([&] { first = table.answer(kept); });
  ASSERT_TRUE(eventually([&] { return table.selects.load() == 1; }));
  std::thread sawTheSameTable([&] { sameTable = table.answer(kept); });
  ASSERT_TRUE(eventually([&] { return kept.waiting() == 1; }));
  // The table changes while the build runs: a request that sees the change needs a new body.
  table.version = 2;
  std::thread sawTheChange([&] { changedTable = table.answer(kept); });
  ASSERT_TRUE(eventually([&] { return kept.waiting() == 2; }));
  table.records = {text("2")};
  release.set_value();
  for (std::thread* request : {&builder, &sawTheSameTable, &sawTheChange}) request->join();

  EXPECT_EQ(*first, "[1]\n");
  EXPECT_EQ(sameTable.get(), first.get());
  EXPECT_EQ(*changedTable, "[2]\n");
  EXPECT_EQ(kept.builds(), 2u);
}

TEST(KeptAnswers, ARebuildAfterAChangeLetsGoOfTheStaleBodyFirst) {
  KeptAnswers kept(1);
  Table table;
  table.records = {text(std::string(1000, 'a'))};
  const Encoding stale = table.answer(kept);
  ASSERT_EQ(kept.keptBytes(), stale->size());

  table.version = 2;
  table.records = {text(std::string(2000, 'b'))};
  std::promise<void> release;
  table.gate = release.get_future().share();
  Encoding fresh;
  std::thread rebuild([&] { fresh = table.answer(kept); });
  ASSERT_TRUE(eventually([&] { return table.selects.load() == 2; }));
  // Mid-build: the slot no longer holds the stale body.
  EXPECT_EQ(kept.keptBytes(), 0u);
  release.set_value();
  rebuild.join();

  EXPECT_EQ(*fresh, "[" + *table.records[0] + "]\n");
  EXPECT_EQ(kept.keptBytes(), fresh->size());
}

TEST(KeptAnswers, KeptBodiesStayWithinTheTablesBytesPlusTheAllowance) {
  // Three records of 1000 bytes: the budget is 3000 + 100 bytes; a body of one record holds 1003.
  KeptAnswers kept(5, 100);
  Table table;
  for (char c : {'a', 'b', 'c'}) table.records.push_back(text(std::string(1000, c)));
  const struct {
    size_t slot;
    size_t records;  // in the body
    bool built;      // a new body (else the kept one)
    uint64_t keptBytes;
  } steps[] = {
      {0, 1, true, 1003},      {1, 1, true, 2006},  {2, 1, true, 3009},
      {0, 1, false, 3009},     // kept, and now the most recently used
      {3, 1, true, 3009},      // past the budget: slot 1, the least recently used, goes
      {1, 1, true, 3009},      // built again; slot 2 goes
      {0, 1, false, 3009},
      {4, 3, true, 3005},      // the whole table: every other body goes
      {4, 3, false, 3005},
  };
  uint64_t builds = 0;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const auto& step = steps[i];
    const Encoding body = table.answer(kept, step.slot, step.records);
    EXPECT_EQ(body->size(), step.records * 1001 + 2);
    if (step.built) ++builds;
    EXPECT_EQ(kept.builds(), builds);
    EXPECT_EQ(kept.keptBytes(), step.keptBytes);
  }

  // A body larger than the budget on its own is answered but never kept.
  KeptAnswers none(1, 0);
  EXPECT_EQ(table.answer(none)->size(), 3005u);
  EXPECT_EQ(none.keptBytes(), 0u);
  table.answer(none);
  EXPECT_EQ(none.builds(), 2u);
}

}  // namespace
}  // namespace velquor
