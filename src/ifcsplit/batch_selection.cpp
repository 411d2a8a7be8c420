// mark_batch: which entities each part file of a batch holds, as one mark
// bit per part.
#include <atomic>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "ifcsplit/flat_map.h"
#include "ifcsplit/parallel.h"
#include "ifcsplit/part_writer.h"

namespace dorv::ifcsplit {

namespace {

std::uint32_t load(const Marks& marks, std::uint32_t e) {
  return std::atomic_ref<const std::uint32_t>(marks[e]).load(std::memory_order_relaxed);
}

// One batch's selection while it is made: the parts [first, first + count)
// and the marks they get. mark_batch runs the phases in their order; each
// may share its work among threads, so marks are read and set atomically.
class BatchSelection {
 public:
  BatchSelection(const SplitPlan& plan, std::size_t first, std::size_t count, BatchMarks& bm)
      : plan_(plan),
        model_(plan.model),
        bm_(bm),
        marks_(bm.marks),
        first_(first),
        count_(count),
        all_(count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1),
        threads_(plan.threads) {}

  void clear_previous_batch();
  void seed_members();
  void seed_root_ancestors();
  void take_relations();
  void close_over_references();
  void take_styled_items();

 private:
  // Entities with the bits they newly got, whose references are still to
  // follow.
  using Stack = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  // Per slice of a parallel loop, the entries it found.
  using Found = std::vector<std::vector<std::uint32_t>>;

  std::uint32_t set(std::uint32_t e, std::uint32_t bits);
  void seed(std::uint32_t e, std::uint32_t bits);
  void judge_relation(std::uint32_t rel);
  Found referring(const std::vector<std::uint64_t>& bitmap, const ReverseIndex& index,
                  std::vector<std::uint32_t>& seen) const;
  void follow_references(Stack& stack);
  void decorate(std::uint32_t styled_item, Stack& stack);

  const SplitPlan& plan_;
  const IfcModel& model_;
  BatchMarks& bm_;
  Marks& marks_;
  const std::size_t first_, count_;
  const std::uint32_t all_;  // a bit for each part of the batch
  const unsigned threads_;
};

// Sets bits on e; returns those it did not have.
std::uint32_t BatchSelection::set(std::uint32_t e, std::uint32_t bits) {
  const std::uint32_t old = std::atomic_ref<std::uint32_t>(marks_[e]).fetch_or(bits, std::memory_order_relaxed);
  if (old == 0 && bits != 0)
    std::atomic_ref<std::uint64_t>(bm_.touched[e >> 6]).fetch_or(1ull << (e & 63), std::memory_order_relaxed);
  return bits & ~old;
}

void BatchSelection::seed(std::uint32_t e, std::uint32_t bits) {
  set(e, bits);
  std::atomic_ref<std::uint64_t>(bm_.seeds[e >> 6]).fetch_or(1ull << (e & 63), std::memory_order_relaxed);
}

// What the batch before marked is cleared, and a new batch count begins.
void BatchSelection::clear_previous_batch() {
  for_slices(bm_.touched.size(), threads_, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t w = from; w < to; ++w) {
      for (std::uint64_t t = bm_.touched[w]; t; t &= t - 1) marks_[w * 64 + std::countr_zero(t)] = 0;
      bm_.touched[w] = 0;
      bm_.seeds[w] = 0;
    }
  });
  ++bm_.batch;
}

// Seeds: the entities assigned to the parts...
void BatchSelection::seed_members() {
  parallel_for(count_, threads_, [&](std::size_t j) {
    const std::size_t p = first_ + j;
    for (std::size_t i = plan_.member_start[p]; i < plan_.member_start[p + 1]; ++i) seed(plan_.members[i], 1u << j);
  });
}

// ...and the ancestors of each root. A chain of ancestors that loops stops
// at the first entity it meets again.
void BatchSelection::seed_root_ancestors() {
  for (std::size_t j = 0; j < count_; ++j) {
    const std::uint32_t r = plan_.roots[first_ + j];
    FlatMap32 met;
    met.set(r, 1);
    for (std::uint32_t x = plan_.relations.parent(r); x != kUnresolved && !met.find(x); x = plan_.relations.parent(x)) {
      seed(x, 1u << j);
      met.set(x, 1);
    }
  }
}

// A relation is taken for the parts whose seeds it concerns and that it ties
// to no other part.
void BatchSelection::judge_relation(std::uint32_t rel) {
  std::uint32_t hit = 0, foreign = 0;
  for (std::uint32_t w : model_.neighbours(rel)) {
    const std::uint32_t t = w & kRefMask;
    if (t == kUnresolved || !plan_.is_blocked(t)) continue;
    const std::uint32_t m = load(marks_, t) & all_;
    hit |= m;
    if (!(w & kNestedBit)) foreign |= ~m & all_;
  }
  if (const std::uint32_t taken = hit & ~foreign) seed(rel, taken);
}

// Entries of a list that refer to the entities of a bitmap, each once.
BatchSelection::Found BatchSelection::referring(const std::vector<std::uint64_t>& bitmap, const ReverseIndex& index,
                                                std::vector<std::uint32_t>& seen) const {
  const std::size_t slice = slice_size(bitmap.size(), threads_);
  Found found((bitmap.size() + slice - 1) / slice);
  const std::uint32_t batch = bm_.batch;
  for_slices(bitmap.size(), threads_, [&](std::size_t k, std::size_t from, std::size_t to) {
    for (std::size_t w = from; w < to; ++w)
      for (std::uint64_t b = bitmap[w] & index.is_target[w]; b; b &= b - 1)
        for (std::uint32_t i : index.of(static_cast<std::uint32_t>(w * 64 + std::countr_zero(b))))
          if (std::atomic_ref<std::uint32_t>(seen[i]).exchange(batch, std::memory_order_relaxed) != batch)
            found[k].push_back(i);
  });
  return found;
}

void BatchSelection::take_relations() {
  const auto& relations = plan_.relations.relations;
  if (plan_.ordered_relations) {
    for (std::uint32_t rel : relations) judge_relation(rel);
    return;
  }
  // Only a relation that refers to a seed can have a hit.
  const Found found = referring(bm_.seeds, plan_.relations_of, bm_.relation_seen);
  parallel_for(found.size(), threads_, [&](std::size_t k) {
    for (std::uint32_t i : found[k]) judge_relation(relations[i]);
  });
}

// Gives what the stack's entities reference the bits they carry, except
// entities of other parts and spatial ones, and so on down.
void BatchSelection::follow_references(Stack& stack) {
  while (!stack.empty()) {
    const auto [x, bits] = stack.back();
    stack.pop_back();
    for (std::uint32_t w : model_.neighbours(x)) {
      const std::uint32_t t = w & kRefMask;
      if (t == kUnresolved || plan_.is_blocked(t) || !(bits & ~load(marks_, t))) continue;
      if (const std::uint32_t nb = set(t, bits)) stack.emplace_back(t, nb);
    }
  }
}

// Closure: what the seeds reference. The result does not depend on the
// order, so threads share the work.
void BatchSelection::close_over_references() {
  const auto& seeds = bm_.seeds;
  for_slices(seeds.size(), threads_, [&](std::size_t, std::size_t from, std::size_t to) {
    Stack stack;
    for (std::size_t word = from; word < to; ++word)
      for (std::uint64_t s = seeds[word]; s; s &= s - 1) {
        const auto e = static_cast<std::uint32_t>(word * 64 + std::countr_zero(s));
        stack.emplace_back(e, load(marks_, e));
        follow_references(stack);
      }
  });
}

// A styled item gets the bits of what it decorates.
void BatchSelection::decorate(std::uint32_t styled_item, Stack& stack) {
  std::uint32_t m = 0;
  for (std::uint32_t w : model_.neighbours(styled_item))
    if ((w & kRefMask) != kUnresolved) m |= load(marks_, w & kRefMask);
  if (const std::uint32_t nb = m & all_ & ~load(marks_, styled_item)) {
    set(styled_item, nb);
    stack.emplace_back(styled_item, nb);
  }
}

// Styled items that decorate anything marked, and what they reach.
void BatchSelection::take_styled_items() {
  const auto& styled = plan_.relations.styled_items;
  if (plan_.ordered_styles) {
    Stack stack;
    for (std::uint32_t s : styled) decorate(s, stack);
    follow_references(stack);
    return;
  }
  // Only a styled item that refers to a marked entity comes along.
  const Found found = referring(bm_.touched, plan_.styles_of, bm_.style_seen);
  std::vector<Stack> stacks(found.size());
  parallel_for(found.size(), threads_, [&](std::size_t k) {
    for (std::uint32_t i : found[k]) decorate(styled[i], stacks[k]);
  });
  parallel_for(stacks.size(), threads_, [&](std::size_t k) { follow_references(stacks[k]); });
}

}  // namespace

void mark_batch(const SplitPlan& plan, std::size_t first, std::size_t count, BatchMarks& bm) {
  BatchSelection selection(plan, first, count, bm);
  selection.clear_previous_batch();
  selection.seed_members();
  selection.seed_root_ancestors();
  selection.take_relations();
  selection.close_over_references();
  selection.take_styled_items();
}

}  // namespace dorv::ifcsplit
