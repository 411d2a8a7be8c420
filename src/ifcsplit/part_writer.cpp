#include "ifcsplit/part_writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ifcsplit/names.h"
#include "ifcsplit/parallel.h"

namespace dorv::ifcsplit {

namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;  // per part file
constexpr std::size_t kMinWriteBuffer = 64 << 10;
constexpr std::size_t kReadWindow = 2 << 20;      // per writing thread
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
        const std::uint64_t length = (packed & IfcModel::kLengthMask) != IfcModel::kLengthMask
                                         ? packed & IfcModel::kLengthMask
                                         : model.length(e);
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
          rewrite_relation(
              text, [&](std::uint32_t id) { return ifc_is_unmarked(plan, marks, bit, id); }, rewritten);
          mine[std::countr_zero(b)] -= text.size() - rewritten.size();
        }
      }
    std::lock_guard lk(sum);
    for (std::size_t j = 0; j < count; ++j) bytes[j] += mine[j];
  });
  if (error) return std::unexpected(std::move(*error));
  return bytes;
}

namespace {

// One batch's writing: the parts [first, first + part_bytes.size()), their
// files and the threads ("workers") that share them. write_part_batch runs
// the phases in their order.
class BatchWriter {
 public:
  BatchWriter(fs::FileSystem& fsys, const SplitPlan& plan, const SplitFiles& split, const BatchMarks& batch,
              std::size_t first, std::span<const std::uint64_t> part_bytes)
      : plan_(plan),
        model_(plan.model),
        split_(split),
        fsys_(fsys),
        batch_(batch),
        marks_(batch.marks),
        first_(first),
        count_(part_bytes.size()),
        part_bytes_(part_bytes),
        nworkers_(std::min<std::size_t>(std::max(plan.threads, 1u), count_)) {}

  Result<void> create_part_files();
  Result<void> open_model();
  void share_parts_among_workers();
  void gather_worker_entities();
  Result<void> write_entities();
  Result<void> rename_into_place(std::vector<IfcPiece>& pieces);

 private:
  class Worker;

  template <class Fn>
  void each_worker_entity(const Fn& fn) const;

  const SplitPlan& plan_;
  const IfcModel& model_;
  const SplitFiles& split_;
  fs::FileSystem& fsys_;
  const BatchMarks& batch_;
  const Marks& marks_;
  const std::size_t first_, count_;
  const std::span<const std::uint64_t> part_bytes_;
  const std::size_t nworkers_;

  std::vector<std::string> file_names_;  // per part of the batch
  std::vector<PartOutput> outs_;
  std::vector<std::uint64_t> part_sizes_;  // per part, as written and closed
  std::optional<ReadFile> source_;
  std::vector<std::uint32_t> worker_parts_;                // per worker: a bit per part it writes
  std::array<std::uint8_t, kBatchParts> worker_of_{};      // per part: the worker that writes it
  std::vector<PodVector<std::uint32_t>> worker_entities_;  // per worker, in file order
};

// Each part's ".part" file, its buffer sized to the part, and the header.
Result<void> BatchWriter::create_part_files() {
  file_names_.resize(count_);
  outs_.reserve(count_);
  part_sizes_.assign(count_, 0);
  for (std::size_t j = 0; j < count_; ++j) {
    file_names_[j] = part_file_name(first_ + j + 1, split_.names[first_ + j]);
    auto f = WriteFile::create(fsys_, fs::part_path(split_.out_dir / file_names_[j]));
    if (!f) return std::unexpected(f.error());
    const std::size_t cap = static_cast<std::size_t>(
        std::clamp<std::uint64_t>(part_bytes_[j], kMinWriteBuffer, kWriteBuffer));
    outs_.emplace_back(std::move(*f), cap);
    if (auto r = outs_.back().append(model_.header); !r) return r;
  }
  return {};
}

Result<void> BatchWriter::open_model() {
  auto opened = ReadFile::open(fsys_, split_.model_path);
  if (!opened) return std::unexpected(opened.error());
  source_.emplace(std::move(*opened));
  return {};
}

// Parts go to workers, largest first onto the least loaded one.
void BatchWriter::share_parts_among_workers() {
  std::vector<std::size_t> order(count_);
  for (std::size_t j = 0; j < count_; ++j) order[j] = j;
  std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return part_bytes_[a] > part_bytes_[b]; });
  worker_parts_.assign(nworkers_, 0);
  std::vector<std::uint64_t> load(nworkers_, 0);
  for (std::size_t j : order) {
    const std::size_t w = std::min_element(load.begin(), load.end()) - load.begin();
    load[w] += part_bytes_[j];
    worker_parts_[w] |= 1u << j;
    worker_of_[j] = static_cast<std::uint8_t>(w);
  }
}

// Calls fn(slice * workers + worker, e) for every marked entity e and every
// worker that writes a part of e, slice by slice of the touched words.
template <class Fn>
void BatchWriter::each_worker_entity(const Fn& fn) const {
  for_slices(batch_.touched.size(), plan_.threads, [&](std::size_t k, std::size_t from, std::size_t to) {
    for (std::size_t word = from; word < to; ++word)
      for (std::uint64_t t = batch_.touched[word]; t; t &= t - 1) {
        const auto e = static_cast<std::uint32_t>(word * 64 + std::countr_zero(t));
        std::uint32_t workers = 0;
        for (std::uint32_t m = marks_[e]; m; m &= m - 1) workers |= 1u << worker_of_[std::countr_zero(m)];
        for (; workers; workers &= workers - 1) fn(k * nworkers_ + std::countr_zero(workers), e);
      }
  });
}

// Each worker's entities, in file order, gathered in one pass over the
// marks; counted first, so that each list is made at its size.
void BatchWriter::gather_worker_entities() {
  const std::size_t words_per_slice = slice_size(batch_.touched.size(), plan_.threads);
  const std::size_t nslices = (batch_.touched.size() + words_per_slice - 1) / words_per_slice;
  std::vector<std::size_t> at(nslices * nworkers_, 0);
  each_worker_entity([&](std::size_t slot, std::uint32_t) { ++at[slot]; });
  worker_entities_.resize(nworkers_);
  for (std::size_t w = 0; w < nworkers_; ++w) {
    std::size_t total = 0;
    for (std::size_t k = 0; k < nslices; ++k) total += std::exchange(at[k * nworkers_ + w], total);
    worker_entities_[w].resize(total);
  }
  each_worker_entity([&](std::size_t slot, std::uint32_t e) { worker_entities_[slot % nworkers_][at[slot]++] = e; });
}

// One worker's share: it reads what its parts need and writes their files
// to the end.
class BatchWriter::Worker {
 public:
  Worker(BatchWriter& batch, std::size_t w)
      : b_(batch),
        parts_(batch.worker_parts_[w]),
        entities_(batch.worker_entities_[w]),
        window_(batch.model_, *batch.source_, entities_) {}

  // Stops early, and without an error of its own, when `stop` is set.
  Result<void> write(const std::atomic<bool>& stop) {
    for (std::size_t i = 0; i < entities_.size(); ++i) {
      if (stop.load(std::memory_order_relaxed)) return {};
      if (auto r = write_entity(i); !r) return r;
    }
    return close_parts();
  }

 private:
  Result<void> write_entity(std::size_t i);
  Result<void> put(std::uint32_t parts, bool relation, std::string_view bytes);
  Result<void> stream_long_entity(std::uint32_t e, std::uint32_t parts);
  Result<void> close_parts();

  BatchWriter& b_;
  const std::uint32_t parts_;
  const PodVector<std::uint32_t>& entities_;
  ModelWindow window_;
  std::string rewritten_, whole_;
};

// The entity's line in each of the given parts; a relation loses there its
// references into other parts.
Result<void> BatchWriter::Worker::put(std::uint32_t parts, bool relation, std::string_view bytes) {
  for (; parts; parts &= parts - 1) {
    const int j = std::countr_zero(parts);
    PartOutput& out = b_.outs_[j];
    if (relation) {
      const std::uint32_t bit = 1u << j;
      rewrite_relation(
          bytes, [&](std::uint32_t id) { return ifc_is_unmarked(b_.plan_, b_.marks_, bit, id); }, rewritten_);
      if (auto r = out.append(rewritten_); !r) return r;
    } else if (auto r = out.append(bytes); !r) {
      return r;
    }
    if (auto r = out.append("\n", 1); !r) return r;
  }
  return {};
}

// An entity longer than the read window goes through in window-sized
// pieces; only a relation, which is rewritten, is read whole.
Result<void> BatchWriter::Worker::stream_long_entity(std::uint32_t e, std::uint32_t parts) {
  auto r = window_.stream(e, [&](std::string_view chunk) -> Result<void> {
    for (std::uint32_t b = parts; b; b &= b - 1)
      if (auto x = b_.outs_[std::countr_zero(b)].append(chunk); !x) return x;
    return {};
  });
  for (std::uint32_t b = parts; b && r; b &= b - 1) r = b_.outs_[std::countr_zero(b)].append("\n", 1);
  return r;
}

Result<void> BatchWriter::Worker::write_entity(std::size_t i) {
  const IfcModel& model = b_.model_;
  const std::uint32_t e = entities_[i];
  const std::uint32_t parts = b_.marks_[e] & parts_;
  const bool relation = b_.plan_.types.has(model, e, TypeInfo::relation);
  const std::uint64_t len = model.length(e);
  if (len <= kReadWindow) {
    auto bytes = window_.get(i);
    if (!bytes) return std::unexpected(bytes.error());
    return put(parts, relation, *bytes);
  }
  if (!relation) return stream_long_entity(e, parts);
  whole_.resize(static_cast<std::size_t>(len));
  Result<void> r = b_.source_->read_exact_at(model.offset(e), whole_.data(), whole_.size());
  if (r) r = put(parts, true, whole_);
  release(whole_);
  return r;
}

// The closing lines end each part's file, and its buffer goes.
// Each of the worker's parts gets its closing lines and reaches the disk
// here, so that the parts' flushes to disk overlap across the workers.
Result<void> BatchWriter::Worker::close_parts() {
  for (std::uint32_t b = parts_; b; b &= b - 1) {
    const int j = std::countr_zero(b);
    PartOutput& out = b_.outs_[j];
    Result<void> r = out.append(kClosingLines, sizeof kClosingLines - 1);
    if (r) r = out.flush();
    out.release_buffer();
    if (!r) return r;
    auto size = out.file().size();
    if (!size) return std::unexpected(size.error());
    b_.part_sizes_[j] = *size;
    if (auto closed = out.file().close(); !closed) return closed;
  }
  return {};
}

// The workers run side by side; the first that fails stops the others.
Result<void> BatchWriter::write_entities() {
  std::vector<std::optional<Error>> errors(nworkers_);
  std::atomic<bool> stop{false};
  parallel_for(nworkers_, static_cast<unsigned>(nworkers_), [&](std::size_t w) {
    if (auto r = Worker(*this, w).write(stop); !r) {
      errors[w] = std::move(r.error());
      stop = true;
    }
  });
  for (auto& e : errors)
    if (e) return std::unexpected(std::move(*e));
  return {};
}

// The batch's files take their final names in part order, each one's piece
// following it.
Result<void> BatchWriter::rename_into_place(std::vector<IfcPiece>& pieces) {
  for (std::size_t j = 0; j < count_; ++j) {
    const std::filesystem::path target = split_.out_dir / file_names_[j];
    if (auto r = fsys_.rename_replace(fs::part_path(target), target); !r) return r;
    pieces.push_back({file_names_[j], split_.names[first_ + j], split_.elements[first_ + j], part_sizes_[j]});
  }
  return {};
}

}  // namespace

Result<void> write_part_batch(fs::FileSystem& fsys, const SplitPlan& plan, const SplitFiles& split,
                              const BatchMarks& marks, std::size_t first, std::span<const std::uint64_t> part_bytes,
                              std::vector<IfcPiece>& pieces) {
  BatchWriter writer(fsys, plan, split, marks, first, part_bytes);
  if (auto r = writer.create_part_files(); !r) return r;
  if (auto r = writer.open_model(); !r) return r;
  writer.share_parts_among_workers();
  writer.gather_worker_entities();
  if (auto r = writer.write_entities(); !r) return r;
  return writer.rename_into_place(pieces);
}

}  // namespace dorv::ifcsplit
