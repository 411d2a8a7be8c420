#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "ifcsplit/parallel.h"

namespace dorv::ifcsplit {
namespace {

// Loops from several callers at once, many of them short, each index run
// exactly once; a loop inside a loop runs too.
TEST(Parallel, EveryIndexOnceUnderLoad) {
  std::atomic<long> wrong{0};
  std::vector<std::jthread> callers;
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&, c] {
      for (int round = 0; round < 1000; ++round) {
        const std::size_t n = 1 + (round * 7 + c) % 97;
        std::vector<std::atomic<int>> hits(n);
        parallel_for(n, 8, [&](std::size_t i) {
          hits[i].fetch_add(1);
          if (i == 0 && round % 50 == 0) {
            std::atomic<int> inner{0};
            parallel_for(5, 8, [&](std::size_t) { inner.fetch_add(1); });
            if (inner != 5) wrong.fetch_add(1);
          }
        });
        for (auto& h : hits) wrong += h.load() != 1;
      }
    });
  callers.clear();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace dorv::ifcsplit
