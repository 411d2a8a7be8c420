#include "ifcsplit/part_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "ifcsplit/names.h"
#include "ifcsplit/parallel.h"

namespace dorv::ifcsplit {

namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;   // per part file
constexpr std::size_t kMinWriteBuffer = 64 << 10;
constexpr std::size_t kReadWindow = 2 << 20;    // per writing thread
constexpr std::uint64_t kMaxSkipRead = 64 << 10;  // a smaller gap is read through, not skipped


// A part file under its ".part" name behind a write buffer. The buffer is
// made on first use, so a small part never holds a large one.
class PartOutput {
 public:
  PartOutput(WriteFile file, std::size_t capacity) : file_(std::move(file)), cap_(capacity) {}

  Result<void> append(const char* p, std::size_t n) {
    if (n <= cap_ - used_) {
      if (!buf_) buf_.reset(new char[cap_]);
      std::memcpy(buf_.get() + used_, p, n);
      used_ += n;
      return {};
    }
    if (auto r = flush(); !r) return r;
    if (n >= cap_) return file_.write_all(p, n);
    return append(p, n);
  }
  Result<void> append(std::string_view s) { return append(s.data(), s.size()); }

  Result<void> flush() {
    if (used_ == 0) return {};
    auto r = file_.write_all(buf_.get(), used_);
    used_ = 0;
    return r;
  }
  void release_buffer() { buf_.reset(); }
  WriteFile& file() { return file_; }

 private:
  WriteFile file_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_;
  std::size_t used_ = 0;
};

// The model's bytes for one writing thread: a window over the entities it
// needs next, read with one call; gaps of unneeded entities are read through
// when short and skipped when long.
class ModelWindow {
 public:
  // `entities`: the ones this thread writes, in file order.
  ModelWindow(const IfcModel& m, const ReadFile& f, std::span<const std::uint32_t> entities)
      : model_(m), file_(f), entities_(entities) {}

  // The bytes of entities[i] (length at most kReadWindow).
  Result<std::string_view> get(std::size_t i) {
    const auto [off, len] = model_.place(entities_[i]);
    if (off < start_ || off + len > end_) {
      std::uint64_t end = off + len;
      for (std::size_t k = i + 1; k < entities_.size(); ++k) {
        const auto [o, l] = model_.place(entities_[k]);
        if (o < end || o + l - off > kReadWindow || o - end > kMaxSkipRead) break;
        end = o + l;
      }
      if (!buf_) buf_.reset(new char[kReadWindow]);
      start_ = end_ = 0;
      if (auto r = file_.read_exact_at(off, buf_.get(), end - off); !r) return std::unexpected(r.error());
      start_ = off;
      end_ = end;
    }
    return std::string_view(buf_.get() + (off - start_), len);
  }

  // Streams a long entity in window-sized parts.
  template <class Sink>
  Result<void> stream(std::size_t e, const Sink& sink) {
    if (!buf_) buf_.reset(new char[kReadWindow]);
    start_ = end_ = 0;
    const auto [off, len] = model_.place(e);
    for (std::uint64_t at = 0; at < len;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kReadWindow, len - at));
      if (auto r = file_.read_exact_at(off + at, buf_.get(), n); !r) return r;
      if (auto r = sink(std::string_view(buf_.get(), n)); !r) return r;
      at += n;
    }
    return {};
  }

 private:
  const IfcModel& model_;
  const ReadFile& file_;
  std::span<const std::uint32_t> entities_;
  std::unique_ptr<char[]> buf_;
  std::uint64_t start_ = 0, end_ = 0;
};

}  // namespace

namespace {

// Which entries of `list` refer to each target; targets are the entities
// referred to (limited to `allowed` when given).
ReverseIndex reverse_index(const IfcModel& m, const std::vector<std::uint32_t>& list,
                           const std::vector<std::uint64_t>* allowed, unsigned threads) {
  ReverseIndex x;
  const std::size_t words = (m.size() + 63) / 64;
  x.is_target.assign(words, 0);
  auto each_target = [&](auto&& fn) {
    for_slices(list.size(), threads, [&](std::size_t, std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i)
        for (std::uint32_t w : m.neighbours(list[i])) {
          const std::uint32_t t = w & kRefMask;
          if (t == kUnresolved || (allowed && !(((*allowed)[t >> 6] >> (t & 63)) & 1))) continue;
          fn(static_cast<std::uint32_t>(i), t);
        }
    });
  };
  each_target([&](std::uint32_t, std::uint32_t t) {
    std::atomic_ref<std::uint64_t>(x.is_target[t >> 6]).fetch_or(1ull << (t & 63), std::memory_order_relaxed);
  });
  x.rank.resize(words);
  std::uint32_t total = 0;
  for (std::size_t w = 0; w < words; ++w) {
    x.rank[w] = total;
    total += static_cast<std::uint32_t>(std::popcount(x.is_target[w]));
  }
  auto rank_of = [&](std::uint32_t t) {
    return x.rank[t >> 6] + static_cast<std::uint32_t>(std::popcount(x.is_target[t >> 6] & ((1ull << (t & 63)) - 1)));
  };
  x.start.assign(total + 1, 0);
  each_target([&](std::uint32_t, std::uint32_t t) {
    std::atomic_ref<std::uint32_t>(x.start[rank_of(t) + 1]).fetch_add(1, std::memory_order_relaxed);
  });
  for (std::size_t r = 0; r < total; ++r) x.start[r + 1] += x.start[r];
  x.sources.resize(x.start[total]);
  std::vector<std::uint32_t> cursor(x.start.begin(), x.start.end() - 1);
  each_target([&](std::uint32_t i, std::uint32_t t) {
    x.sources[std::atomic_ref<std::uint32_t>(cursor[rank_of(t)]).fetch_add(1, std::memory_order_relaxed)] = i;
  });
  return x;
}

}  // namespace

SplitPlan::SplitPlan(const IfcModel& m, const TypeInfo& t, const Relations& r, const std::vector<std::uint16_t>& p,
                     const std::vector<std::uint32_t>& roots_, unsigned threads_)
    : model(m), types(t), relations(r), part_of(p), roots(roots_), threads(threads_), blocked((m.size() + 63) / 64, 0) {
  for_slices(blocked.size(), threads, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t w = from; w < to; ++w) {
      std::uint64_t bits = 0;
      const std::size_t end = std::min(m.size(), (w + 1) * 64);
      for (std::size_t e = w * 64; e < end; ++e)
        if (p[e] != kNoPart || t.has(m, e, TypeInfo::spatial)) bits |= 1ull << (e & 63);
      blocked[w] = bits;
    }
  });
  member_start.assign(roots.size() + 1, 0);
  for (std::uint16_t part : p)
    if (part != kNoPart) ++member_start[part + 1];
  for (std::size_t k = 0; k < roots.size(); ++k) member_start[k + 1] += member_start[k];
  members.resize(member_start.back());
  {
    std::vector<std::uint32_t> at(member_start.begin(), member_start.end() - 1);
    for (std::size_t e = 0; e < p.size(); ++e)
      if (p[e] != kNoPart) members[at[p[e]]++] = static_cast<std::uint32_t>(e);
  }
  for (std::uint32_t rel : r.relations) ordered_relations = ordered_relations || p[rel] != kNoPart;
  for (std::uint32_t s : r.styled_items)
    for (std::uint32_t w : m.neighbours(s))
      if ((w & kRefMask) != kUnresolved && t.has(m, w & kRefMask, TypeInfo::styled_item)) ordered_styles = true;
  if (!ordered_relations) relations_of = reverse_index(m, r.relations, &blocked, threads);
  if (!ordered_styles) styles_of = reverse_index(m, r.styled_items, nullptr, threads);
}

namespace {

std::uint32_t load(const Marks& marks, std::uint32_t e) {
  return std::atomic_ref<const std::uint32_t>(marks[e]).load(std::memory_order_relaxed);
}

}  // namespace

void mark_batch(const SplitPlan& plan, std::size_t first, std::size_t count, BatchMarks& bm) {
  const IfcModel& model = plan.model;
  const std::uint32_t all = count >= 32 ? 0xFFFFFFFFu : (1u << count) - 1;
  const unsigned threads = plan.threads;
  Marks& marks = bm.marks;
  auto& seeds = bm.seeds;

  // What the batch before marked is cleared.
  for_slices(bm.touched.size(), threads, [&](std::size_t, std::size_t from, std::size_t to) {
    for (std::size_t w = from; w < to; ++w) {
      for (std::uint64_t t = bm.touched[w]; t; t &= t - 1) marks[w * 64 + std::countr_zero(t)] = 0;
      bm.touched[w] = 0;
      seeds[w] = 0;
    }
  });
  // Sets bits on e; returns those it did not have.
  auto set = [&](std::uint32_t e, std::uint32_t bits) {
    const std::uint32_t old = std::atomic_ref<std::uint32_t>(marks[e]).fetch_or(bits, std::memory_order_relaxed);
    if (old == 0 && bits != 0)
      std::atomic_ref<std::uint64_t>(bm.touched[e >> 6]).fetch_or(1ull << (e & 63), std::memory_order_relaxed);
    return bits & ~old;
  };
  auto seed = [&](std::uint32_t e, std::uint32_t bits) {
    set(e, bits);
    std::atomic_ref<std::uint64_t>(seeds[e >> 6]).fetch_or(1ull << (e & 63), std::memory_order_relaxed);
  };

  // Seeds: the entities assigned to the parts, and the ancestors of each
  // root. A chain of ancestors that loops stops at the first entity it
  // meets again.
  parallel_for(count, threads, [&](std::size_t j) {
    const std::size_t p = first + j;
    for (std::size_t i = plan.member_start[p]; i < plan.member_start[p + 1]; ++i) seed(plan.members[i], 1u << j);
  });
  for (std::size_t j = 0; j < count; ++j) {
    const std::uint32_t r = plan.roots[first + j];
    FlatMap32 met;
    met.set(r, 1);
    for (std::uint32_t x = plan.relations.parent(r); x != kUnresolved && !met.find(x); x = plan.relations.parent(x)) {
      seed(x, 1u << j);
      met.set(x, 1);
    }
  }

  // Relations that concern the seeds and tie them to no other part.
  auto judge = [&](std::uint32_t rel) {
    std::uint32_t hit = 0, foreign = 0;
    for (std::uint32_t w : model.neighbours(rel)) {
      const std::uint32_t t = w & kRefMask;
      if (t == kUnresolved || !plan.is_blocked(t)) continue;
      const std::uint32_t m = load(marks, t) & all;
      hit |= m;
      if (!(w & kNestedBit)) foreign |= ~m & all;
    }
    if (const std::uint32_t taken = hit & ~foreign) seed(rel, taken);
  };
  const auto& relations = plan.relations.relations;
  ++bm.batch;
  // Entries of a list that refer to the entities of a bitmap, each once.
  auto referring = [&](const std::vector<std::uint64_t>& bitmap, const ReverseIndex& index,
                       std::vector<std::uint32_t>& seen) {
    const std::size_t slice = slice_size(bitmap.size(), threads);
    std::vector<std::vector<std::uint32_t>> found((bitmap.size() + slice - 1) / slice);
    for_slices(bitmap.size(), threads, [&](std::size_t k, std::size_t from, std::size_t to) {
      for (std::size_t w = from; w < to; ++w)
        for (std::uint64_t b = bitmap[w] & index.is_target[w]; b; b &= b - 1)
          for (std::uint32_t i : index.of(static_cast<std::uint32_t>(w * 64 + std::countr_zero(b))))
            if (std::atomic_ref<std::uint32_t>(seen[i]).exchange(bm.batch, std::memory_order_relaxed) != bm.batch)
              found[k].push_back(i);
    });
    return found;
  };
  if (plan.ordered_relations) {
    for (std::uint32_t rel : relations) judge(rel);
  } else {
    // Only a relation that refers to a seed can have a hit.
    const auto found = referring(seeds, plan.relations_of, bm.relation_seen);
    parallel_for(found.size(), threads, [&](std::size_t k) {
      for (std::uint32_t i : found[k]) judge(relations[i]);
    });
  }

  // Closure: what the marked entities reference, except entities of other
  // parts and spatial ones. A stack entry carries the bits newly given; the
  // result does not depend on the order, so threads share the work.
  using Stack = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  auto run = [&](Stack& stack) {
    while (!stack.empty()) {
      const auto [x, bits] = stack.back();
      stack.pop_back();
      for (std::uint32_t w : model.neighbours(x)) {
        const std::uint32_t t = w & kRefMask;
        if (t == kUnresolved || plan.is_blocked(t) || !(bits & ~load(marks, t))) continue;
        if (const std::uint32_t nb = set(t, bits)) stack.emplace_back(t, nb);
      }
    }
  };
  for_slices(seeds.size(), threads, [&](std::size_t, std::size_t from, std::size_t to) {
    Stack stack;
    for (std::size_t word = from; word < to; ++word)
      for (std::uint64_t s = seeds[word]; s; s &= s - 1) {
        const auto e = static_cast<std::uint32_t>(word * 64 + std::countr_zero(s));
        stack.emplace_back(e, load(marks, e));
        run(stack);
      }
  });

  // Styled items that decorate anything marked, and what they reach.
  const auto& styled = plan.relations.styled_items;
  auto decorate = [&](std::uint32_t s, Stack& stack) {
    std::uint32_t m = 0;
    for (std::uint32_t w : model.neighbours(s))
      if ((w & kRefMask) != kUnresolved) m |= load(marks, w & kRefMask);
    if (const std::uint32_t nb = m & all & ~load(marks, s)) {
      set(s, nb);
      stack.emplace_back(s, nb);
    }
  };
  if (plan.ordered_styles) {
    Stack stack;
    for (std::uint32_t s : styled) decorate(s, stack);
    run(stack);
  } else {
    // Only a styled item that refers to a marked entity comes along.
    const auto found = referring(bm.touched, plan.styles_of, bm.style_seen);
    std::vector<Stack> stacks(found.size());
    parallel_for(found.size(), threads, [&](std::size_t k) {
      for (std::uint32_t i : found[k]) decorate(styled[i], stacks[k]);
    });
    parallel_for(stacks.size(), threads, [&](std::size_t k) { run(stacks[k]); });
  }
}

bool ifc_is_unmarked(const SplitPlan& plan, const Marks& marks, std::uint32_t bit, std::uint32_t id) {
  const std::uint32_t v = plan.model.ids.find(id);
  if (v == 0) return false;
  const std::uint32_t t = v - 1;
  return plan.is_blocked(t) && !(marks[t] & bit);
}

std::vector<std::uint32_t> count_elements(const SplitPlan& plan) {
  std::vector<std::uint32_t> counts(plan.roots.size(), 0);
  std::mutex sum;
  for_slices(plan.model.size(), plan.threads, [&](std::size_t, std::size_t from, std::size_t to) {
    std::vector<std::pair<std::uint16_t, std::uint32_t>> mine;  // part, count; runs of one part are common
    for (std::size_t e = from; e < to; ++e) {
      const std::uint16_t p = plan.part_of[e];
      if (p == kNoPart || e == plan.roots[p]) continue;
      if (plan.types.flags[plan.model.type(e)] & (TypeInfo::spatial | TypeInfo::opening)) continue;
      if (mine.empty() || mine.back().first != p) mine.emplace_back(p, 0);
      ++mine.back().second;
    }
    std::lock_guard lk(sum);
    for (auto [p, n] : mine) counts[p] += n;
  });
  return counts;
}

std::uint64_t least_output_bytes(const SplitPlan& plan) {
  const IfcModel& model = plan.model;
  auto bytes_of = [&](std::uint32_t e) -> std::uint64_t {
    return plan.types.has(model, e, TypeInfo::relation) ? 0 : model.length(e) + 1;
  };
  // The bytes of the chain of spatial elements from an entity up, each chain
  // summed once and shared by every part below it (kept only for the few
  // entities on chains). A chain that loops counts for nothing.
  constexpr std::uint64_t kWalking = ~0ull;
  FlatMap32 slot;  // entity -> its entry in `chain` + 1
  std::vector<std::uint64_t> chain;
  std::vector<std::uint32_t> path;
  auto chain_bytes = [&](std::uint32_t from) -> std::uint64_t {
    path.clear();
    std::uint32_t x = from;
    while (x != kUnresolved && slot.find(x) == 0) {
      chain.push_back(kWalking);
      slot.set(x, static_cast<std::uint32_t>(chain.size()));
      path.push_back(x);
      x = plan.relations.parent(x);
    }
    const std::uint64_t reached = x == kUnresolved ? 0 : chain[slot.find(x) - 1];
    const bool loops = reached == kWalking;
    std::uint64_t above = loops ? 0 : reached;
    for (std::size_t i = path.size(); i-- > 0;) {
      above = loops ? 0 : above + bytes_of(path[i]);
      chain[slot.find(path[i]) - 1] = above;
    }
    return from == kUnresolved ? 0 : chain[slot.find(from) - 1];
  };
  std::uint64_t total = 0;
  for (std::size_t p = 0; p < plan.roots.size(); ++p) {
    std::uint64_t own = 0;
    for (std::size_t i = plan.member_start[p]; i < plan.member_start[p + 1]; ++i) own += bytes_of(plan.members[i]);
    // The part's entities and its root's ancestors may overlap: the larger
    // of the two is in the file either way.
    total += model.header.size() + sizeof kClosingLines - 1 +
             std::max(own, chain_bytes(plan.relations.parent(plan.roots[p])));
  }
  return total;
}

Result<std::vector<std::uint64_t>> part_sizes(const SplitPlan& plan, const BatchMarks& batch, std::size_t count,
                                                const ReadFile& model_file) {
  const IfcModel& model = plan.model;
  const Marks& marks = batch.marks;
  std::vector<std::uint64_t> bytes(count, model.header.size() + sizeof kClosingLines - 1);
  std::mutex sum;
  std::optional<Error> error;
  for_slices(batch.touched.size(), plan.threads, [&](std::size_t, std::size_t from, std::size_t to) {
    std::array<std::uint64_t, kBatchParts> mine{};
    std::string text, rewritten;
    for (std::size_t w = from; w < to; ++w)
      for (std::uint64_t t = batch.touched[w]; t; t &= t - 1) {
        const auto e = static_cast<std::uint32_t>(w * 64 + std::countr_zero(t));
        const auto [seg, at] = model.locate(e);
        const std::uint64_t packed = seg.span[at];
        const std::uint64_t length =
            (packed & IfcModel::kLengthMask) != IfcModel::kLengthMask ? packed & IfcModel::kLengthMask : model.length(e);
        const std::uint32_t mark = marks[e];
        for (std::uint32_t m = mark; m; m &= m - 1) mine[std::countr_zero(m)] += length + 1;
        if (!(plan.types.flags[seg.type[at]] & TypeInfo::relation)) continue;
        // A relation that refers into another part is written without
        // those references: it is read and rewritten for each part that
        // loses something of it.
        std::uint32_t losing = 0;
        for (std::uint32_t word : model.neighbours(e)) {
          const std::uint32_t target = word & kRefMask;
          if (target != kUnresolved && plan.is_blocked(target)) losing |= mark & ~marks[target];
        }
        if (!losing) continue;
        text.resize(static_cast<std::size_t>(length));
        if (auto r = model_file.read_exact_at(packed >> IfcModel::kLengthBits, text.data(), text.size()); !r) {
          std::lock_guard lk(sum);
          error = std::move(r.error());
          return;
        }
        for (std::uint32_t b = losing; b; b &= b - 1) {
          const std::uint32_t bit = b & (~b + 1);
          rewrite_relation(text, [&](std::uint32_t id) { return ifc_is_unmarked(plan, marks, bit, id); }, rewritten);
          mine[std::countr_zero(b)] -= text.size() - rewritten.size();
        }
      }
    std::lock_guard lk(sum);
    for (std::size_t j = 0; j < count; ++j) bytes[j] += mine[j];
  });
  if (error) return std::unexpected(std::move(*error));
  return bytes;
}

Result<void> write_part_batch(fs::FileSystem& fsys, const SplitPlan& plan, const std::filesystem::path& model_path,
                                const std::filesystem::path& out_dir, const std::vector<std::string>& names,
                                const std::vector<std::uint32_t>& elements, std::size_t first, std::size_t count,
                                const BatchMarks& batch, std::span<const std::uint64_t> part_bytes,
                                std::vector<IfcPiece>& pieces) {
  const unsigned threads = plan.threads;
  const IfcModel& model = plan.model;
  const Marks& marks = batch.marks;

  std::vector<std::string> files(count);
  std::vector<PartOutput> outs;
  outs.reserve(count);
  for (std::size_t j = 0; j < count; ++j) {
    files[j] = part_file_name(first + j + 1, names[first + j]);
    auto f = WriteFile::create(fsys, out_dir / (files[j] + ".part"));
    if (!f) return std::unexpected(f.error());
    const std::size_t cap = static_cast<std::size_t>(std::clamp<std::uint64_t>(part_bytes[j], kMinWriteBuffer, kWriteBuffer));
    outs.emplace_back(std::move(*f), cap);
    if (auto r = outs.back().append(model.header); !r) return r;
  }

  auto opened = ReadFile::open(fsys, model_path);
  if (!opened) return std::unexpected(opened.error());
  const ReadFile& source = *opened;

  // Parts go to threads, largest first onto the least loaded one; each
  // thread reads what its parts need and writes their files.
  const std::size_t nworkers = std::min<std::size_t>(std::max(threads, 1u), count);
  std::vector<std::uint32_t> worker_mask(nworkers, 0);
  {
    std::vector<std::size_t> order(count);
    for (std::size_t j = 0; j < count; ++j) order[j] = j;
    std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return part_bytes[a] > part_bytes[b]; });
    std::vector<std::uint64_t> load(nworkers, 0);
    for (std::size_t j : order) {
      const std::size_t w = std::min_element(load.begin(), load.end()) - load.begin();
      load[w] += part_bytes[j];
      worker_mask[w] |= 1u << j;
    }
  }
  // Each thread's entities, in file order, gathered in one pass.
  std::array<std::uint8_t, kBatchParts> worker_of{};
  for (std::size_t w = 0; w < nworkers; ++w)
    for (std::uint32_t b = worker_mask[w]; b; b &= b - 1) worker_of[std::countr_zero(b)] = static_cast<std::uint8_t>(w);
  const std::size_t words_per_slice = slice_size(batch.touched.size(), threads);
  const std::size_t nslices = (batch.touched.size() + words_per_slice - 1) / words_per_slice;
  // Counted first, so that each list is made at its size.
  std::vector<std::size_t> at(nslices * nworkers, 0);
  auto each_entity = [&](auto&& fn) {
    for_slices(batch.touched.size(), threads, [&](std::size_t k, std::size_t from, std::size_t to) {
      for (std::size_t word = from; word < to; ++word)
        for (std::uint64_t t = batch.touched[word]; t; t &= t - 1) {
          const auto e = static_cast<std::uint32_t>(word * 64 + std::countr_zero(t));
          std::uint32_t workers = 0;
          for (std::uint32_t m = marks[e]; m; m &= m - 1) workers |= 1u << worker_of[std::countr_zero(m)];
          for (; workers; workers &= workers - 1) fn(k * nworkers + std::countr_zero(workers), e);
        }
    });
  };
  each_entity([&](std::size_t slot, std::uint32_t) { ++at[slot]; });
  std::vector<PodVector<std::uint32_t>> lists(nworkers);
  for (std::size_t w = 0; w < nworkers; ++w) {
    std::size_t total = 0;
    for (std::size_t k = 0; k < nslices; ++k) total += std::exchange(at[k * nworkers + w], total);
    lists[w].resize(total);
  }
  each_entity([&](std::size_t slot, std::uint32_t e) { lists[slot % nworkers][at[slot]++] = e; });

  std::vector<std::optional<Error>> errors(nworkers);
  std::atomic<bool> stop{false};
  parallel_for(nworkers, static_cast<unsigned>(nworkers), [&](std::size_t w) {
    const std::uint32_t mask = worker_mask[w];
    const PodVector<std::uint32_t>& mine = lists[w];
    ModelWindow window(model, source, mine);
    std::string rewritten, whole;
    auto fail = [&](Error e) {
      errors[w] = std::move(e);
      stop = true;
    };
    auto put = [&](std::uint32_t bits, bool relation, std::string_view bytes) -> Result<void> {
      for (; bits; bits &= bits - 1) {
        const int j = std::countr_zero(bits);
        if (relation) {
          const std::uint32_t bit = 1u << j;
          rewrite_relation(bytes, [&](std::uint32_t id) { return ifc_is_unmarked(plan, marks, bit, id); }, rewritten);
          if (auto r = outs[j].append(rewritten); !r) return r;
        } else if (auto r = outs[j].append(bytes); !r) {
          return r;
        }
        if (auto r = outs[j].append("\n", 1); !r) return r;
      }
      return {};
    };
    for (std::size_t i = 0; i < mine.size(); ++i) {
      const std::uint32_t e = mine[i];
      const std::uint32_t bits = marks[e] & mask;
      if (stop.load(std::memory_order_relaxed)) return;
      const bool relation = plan.types.has(model, e, TypeInfo::relation);
      const std::uint64_t len = model.length(e);
      Result<void> r;
      if (len <= kReadWindow) {
        auto bytes = window.get(i);
        if (bytes)
          r = put(bits, relation, *bytes);
        else
          r = std::unexpected(bytes.error());
      } else if (relation) {
        whole.resize(static_cast<std::size_t>(len));
        r = source.read_exact_at(model.offset(e), whole.data(), whole.size());
        if (r) r = put(bits, true, whole);
        release(whole);
      } else {
        r = window.stream(e, [&](std::string_view chunk) -> Result<void> {
          for (std::uint32_t b = bits; b; b &= b - 1)
            if (auto x = outs[std::countr_zero(b)].append(chunk); !x) return x;
          return {};
        });
        for (std::uint32_t b = bits; b && r; b &= b - 1) r = outs[std::countr_zero(b)].append("\n", 1);
      }
      if (!r) return fail(std::move(r.error()));
    }
    for (std::uint32_t b = mask; b; b &= b - 1) {
      PartOutput& out = outs[std::countr_zero(b)];
      Result<void> r = out.append(kClosingLines, sizeof kClosingLines - 1);
      if (r) r = out.flush();
      out.release_buffer();
      if (!r) return fail(std::move(r.error()));
    }
  });
  for (auto& e : errors)
    if (e) return std::unexpected(std::move(*e));

  // The batch's files take their final names in part order.
  for (std::size_t j = 0; j < count; ++j) {
    WriteFile& f = outs[j].file();
    auto size = f.size();
    if (!size) return std::unexpected(size.error());
    if (auto r = f.close(); !r) return r;
    if (auto r = rename_replace(fsys, out_dir / (files[j] + ".part"), out_dir / files[j]); !r) return r;
    pieces.push_back({files[j], names[first + j], elements[first + j], *size});
  }
  return {};
}

}  // namespace dorv::ifcsplit
