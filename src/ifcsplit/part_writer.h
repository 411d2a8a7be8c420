#pragma once
// Selecting each part's entities and writing the part files, in batches of
// up to 32 parts that share one mark word per entity.
#include <bit>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ifcsplit/file_io.h"
#include "ifcsplit/model.h"
#include "ifcsplit/spatial.h"
#include "ifcsplit/step_string.h"

namespace dorv::ifcsplit {

inline constexpr std::size_t kBatchParts = 32;
inline constexpr char kClosingLines[] = "ENDSEC;\nEND-ISO-10303-21;\n";

struct IfcPiece {
  std::string file;
  std::string name;
  std::uint32_t elements = 0;
  std::uint64_t bytes = 0;
};

// One mark word per entity: bit j for the batch's j-th part.
using Marks = PodVector<std::uint32_t>;

// For a set of target entities, which entries of a list of sources (the
// relations, the styled items) refer to each of them.
struct ReverseIndex {
  std::vector<std::uint64_t> is_target;  // bit per entity
  std::vector<std::uint32_t> rank;       // per word of is_target: targets before it
  std::vector<std::uint32_t> start;      // per target, by rank: its first entry in `sources`
  std::vector<std::uint32_t> sources;    // positions in the source list

  std::span<const std::uint32_t> of(std::uint32_t e) const {
    const std::uint64_t word = is_target[e >> 6], bit = 1ull << (e & 63);
    if (!(word & bit)) return {};
    const std::uint32_t r = rank[e >> 6] + static_cast<std::uint32_t>(std::popcount(word & (bit - 1)));
    return {sources.data() + start[r], sources.data() + start[r + 1]};
  }
};

// Everything the writing needs to know of the model and its parts.
struct SplitPlan {
  const IfcModel& model;
  const TypeInfo& types;
  const Relations& relations;
  const std::vector<std::uint16_t>& part_of;
  const std::vector<std::uint32_t>& roots;
  unsigned threads;
  std::vector<std::uint64_t> blocked;  // bit per entity: has a part, or is spatial
  // The entities assigned to each part, in file order: those of part p are
  // members[member_start[p] .. member_start[p + 1]).
  std::vector<std::uint32_t> member_start, members;
  // Where a relation has a part, or a styled item decorates another, the
  // order in which they are judged matters (a later one sees the bits an
  // earlier one got); such models are judged one entity after the other.
  bool ordered_relations = false;
  bool ordered_styles = false;
  // Which relations refer to each entity that has a part or is spatial (only
  // those can be taken for a part), and which styled items refer to each
  // entity (only those can come along).
  ReverseIndex relations_of, styles_of;

  SplitPlan(const IfcModel& m, const TypeInfo& t, const Relations& r, const std::vector<std::uint16_t>& p,
            const std::vector<std::uint32_t>& roots, unsigned threads = 1);
  bool is_blocked(std::uint32_t e) const { return (blocked[e >> 6] >> (e & 63)) & 1; }
};

// A batch's selection: a mark word per entity, and a bit per entity telling
// which carry any mark, so that a batch costs what it marks, not what the
// model holds. Made once and used batch after batch.
struct BatchMarks {
  Marks marks;
  std::vector<std::uint64_t> touched;  // bit per entity: its mark word is not 0
  std::vector<std::uint64_t> seeds;
  // Per relation and per styled item: the last batch that looked at it.
  std::vector<std::uint32_t> relation_seen, style_seen;
  std::uint32_t batch = 0;

  BatchMarks(std::size_t entities, std::size_t relations, std::size_t styles)
      : marks(entities, 0),
        touched((entities + 63) / 64, 0),
        seeds((entities + 63) / 64, 0),
        relation_seen(relations, 0),
        style_seen(styles, 0) {}
  explicit BatchMarks(const SplitPlan& plan)
      : BatchMarks(plan.model.size(), plan.relations.relations.size(), plan.relations.styled_items.size()) {}

  // A batch's selection kept aside: the marked entities and their words.
  struct Saved {
    std::vector<std::uint32_t> entities, words;
  };
  std::size_t marked_count() const {
    std::size_t n = 0;
    for (std::uint64_t t : touched) n += static_cast<std::size_t>(std::popcount(t));
    return n;
  }
  Saved save() const {
    Saved s;
    s.entities.reserve(marked_count());
    for (std::size_t w = 0; w < touched.size(); ++w)
      for (std::uint64_t t = touched[w]; t; t &= t - 1)
        s.entities.push_back(static_cast<std::uint32_t>(w * 64 + std::countr_zero(t)));
    s.words.reserve(s.entities.size());
    for (std::uint32_t e : s.entities) s.words.push_back(marks[e]);
    return s;
  }
  // Makes a saved selection the current one again, as mark_batch made it.
  void restore(const Saved& s) {
    for (std::size_t w = 0; w < touched.size(); ++w) {
      for (std::uint64_t t = touched[w]; t; t &= t - 1) marks[w * 64 + std::countr_zero(t)] = 0;
      touched[w] = 0;
    }
    for (std::size_t i = 0; i < s.entities.size(); ++i) {
      const std::uint32_t e = s.entities[i];
      marks[e] = s.words[i];
      touched[e >> 6] |= 1ull << (e & 63);
    }
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  // The first marked entity after e (or from 0 when e is npos).
  std::size_t next(std::size_t e) const {
    const std::size_t from = e + 1;
    std::size_t w = from >> 6;
    if (w >= touched.size()) return npos;
    std::uint64_t bits = touched[w] & (~0ull << (from & 63));
    while (!bits) {
      if (++w >= touched.size()) return npos;
      bits = touched[w];
    }
    return w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
  }
};

// Sets bit j of the mark word of every entity of the file of part first + j,
// for the `count` parts from `first` (count <= 32), and clears the marks of
// the batch before.
void mark_batch(const SplitPlan& plan, std::size_t first, std::size_t count, BatchMarks& marks);

// True when the id names an entity that has a part or is spatial and lacks
// the bit: a reference to it is foreign to the part.
bool ifc_is_unmarked(const SplitPlan& plan, const Marks& marks, std::uint32_t bit, std::uint32_t id);

// The relation's bytes without its foreign references, each taken out with
// one comma next to it so that lists stay well formed, also where blanks or
// line breaks stand around the commas.
template <class Foreign>
void rewrite_relation(std::string_view in, const Foreign& foreign, std::string& out);

// Elements per part: entities other than the root assigned to it that are
// neither spatial nor openings.
std::vector<std::uint32_t> count_elements(const SplitPlan& plan);

// No more than the part files take, found without selecting anything: per
// part the header and closing lines and the larger of its own entities and
// its root's ancestors (relations left out, as they may shrink).
std::uint64_t least_output_bytes(const SplitPlan& plan);

// What each part file of the batch that `marks` holds will take, to the
// byte: the header, every marked entity and a line feed, the closing lines;
// relations that refer into other parts are read from the model and
// rewritten to learn what they lose.
Result<std::vector<std::uint64_t>> part_sizes(const SplitPlan& plan, const BatchMarks& marks, std::size_t count,
                                              const ReadFile& model_file);

// The files of a split: the model the parts are read from, the folder they
// are written to, and per part its name and its element count.
struct SplitFiles {
  std::filesystem::path model_path, out_dir;
  std::vector<std::string> names;
  std::vector<std::uint32_t> elements;
};

// Writes the parts [first, first + part_bytes.size()) into the output
// folder, from the marks that mark_batch made for them, and appends their
// pieces in part order. `part_bytes` (what part_sizes found) sizes the
// buffers and shares the work.
Result<void> write_part_batch(fs::FileSystem& fsys, const SplitPlan& plan, const SplitFiles& split,
                              const BatchMarks& marks, std::size_t first, std::span<const std::uint64_t> part_bytes,
                              std::vector<IfcPiece>& pieces);

// ----------------------------------------------------------------------

namespace detail {
inline bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
}  // namespace detail

template <class Foreign>
void rewrite_relation(std::string_view in, const Foreign& foreign, std::string& out) {
  out.clear();
  out.reserve(in.size());
  StrState str = StrState::outside;
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = in[i];
    if (str != StrState::outside || c == '\'') {
      str = str_step(str, static_cast<unsigned char>(c));
      out += c;
      ++i;
      continue;
    }
    if (c != '#' || i == 0) {
      out += c;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::uint32_t id = 0;
    for (; j < n && static_cast<unsigned char>(in[j] - '0') < 10; ++j) {
      const std::uint64_t v = static_cast<std::uint64_t>(id) * 10 + (in[j] - '0');
      id = v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
    }
    if (j == i + 1 || !foreign(id)) {
      out.append(in.substr(i, j - i));
      i = j;
      continue;
    }
    // A foreign reference goes with the comma after it, or else with the
    // comma before it; blanks between it and that comma do not count.
    std::size_t k = j;
    while (k < n && detail::is_blank(in[k])) ++k;
    if (k < n && in[k] == ',') {
      i = k + 1;
      continue;
    }
    std::size_t b = out.size();
    while (b > 0 && detail::is_blank(out[b - 1])) --b;
    if (b > 0 && out[b - 1] == ',') out.erase(b - 1, 1);
    i = j;
  }
}

}  // namespace dorv::ifcsplit
