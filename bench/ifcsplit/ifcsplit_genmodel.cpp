// ifcsplit-genmodel SAMPLE OUT [BYTES [STOREYS]]: builds a large model for
// the split benchmark from a real one by repeating its storeys under new
// ids. Entities that only one storey's part file holds (its elements, their
// geometry, openings, property sets, styles, containment) are that storey's
// content; everything shared by several storeys (the project, site and
// building, the owner history, units, contexts, shared types and styles) is
// written once. Each storey is repeated until the model has at least
// STOREYS storeys (default 64), and each repeated storey holds its content
// as many times as it takes to reach about BYTES (default 1e9). Relations
// that span storeys (a property set given to elements of several storeys,
// the building's list of storeys) are repeated with each copy. All ids are
// renumbered densely; storey names get the copy's number. GlobalIds repeat:
// the splitter does not read them.
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "base/concat.h"
#include "ifcsplit/file_io.h"
#include "ifcsplit/model.h"
#include "ifcsplit/part_writer.h"
#include "ifcsplit/spatial.h"
#include "ifcsplit/split.h"
#include "ifcsplit/step_string.h"

namespace {

using namespace dorv::ifcsplit;

constexpr std::uint32_t kShared = 0, kLocal = 1, kSpanning = 2, kStoreyOnly = 3;

// Where the third attribute (Name) of an entity closes, when it is a string:
// the offset of its closing apostrophe; 0 otherwise.
std::size_t name_end(std::string_view e) {
  std::size_t i = e.find('(');
  if (i == std::string_view::npos) return 0;
  int index = 0, depth = 0;
  StrState str = StrState::outside;
  std::size_t last_quote = 0;
  bool string_attr = false;
  for (++i; i < e.size(); ++i) {
    const char c = e[i];
    if (str != StrState::outside || c == '\'') {
      const StrState next = str_step(str, static_cast<unsigned char>(c));
      if (index == 2 && c == '\'' && (str == StrState::outside)) string_attr = true;
      if (index == 2 && next == StrState::outside) last_quote = i;
      str = next;
      continue;
    }
    if (c == '(') ++depth;
    if (c == ')' && depth-- == 0) break;
    if (c == ',' && depth == 0 && index++ == 2) break;
  }
  return string_attr ? last_quote : 0;
}

class Out {
 public:
  explicit Out(WriteFile f) : f_(std::move(f)) { buf_.reserve(kFlush + (1 << 20)); }
  void put(std::string_view s) {
    buf_ += s;
    if (buf_.size() >= kFlush) flush();
  }
  void flush() {
    if (!f_.write_all(buf_.data(), buf_.size())) {
      std::cerr << "write failed\n";
      std::exit(1);
    }
    written_ += buf_.size();
    buf_.clear();
  }
  std::uint64_t written() const { return written_ + buf_.size(); }
  WriteFile& file() { return f_; }

 private:
  static constexpr std::size_t kFlush = 8 << 20;
  WriteFile f_;
  std::string buf_;
  std::uint64_t written_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5) {
    std::cerr << "usage: ifcsplit-genmodel SAMPLE OUT [BYTES [STOREYS]]\n";
    return 2;
  }
  const std::string sample = argv[1], out_path = argv[2];
  const double target = argc > 3 ? std::atof(argv[3]) : 1e9;
  const std::size_t want_storeys = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 64;

  auto analysed = analyse_model(dorv::fs::disk_files(), sample, 1);
  if (!analysed) {
    std::cerr << analysed.error().text << "\n";
    return 1;
  }
  const IfcModel& m = analysed->model;
  const TypeInfo& types = analysed->types;
  const Relations& rel = analysed->relations;
  const auto& roots = analysed->roots;
  const auto& part_of = analysed->part_of;
  std::size_t s_count = 0;
  while (s_count < roots.size() && s_count < kBatchParts && types.has(m, roots[s_count], TypeInfo::storey)) ++s_count;
  if (s_count < 2) {
    std::cerr << "the sample needs at least two storeys\n";
    return 1;
  }
  const SplitPlan plan(m, types, rel, part_of, roots);
  BatchMarks batch(plan);
  mark_batch(plan, 0, s_count, batch);
  const Marks& marks = batch.marks;

  std::string bytes;
  {
    auto f = ReadFile::open(dorv::fs::disk_files(), sample);
    if (!f) return 1;
    auto size = f->size();
    if (!size) return 1;
    bytes.resize(*size);
    if (!f->read_exact_at(0, bytes.data(), bytes.size())) return 1;
  }
  auto text = [&](std::size_t e) { return std::string_view(bytes).substr(m.offset(e), m.length(e)); };

  // What each entity is: shared, one storey's own, or a relation that spans
  // storeys (and whether it names only storeys, like the building's list).
  std::vector<bool> ancestor(m.size(), false);
  for (std::size_t s = 0; s < s_count; ++s)
    for (std::uint32_t x = rel.parent(roots[s]); x != kUnresolved && !ancestor[x]; x = rel.parent(x))
      ancestor[x] = true;
  std::vector<std::uint32_t> kind(m.size(), kShared);
  std::vector<bool> is_storey(m.size(), false);
  for (std::size_t s = 0; s < s_count; ++s) is_storey[roots[s]] = true;
  for (std::size_t e = 0; e < m.size(); ++e)
    if (std::popcount(marks[e]) == 1 && !ancestor[e]) kind[e] = kLocal;
  for (std::size_t e = 0; e < m.size(); ++e) {
    if (kind[e] != kShared || !types.has(m, e, TypeInfo::relation)) continue;
    bool local = false, only_storeys = true;
    for (std::uint32_t w : m.neighbours(e)) {
      const std::uint32_t t = w & kRefMask;
      if (t == kUnresolved || kind[t] != kLocal) continue;
      local = true;
      only_storeys = only_storeys && is_storey[t];
    }
    if (local) kind[e] = only_storeys ? kStoreyOnly : kSpanning;
  }
  // Ranks inside a copy's first block (with the storeys) and its further
  // blocks (content only).
  std::vector<std::uint32_t> rank0(m.size(), 0), rank1(m.size(), 0), shared_id(m.size(), 0);
  std::uint32_t n_shared = 0, n0 = 0, n1 = 0;
  double shared_bytes = 0, b0 = 0, b1 = 0;
  for (std::size_t e = 0; e < m.size(); ++e) {
    const double len = static_cast<double>(m.length(e)) + 2;
    if (kind[e] == kShared) {
      shared_id[e] = ++n_shared;
      shared_bytes += len;
      continue;
    }
    rank0[e] = n0++;
    b0 += len;
    if (is_storey[e] || kind[e] == kStoreyOnly) continue;
    rank1[e] = n1++;
    b1 += len;
  }
  const std::size_t copies = (want_storeys + s_count - 1) / s_count;
  const double per_copy = std::max(b1, 1.0);
  const std::size_t reps = std::max<std::size_t>(
      1, static_cast<std::size_t>((target - shared_bytes - copies * (b0 - b1)) / (copies * per_copy) + 0.5));
  const std::uint64_t block = n0 + static_cast<std::uint64_t>(reps - 1) * n1;
  const std::uint64_t last_id = n_shared + copies * block;
  if (last_id >= 0x7FFFFFFF) {
    std::cerr << "too many entities\n";
    return 1;
  }
  auto id_in = [&](std::uint32_t t, std::size_t c, std::size_t r) -> std::uint64_t {
    if (kind[t] == kShared) return shared_id[t];
    const std::uint64_t start = n_shared + 1 + c * block;
    if (r == 0 || is_storey[t] || kind[t] == kStoreyOnly) return start + rank0[t];
    return start + n0 + (r - 1) * n1 + rank1[t];
  };

  const bool crlf = m.header.find("\r\n") != std::string::npos;
  const std::string_view eol = crlf ? "\r\n" : "\n";
  auto created = WriteFile::create(dorv::fs::disk_files(), out_path);
  if (!created) {
    std::cerr << created.error().text << "\n";
    return 1;
  }
  Out out(std::move(*created));
  out.put(m.header);

  std::string line;
  // Writes entity e of copy (c, r) with every id renumbered.
  auto emit = [&](std::size_t e, std::size_t c, std::size_t r) {
    const std::string_view in = text(e);
    line.clear();
    line += '#';
    line += std::to_string(id_in(static_cast<std::uint32_t>(e), c, r));
    std::size_t i = 1;
    while (i < in.size() && in[i] >= '0' && in[i] <= '9') ++i;
    const std::size_t name_close = is_storey[e] && copies > 1 ? name_end(in) : 0;
    StrState str = StrState::outside;
    while (i < in.size()) {
      const char ch = in[i];
      if (str != StrState::outside || ch == '\'') {
        if (i == name_close && name_close != 0) line += dorv::concat(" ", std::to_string(c + 1));
        str = str_step(str, static_cast<unsigned char>(ch));
        line += ch;
        ++i;
        continue;
      }
      if (ch != '#') {
        line += ch;
        ++i;
        continue;
      }
      std::size_t j = i + 1;
      std::uint64_t v = 0;
      while (j < in.size() && in[j] >= '0' && in[j] <= '9' && v < 0xFFFFFFFFull) v = v * 10 + (in[j++] - '0');
      if (j == i + 1) {
        line += ch;
        ++i;
        continue;
      }
      const std::uint32_t t = v <= kRefMask ? m.resolve_id(static_cast<std::uint32_t>(v)) : kUnresolved;
      line += '#';
      line += t == kUnresolved ? std::string("0") : std::to_string(id_in(t, c, r));
      i = j;
    }
    line += eol;
    out.put(line);
  };

  for (std::size_t e = 0; e < m.size(); ++e)
    if (kind[e] == kShared) emit(e, 0, 0);
  for (std::size_t c = 0; c < copies; ++c)
    for (std::size_t r = 0; r < reps; ++r)
      for (std::size_t e = 0; e < m.size(); ++e) {
        if (kind[e] == kShared) continue;
        if (r > 0 && (is_storey[e] || kind[e] == kStoreyOnly)) continue;
        emit(e, c, r);
      }
  out.put("ENDSEC;");
  out.put(eol);
  out.put("END-ISO-10303-21;");
  out.put(eol);
  out.flush();
  if (!out.file().close()) return 1;
  std::fprintf(stderr, "%s: %zu storeys (%zu x %zu), content x%zu per storey, %llu entities, %.1f MB\n",
               out_path.c_str(), copies * s_count, copies, s_count, reps, static_cast<unsigned long long>(last_id),
               out.written() / 1e6);
  return 0;
}
