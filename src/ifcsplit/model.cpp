#include "ifcsplit/model.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/text.h"
#include "ifcsplit/parallel.h"
#include "ifcsplit/step_string.h"
#include "ifcsplit/type_names.h"
#include "ifcsplit/unicode.h"

namespace dorv::ifcsplit {

// ---------------------------------------------------------------- id table

IdTable IdTable::build(std::span<const std::span<const std::uint32_t>> ids_in_order, unsigned threads) {
  IdTable t;
  const std::size_t nlists = ids_in_order.size();
  std::vector<std::uint32_t> max_of(nlists, 0);
  std::vector<std::uint32_t> base(nlists + 1, 0);  // entity index of each list's first id
  for (std::size_t k = 0; k < nlists; ++k) base[k + 1] = base[k] + static_cast<std::uint32_t>(ids_in_order[k].size());
  if (base[nlists] == 0) return t;
  parallel_for(nlists, threads, [&](std::size_t k) {
    for (std::uint32_t id : ids_in_order[k]) max_of[k] = std::max(max_of[k], id);
  });
  const std::uint32_t max_id = *std::max_element(max_of.begin(), max_of.end());

  const std::size_t nblocks = (static_cast<std::size_t>(max_id) >> kBlockBits) + 1;
  std::vector<std::uint32_t> counts(nblocks, 0);
  parallel_for(nlists, threads, [&](std::size_t k) {
    std::uint32_t last = 0xFFFFFFFFu, run = 0;
    auto flush = [&] {
      if (run) std::atomic_ref<std::uint32_t>(counts[last]).fetch_add(run, std::memory_order_relaxed);
    };
    for (std::uint32_t id : ids_in_order[k]) {
      const std::uint32_t b = id >> kBlockBits;
      if (b != last) {
        flush();
        last = b;
        run = 0;
      }
      ++run;
    }
    flush();
  });

  // A dense block costs 16 KiB; a hashed id about 16 bytes. A block a
  // quarter full or more is cheaper dense.
  constexpr std::uint32_t kDenseFrom = (1u << kBlockBits) / 4;
  t.blocks_.assign(nblocks, 0);
  std::uint32_t ndense = 0;
  std::size_t nsparse = 0;
  for (std::size_t b = 0; b < nblocks; ++b) {
    if (counts[b] >= kDenseFrom)
      t.blocks_[b] = ++ndense;
    else
      nsparse += counts[b];
  }
  release(counts);
  while (!t.blocks_.empty() && t.blocks_.back() == 0) t.blocks_.pop_back();
  t.blocks_.shrink_to_fit();
  t.dense_.assign(static_cast<std::size_t>(ndense) << kBlockBits, 0);

  // Dense entries in parallel; where lists share an id the later entity
  // (the larger value) wins. Sparse entries are set in entity order.
  std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> sparse(nlists);
  parallel_for(nlists, threads, [&](std::size_t k) {
    std::uint32_t value = base[k] + 1;  // entity index + 1
    for (std::uint32_t id : ids_in_order[k]) {
      const std::uint32_t blk = id >> kBlockBits;
      if (blk < t.blocks_.size() && t.blocks_[blk] != 0) {
        std::atomic_ref<std::uint32_t> slot(
            t.dense_[(static_cast<std::size_t>(t.blocks_[blk] - 1) << kBlockBits) | (id & kBlockMask)]);
        std::uint32_t old = slot.load(std::memory_order_relaxed);
        while (old < value && !slot.compare_exchange_weak(old, value, std::memory_order_relaxed)) {
        }
      } else {
        sparse[k].emplace_back(id, value);
      }
      ++value;
    }
  });
  t.sparse_.reserve(nsparse);
  for (auto& list : sparse)
    for (auto [id, value] : list) t.sparse_.set(id, value);
  return t;
}

std::size_t IdTable::memory_bytes() const {
  return blocks_.capacity() * 4 + dense_.capacity() * 4 + sparse_.size() * 16;
}

// ------------------------------------------------------------------ header

namespace {

bool line_ends_header(std::string_view line) {
  const std::u32string text = decode_utf8(line);
  const std::u32string_view both = trim(text);
  if (both.size() == 5) {
    static constexpr char kData[] = "data;";
    bool same = true;
    for (std::size_t i = 0; i < 5 && same; ++i) {
      char32_t c = both[i];
      if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
      same = c == static_cast<char32_t>(kData[i]);
    }
    if (same) return true;
  }
  return trim_end(text).ends_with(U"DATA;");
}

}  // namespace

Result<std::string> read_header(const ReadFile& file) {
  std::string header;
  std::vector<char> buf(64 * 1024);
  std::uint64_t file_pos = 0;
  std::size_t at = 0, filled = 0;
  bool eof = false;
  for (;;) {
    const std::size_t line_start = header.size();
    bool ended = false;
    while (!ended) {
      if (at == filled) {
        if (eof) break;
        auto got = file.read_at(file_pos, buf.data(), buf.size());
        if (!got) return std::unexpected(got.error());
        file_pos += *got;
        at = 0;
        filled = *got;
        if (*got < buf.size()) eof = true;
        if (filled == 0) break;
      }
      const char* from = buf.data() + at;
      const void* lf = std::memchr(from, '\n', filled - at);
      const std::size_t n = lf ? static_cast<const char*>(lf) - from + 1 : filled - at;
      header.append(from, n);
      at += n;
      ended = lf != nullptr;
      if (header.size() > kMaxHeaderBytes) return fail(ErrorCode::invalid_data, kHeaderTooLong);
    }
    if (header.size() == line_start) return fail(ErrorCode::invalid_data, kNoDataSection);
    if (line_ends_header(std::string_view(header).substr(line_start))) break;
  }
  const std::u32string all = decode_utf8(header);
  if (!trim_start(all).starts_with(U"ISO-10303-21")) return fail(ErrorCode::invalid_data, kNotIfc);
  return header;
}

// -------------------------------------------------------------------- scan

namespace {

constexpr std::size_t kReadBlock = 2 << 20;        // per read call of a scanning thread
constexpr std::uint64_t kMinChunk = 8ull << 20;    // smallest share of one thread
constexpr std::size_t kBoundaryProbe = 64 * 1024;  // looked at to place a chunk start

inline bool is_blank(std::uint8_t c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
inline bool is_digit(std::uint8_t c) { return static_cast<std::uint8_t>(c - '0') < 10; }
inline std::uint32_t add_digit(std::uint32_t v, std::uint8_t c) {
  const std::uint64_t x = static_cast<std::uint64_t>(v) * 10 + (c - '0');
  return x > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(x);
}

// Bytes of a type name that need more than a copy: blanks and lower case.
constexpr std::array<std::uint8_t, 256> kTypeByte = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c : {0x09, 0x0A, 0x0C, 0x0D, 0x20}) t[c] = 1;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = 1;
  return t;
}();

enum : std::uint8_t { kPlain = 0, kApostrophe, kHash, kOpen, kClose, kSemicolon };
constexpr std::array<std::uint8_t, 256> kBodyClass = [] {
  std::array<std::uint8_t, 256> t{};
  t['\''] = kApostrophe;
  t['#'] = kHash;
  t['('] = kOpen;
  t[')'] = kClose;
  t[';'] = kSemicolon;
  return t;
}();

// What one thread's share of the data section yields, with indexes local to
// the share.
struct ScanChunk {
  PodVector<std::uint64_t> span;
  PodVector<std::uint32_t> first_ref;
  PodVector<std::uint16_t> type;  // into `types`; made the model's own in place
  bool too_many_types = false;
  PodVector<std::uint32_t> id;
  PodVector<std::uint32_t> refs;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> long_lengths;
  TypeNameTable types{kMaxTypes};
};

// The scan's state machine; it can stop at any byte and go on later, also
// in another share (a share that starts inside an entity is scanned again
// from the state its predecessor really ended in).
class Scanner {
 public:
  explicit Scanner(ScanChunk* out) : out_(out) {}

  bool between_entities() const { return phase_ == Phase::normal; }

  // Goes on from where `prev` stopped, writing into this scanner's share;
  // the references already read for an entity still open move along.
  void continue_from(const Scanner& prev) {
    ScanChunk* mine = out_;
    *this = prev;
    out_ = mine;
    if (in_entity()) {
      auto& from = prev.out_->refs;
      first_ref_ = static_cast<std::uint32_t>(out_->refs.size());
      out_->refs.insert(out_->refs.end(), from.begin() + prev.first_ref_, from.end());
      from.resize(prev.first_ref_);
    }
  }

  // The end of the file: an entity still open is lost with its references.
  void finish() {
    if (in_entity()) out_->refs.resize(first_ref_);
    phase_ = Phase::normal;
  }

  void feed(const std::uint8_t* data, std::size_t n, std::uint64_t base);

 private:
  enum class Phase : std::uint8_t { normal, slash, comment, star, id, type, body };

  bool in_entity() const { return phase_ == Phase::id || phase_ == Phase::type || phase_ == Phase::body; }

  void start_entity(std::uint64_t at) {
    phase_ = Phase::id;
    start_ = at;
    id_ = 0;
    digit_ = false;
    name_len_ = 0;
    depth_ = 0;
    str_ = StrState::outside;
    in_ref_ = false;
    first_ref_ = static_cast<std::uint32_t>(out_->refs.size());
  }

  void end_entity(std::uint64_t semicolon) {
    const auto index = static_cast<std::uint32_t>(out_->span.size());
    const std::uint64_t length = semicolon - start_ + 1;
    if (length >= IfcModel::kLengthMask) out_->long_lengths.emplace_back(index, length);
    out_->span.push_back(start_ << IfcModel::kLengthBits | std::min(length, IfcModel::kLengthMask));
    out_->first_ref.push_back(first_ref_);
    std::uint32_t type = out_->types.intern(std::string_view(reinterpret_cast<const char*>(name_), name_len_));
    if (type == TypeNameTable::kFull) {
      out_->too_many_types = true;  // the model is refused when the shares are joined
      type = 0;
    }
    out_->type.push_back(static_cast<std::uint16_t>(type));
    out_->id.push_back(id_);
    phase_ = Phase::normal;
  }

  void end_ref() {
    in_ref_ = false;
    if (ref_ >= 1 && ref_ <= kRefMask) out_->refs.push_back(ref_ | (ref_nested_ ? kNestedBit : 0));
  }

  // One step for each phase: each reads from `p`, with `begin` at the file
  // offset `base`, and returns where it stopped (at `end`, or where the
  // phase changed). The small steps are always inlined, so that feed's
  // loop stays one loop whatever else its batch of files compiles.
  [[gnu::always_inline]] inline const std::uint8_t* outside_text(const std::uint8_t* p, const std::uint8_t* end,
                                                                 const std::uint8_t* begin, std::uint64_t base);
  [[gnu::always_inline]] inline const std::uint8_t* after_slash(const std::uint8_t* p);
  [[gnu::always_inline]] inline const std::uint8_t* comment_text(const std::uint8_t* p, const std::uint8_t* end);
  [[gnu::always_inline]] inline const std::uint8_t* after_comment_star(const std::uint8_t* p);
  [[gnu::always_inline]] inline const std::uint8_t* entity_id(const std::uint8_t* p, const std::uint8_t* end);
  [[gnu::always_inline]] inline const std::uint8_t* type_name(const std::uint8_t* p, const std::uint8_t* end);
  const std::uint8_t* body(const std::uint8_t* p, const std::uint8_t* end, const std::uint8_t* begin,
                           std::uint64_t base);

  ScanChunk* out_;
  Phase phase_ = Phase::normal;
  StrState str_ = StrState::outside;
  bool digit_ = false;
  bool in_ref_ = false;
  bool ref_nested_ = false;
  std::uint32_t id_ = 0;
  std::uint32_t ref_ = 0;
  std::uint32_t name_len_ = 0;
  std::uint32_t first_ref_ = 0;
  std::int64_t depth_ = 0;
  std::uint64_t start_ = 0;
  std::uint8_t name_[kMaxTypeNameBytes];
};

const std::uint8_t* Scanner::outside_text(const std::uint8_t* p, const std::uint8_t* end, const std::uint8_t* begin,
                                          std::uint64_t base) {
  while (p < end && *p != '#' && *p != '/') ++p;
  if (p == end) return p;
  if (*p == '#')
    start_entity(base + (p - begin));
  else
    phase_ = Phase::slash;
  return p + 1;
}

const std::uint8_t* Scanner::after_slash(const std::uint8_t* p) {
  // Anything but "*" is looked at again as outside text, so a "#" right
  // after a "/" still starts an entity.
  if (*p == '*') {
    phase_ = Phase::comment;
    return p + 1;
  }
  phase_ = Phase::normal;
  return p;
}

const std::uint8_t* Scanner::comment_text(const std::uint8_t* p, const std::uint8_t* end) {
  const void* star = std::memchr(p, '*', end - p);
  if (!star) return end;
  phase_ = Phase::star;
  return static_cast<const std::uint8_t*>(star) + 1;
}

const std::uint8_t* Scanner::after_comment_star(const std::uint8_t* p) {
  if (*p == '/')
    phase_ = Phase::normal;
  else if (*p != '*')
    phase_ = Phase::comment;
  return p + 1;
}

const std::uint8_t* Scanner::entity_id(const std::uint8_t* p, const std::uint8_t* end) {
  // Kept in locals: stores through byte pointers would otherwise make the
  // compiler write the members back on every byte.
  std::uint64_t id = id_;
  bool digit = digit_;
  while (p < end) {
    const std::uint8_t c = *p++;
    if (is_digit(c)) {
      id = std::min<std::uint64_t>(id * 10 + (c - '0'), 0xFFFFFFFFull);
      digit = true;
    } else if (c == '=' && digit) {
      phase_ = Phase::type;
      break;
    } else if (!is_blank(c)) {
      phase_ = Phase::normal;  // not an entity; this byte is used up
      break;
    }
  }
  id_ = static_cast<std::uint32_t>(id);
  digit_ = digit;
  return p;
}

const std::uint8_t* Scanner::type_name(const std::uint8_t* p, const std::uint8_t* end) {
  // Up to the "(": blanks dropped, letters upper-cased, at most 64 bytes
  // kept. Mostly the name is already that, and is copied whole.
  while (p < end && is_blank(*p)) ++p;
  const void* found = std::memchr(p, '(', end - p);
  const std::uint8_t* stop = found ? static_cast<const std::uint8_t*>(found) : end;
  std::uint8_t odd = 0;
  for (const std::uint8_t* q = p; q < stop; ++q) odd |= kTypeByte[*q];
  const bool plain = odd == 0;
  std::uint32_t len = name_len_;
  if (plain) {
    const std::size_t take = std::min<std::size_t>(stop - p, kMaxTypeNameBytes - len);
    std::memcpy(name_ + len, p, take);
    len += static_cast<std::uint32_t>(take);
  } else {
    for (const std::uint8_t* q = p; q < stop; ++q) {
      const std::uint8_t c = *q;
      if (is_blank(c) || len == kMaxTypeNameBytes) continue;
      name_[len++] = (c >= 'a' && c <= 'z') ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
    }
  }
  name_len_ = len;
  if (!found) return stop;
  phase_ = Phase::body;
  depth_ = 1;
  return stop + 1;
}

void Scanner::feed(const std::uint8_t* data, std::size_t n, std::uint64_t base) {
  const std::uint8_t* p = data;
  const std::uint8_t* const end = data + n;
  while (p < end) {
    switch (phase_) {
      case Phase::normal: p = outside_text(p, end, data, base); break;
      case Phase::slash: p = after_slash(p); break;
      case Phase::comment: p = comment_text(p, end); break;
      case Phase::star: p = after_comment_star(p); break;
      case Phase::id: p = entity_id(p, end); break;
      case Phase::type: p = type_name(p, end); break;
      case Phase::body: p = body(p, end, data, base); break;
    }
  }
}

namespace {

// The next byte that matters in an entity's body outside strings: an
// apostrophe, "#", "(", ")" or ";". Sixteen bytes at a time where SSE2 is
// there.
inline const std::uint8_t* next_body_byte(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
  const __m128i apostrophe = _mm_set1_epi8('\''), hash = _mm_set1_epi8('#'), paren = _mm_set1_epi8(')'),
                semicolon = _mm_set1_epi8(';'), one = _mm_set1_epi8(1);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i m = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, apostrophe), _mm_cmpeq_epi8(v, hash)),
        _mm_or_si128(_mm_cmpeq_epi8(_mm_or_si128(v, one), paren), _mm_cmpeq_epi8(v, semicolon)));
    if (const int bits = _mm_movemask_epi8(m)) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  while (p < end && kBodyClass[*p] == kPlain) ++p;
  return p;
}

// The next apostrophe or backslash inside a string.
inline const std::uint8_t* next_string_byte(const std::uint8_t* p, const std::uint8_t* end) {
#if defined(__SSE2__)
  const __m128i apostrophe = _mm_set1_epi8('\''), backslash = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i m = _mm_or_si128(_mm_cmpeq_epi8(v, apostrophe), _mm_cmpeq_epi8(v, backslash));
    if (const int bits = _mm_movemask_epi8(m)) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  while (p < end && *p != '\'' && *p != '\\') ++p;
  return p;
}

}  // namespace

const std::uint8_t* Scanner::body(const std::uint8_t* p, const std::uint8_t* end, const std::uint8_t* begin,
                                  std::uint64_t base) {
  if (in_ref_) {
    while (p < end && is_digit(*p)) ref_ = add_digit(ref_, *p++);
    if (p == end) return p;
    end_ref();  // the byte after the digits is handled below
  }
  std::int64_t depth = depth_;
  StrState str = str_;
  while (p < end) {
    if (str != StrState::outside) {
      if (str == StrState::inside) {
        p = next_string_byte(p, end);
        if (p == end) break;
      }
      str = str_step(str, *p++);
      continue;
    }
    p = next_body_byte(p, end);
    if (p == end) break;
    switch (*p++) {
      case '\'': str = StrState::inside; break;
      case '#': {
        // The value only needs to tell ids up to 2^31 - 1 from larger ones:
        // it is held at 2^32 once it passes that.
        std::uint64_t v = 0;
        while (p < end && is_digit(*p)) {
          v = v * 10 + (*p++ - '0');
          v = v > 0xFFFFFFFFull ? 0x100000000ull : v;
        }
        if (p == end) {
          in_ref_ = true;
          ref_nested_ = depth >= 2;
          ref_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xFFFFFFFFull));
          break;
        }
        if (v >= 1 && v <= kRefMask)
          out_->refs.push_back(static_cast<std::uint32_t>(v) | (depth >= 2 ? kNestedBit : 0));
        break;
      }
      case '(': ++depth; break;
      case ')': --depth; break;
      default:  // ';'
        if (depth <= 0) {
          depth_ = depth;
          str_ = str;
          end_entity(base + (p - 1 - begin));
          return p;
        }
        break;
    }
  }
  depth_ = depth;
  str_ = str;
  return p;
}

Result<void> scan_range(const ReadFile& file, std::uint64_t from, std::uint64_t to, Scanner& scanner,
                        std::vector<std::uint8_t>& buf) {
  if (buf.size() < kReadBlock && to > from) buf.resize(std::min<std::uint64_t>(kReadBlock, to - from));
  for (std::uint64_t at = from; at < to;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), to - at));
    auto got = file.read_at(at, buf.data(), want);
    if (!got) return std::unexpected(got.error());
    scanner.feed(buf.data(), *got, at);
    at += *got;
    if (*got < want) break;  // the file ended early
  }
  return {};
}

// Where a share of the data section should start: a "#" that follows a ";"
// and a line break, which nearly always starts an entity. Nothing when the
// probe finds none.
Result<std::uint64_t> chunk_start_near(const ReadFile& file, std::uint64_t at, std::uint64_t limit) {
  std::vector<std::uint8_t> probe(static_cast<std::size_t>(std::min<std::uint64_t>(kBoundaryProbe, limit - at)));
  auto got = file.read_at(at, probe.data(), probe.size());
  if (!got) return std::unexpected(got.error());
  for (std::size_t i = 2; i < *got; ++i) {
    if (probe[i] != '#' || probe[i - 1] != '\n') continue;
    if (probe[i - 2] == ';' || (i >= 3 && probe[i - 2] == '\r' && probe[i - 3] == ';')) return at + i;
  }
  return limit;
}

// Shares of the data section [from, to), each starting where an entity most
// likely starts: their bounds, first and last included.
Result<std::vector<std::uint64_t>> share_bounds(const ReadFile& file, std::uint64_t from, std::uint64_t to,
                                                unsigned threads) {
  std::vector<std::uint64_t> bounds{from};
  const std::uint64_t share_count = std::min<std::uint64_t>(threads * 4ull, (to - from) / kMinChunk);
  for (std::uint64_t k = 1; k < share_count; ++k) {
    const std::uint64_t near = from + (to - from) / share_count * k;
    if (near <= bounds.back()) continue;
    auto b = chunk_start_near(file, near, to);
    if (!b) return std::unexpected(b.error());
    if (*b > bounds.back() && *b < to) bounds.push_back(*b);
  }
  bounds.push_back(to);
  return bounds;
}

// The shares of the data section and the scanners that read them.
struct ScanShares {
  std::vector<std::uint64_t> bounds;
  std::vector<std::unique_ptr<ScanChunk>> chunks;
  std::vector<Scanner> scanners;

  std::size_t count() const { return chunks.size(); }
};

// Scans every share on its own, in parallel, each from the state between
// entities.
Result<void> scan_shares(const ReadFile& file, ScanShares& shares, unsigned threads) {
  const std::size_t n = shares.bounds.size() - 1;
  for (std::size_t k = 0; k < n; ++k) shares.chunks.push_back(std::make_unique<ScanChunk>());
  for (std::size_t k = 0; k < n; ++k) shares.scanners.emplace_back(shares.chunks[k].get());
  std::vector<Result<void>> results(n);
  parallel_for(n, threads, [&](std::size_t k) {
    std::vector<std::uint8_t> buf;
    auto& c = *shares.chunks[k];
    const std::size_t guess = static_cast<std::size_t>((shares.bounds[k + 1] - shares.bounds[k]) / 64);
    c.span.reserve(guess);
    c.first_ref.reserve(guess);
    c.type.reserve(guess);
    c.id.reserve(guess);
    c.refs.reserve(guess * 2);
    results[k] = scan_range(file, shares.bounds[k], shares.bounds[k + 1], shares.scanners[k], buf);
  });
  for (auto& r : results)
    if (!r) return std::unexpected(r.error());
  return {};
}

// A share whose predecessor did not end between entities started in the
// middle of one: scan it again from the state the predecessor ended in.
Result<void> rescan_shares_begun_inside(const ReadFile& file, ScanShares& shares) {
  std::vector<std::uint8_t> buf;
  for (std::size_t k = 1; k < shares.count(); ++k) {
    if (shares.scanners[k - 1].between_entities()) continue;
    auto fresh = std::make_unique<ScanChunk>();
    Scanner again(fresh.get());
    again.continue_from(shares.scanners[k - 1]);
    if (auto r = scan_range(file, shares.bounds[k], shares.bounds[k + 1], again, buf); !r)
      return std::unexpected(r.error());
    shares.chunks[k] = std::move(fresh);
    shares.scanners[k] = again;
  }
  shares.scanners.back().finish();
  return {};
}

// Reads the header into `header` and scans the data section; the file is
// closed when this returns.
Result<std::vector<std::unique_ptr<ScanChunk>>> scan_model_file(fs::FileSystem& files,
                                                                const std::filesystem::path& path, unsigned threads,
                                                                std::string& header) {
  auto opened = ReadFile::open(files, path);
  if (!opened) return std::unexpected(opened.error());
  const ReadFile& file = *opened;
  auto head = read_header(file);
  if (!head) return std::unexpected(head.error());
  header = std::move(*head);
  auto size = file.size();
  if (!size) return std::unexpected(size.error());
  const std::uint64_t from = header.size();
  const std::uint64_t to = std::max(*size, from);
  if (to > IfcModel::kMaxOffset) return fail(ErrorCode::invalid_data, kNotIfc);

  ScanShares shares;
  auto bounds = share_bounds(file, from, to, threads);
  if (!bounds) return std::unexpected(bounds.error());
  shares.bounds = std::move(*bounds);
  if (auto r = scan_shares(file, shares, threads); !r) return std::unexpected(r.error());
  if (auto r = rescan_shares_begun_inside(file, shares); !r) return std::unexpected(r.error());
  return std::move(shares.chunks);
}

// The id table, from the ids in entity order.
IdTable id_table_of(std::vector<std::unique_ptr<ScanChunk>>& chunks, unsigned threads) {
  std::vector<std::span<const std::uint32_t>> lists;
  for (auto& c : chunks) lists.emplace_back(c->id);
  IdTable ids = IdTable::build(lists, threads);
  for (auto& c : chunks) release(c->id);
  return ids;
}

// Joins the shares' type names into the model's, first appearance first:
// for each share, the model's index of each of its names.
Result<std::vector<std::vector<std::uint16_t>>> join_type_names(const std::vector<std::unique_ptr<ScanChunk>>& chunks,
                                                                IfcModel& model) {
  std::vector<std::vector<std::uint16_t>> global(chunks.size());
  // More distinct names than a 16-bit index holds: no IFC schema comes near
  // that, so it is not an IFC model.
  TypeNameTable type_index(kMaxTypes);
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    if (chunks[k]->too_many_types) return fail(ErrorCode::invalid_data, kNotIfc);
    const auto& names = chunks[k]->types.names();
    global[k].resize(names.size());
    for (std::size_t t = 0; t < names.size(); ++t) {
      const std::uint32_t index = type_index.intern(names[t]);
      if (index == TypeNameTable::kFull) return fail(ErrorCode::invalid_data, kNotIfc);
      if (index == model.types.size()) model.types.push_back(lossy_utf8(names[t]));
      global[k][t] = static_cast<std::uint16_t>(index);
    }
  }
  return global;
}

// Counts the shares' entities into the model's numbering (with the lengths
// kept aside), and refuses more entities or references than an index holds.
Result<void> number_entities(const std::vector<std::unique_ptr<ScanChunk>>& chunks, IfcModel& model) {
  std::size_t entities = 0, refs = 0;
  for (const auto& c : chunks) {
    for (auto [i, len] : c->long_lengths) model.long_lengths_.emplace(static_cast<std::uint32_t>(entities + i), len);
    entities += c->span.size();
    refs = std::max(refs, c->refs.size());
  }
  if (entities >= kUnresolved || refs > 0xFFFFFFFFull) return fail(ErrorCode::invalid_data, kNotIfc);
  return {};
}

// The shares become the model's segments: their type indexes are made
// the model's own, in place.
void make_segments(std::vector<std::unique_ptr<ScanChunk>>& chunks,
                   const std::vector<std::vector<std::uint16_t>>& global, IfcModel& model, unsigned threads) {
  auto& segments = model.segments();
  segments.resize(chunks.size());
  std::size_t base = 0;
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    segments[k].base = base;
    base += chunks[k]->span.size();
  }
  parallel_for(chunks.size(), threads, [&](std::size_t k) {
    ScanChunk& c = *chunks[k];
    IfcModel::Segment& seg = segments[k];
    seg.span = std::move(c.span);
    seg.refs = std::move(c.refs);
    seg.ref_start = std::move(c.first_ref);
    seg.ref_start.push_back(static_cast<std::uint32_t>(seg.refs.size()));
    seg.type = std::move(c.type);
    for (std::uint16_t& t : seg.type) t = global[k][t];
    chunks[k].reset();
  });
}

}  // namespace

Result<IfcModel> read_model(fs::FileSystem& files, const std::filesystem::path& path, unsigned threads) {
  IfcModel model;
  auto chunks = scan_model_file(files, path, threads, model.header);
  if (!chunks) return std::unexpected(chunks.error());
  model.ids = id_table_of(*chunks, threads);
  auto global = join_type_names(*chunks, model);
  if (!global) return std::unexpected(global.error());
  if (auto numbered = number_entities(*chunks, model); !numbered) return std::unexpected(numbered.error());
  make_segments(*chunks, *global, model, threads);
  model.index_segments();
  return model;
}

void IfcModel::index_segments() {
  std::erase_if(segments_, [](const Segment& s) { return s.span.empty(); });
  segment_end_.clear();
  size_ = 0;
  for (const Segment& s : segments_) {
    size_ = s.base + s.span.size();
    segment_end_.push_back(size_);
  }
  segment_of_block_.assign((size_ >> kSegmentBlockBits) + 1, 0);
  std::size_t k = 0;
  for (std::size_t b = 0; b < segment_of_block_.size(); ++b) {
    while (k + 1 < segments_.size() && (b << kSegmentBlockBits) >= segment_end_[k]) ++k;
    segment_of_block_[b] = static_cast<std::uint32_t>(k);
  }
}

void resolve_references(IfcModel& model, unsigned threads) {
  if (model.refs_resolved) return;
  constexpr std::size_t kSlice = 1 << 20;
  struct Slice {
    std::uint32_t* from;
    std::uint32_t* to;
  };
  std::vector<Slice> slices;
  for (auto& seg : model.segments())
    for (std::size_t at = 0; at < seg.refs.size(); at += kSlice)
      slices.push_back({seg.refs.data() + at, seg.refs.data() + std::min(seg.refs.size(), at + kSlice)});
  parallel_for(slices.size(), threads, [&](std::size_t k) {
    for (std::uint32_t* w = slices[k].from; w < slices[k].to; ++w)
      *w = (*w & kNestedBit) | model.resolve_id(*w & kRefMask);
  });
  model.refs_resolved = true;
}

}  // namespace dorv::ifcsplit
