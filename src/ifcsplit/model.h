#pragma once
// The model index: the header kept byte for byte and one record per entity
// instance of the data section (where it lies, its type, the references it
// holds). Attribute values are not kept; later steps reread an entity's
// bytes by position.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ifcsplit/file_io.h"
#include "ifcsplit/flat_map.h"
#include "ifcsplit/pod_vector.h"

namespace dorv::ifcsplit {

inline constexpr std::size_t kMaxHeaderBytes = 1'048'576;
inline constexpr std::size_t kMaxTypeNameBytes = 64;
inline constexpr std::size_t kMaxTypes = 65'536;

inline constexpr char kNotIfc[] = "not an IFC file";
inline constexpr char kNoDataSection[] = "not an IFC file (no DATA section)";
inline constexpr char kHeaderTooLong[] = "not an IFC file (header too long)";

// A reference word: the referenced id in bits 0-30, bit 31 set when the
// reference stood inside a nested list. Once resolved, bits 0-30 hold the
// referenced entity's index instead, or kUnresolved.
inline constexpr std::uint32_t kNestedBit = 0x80000000u;
inline constexpr std::uint32_t kRefMask = 0x7FFFFFFFu;
inline constexpr std::uint32_t kUnresolved = 0x7FFFFFFFu;

struct IfcEntity {
  std::uint64_t offset = 0;  // of the "#" that starts the instance
  std::uint64_t length = 0;  // from that "#" through the ";" inclusive
  std::uint32_t first_ref = 0;
  std::uint32_t ref_count = 0;
  std::uint16_t type = 0;
};

// Entity id number -> entity index + 1 (0: no such entity). Ids are kept in
// blocks of 4096: a block that is at least a quarter full is a dense array,
// the ids of thinner blocks sit in one hash table. Memory follows the number
// of entities, not the largest id (ArchiCAD writes ids up to 2^28 for models
// of some ten thousand entities), apart from one word per block of ids (at
// most 4 MiB); a lookup is one load, or one probe of the keyed hash table
// (close to one whatever ids a model holds).
class IdTable {
 public:
  static constexpr int kBlockBits = 12;
  static constexpr std::uint32_t kBlockMask = (1u << kBlockBits) - 1;

  std::uint32_t find(std::uint32_t id) const {
    const std::uint32_t blk = id >> kBlockBits;
    if (blk < blocks_.size()) {
      const std::uint32_t b = blocks_[blk];
      if (b != 0) return dense_[(static_cast<std::size_t>(b - 1) << kBlockBits) | (id & kBlockMask)];
    }
    return sparse_.find(id);
  }

  // From the id of every entity in entity order (the lists one after the
  // other); a later entity with the same id takes the entry over.
  static IdTable build(std::span<const std::span<const std::uint32_t>> ids_in_order, unsigned threads = 1);

  std::size_t memory_bytes() const;
  // Slots a lookup looks at: 1 in a dense block, else the hash table's.
  std::size_t probes(std::uint32_t id) const {
    const std::uint32_t blk = id >> kBlockBits;
    return blk < blocks_.size() && blocks_[blk] != 0 ? 1 : sparse_.probes(id);
  }

 private:
  std::vector<std::uint32_t> blocks_;  // dense block number + 1, or 0
  std::vector<std::uint32_t> dense_;
  FlatMap32 sparse_;
};

struct IfcModel {
  std::string header;
  std::vector<std::string> types;  // distinct type names, upper-cased, first appearance first
  IdTable ids;
  bool refs_resolved = false;

  std::size_t size() const { return size_; }
  // The lookups by entity are always inlined: a split makes them for every
  // entity, and the splitter's files, compiled as one batch, use up GCC's
  // inlining budget for the unit, so which of them it inlines would
  // otherwise change with any edit anywhere in the batch.
  [[gnu::always_inline]] std::uint64_t offset(std::size_t i) const {
    const auto [s, j] = locate(i);
    return s.span[j] >> kLengthBits;
  }
  [[gnu::always_inline]] std::uint64_t length(std::size_t i) const {
    const auto [s, j] = locate(i);
    const std::uint64_t l = s.span[j] & kLengthMask;
    return l != kLengthMask ? l : long_lengths_.at(static_cast<std::uint32_t>(i));
  }
  // Offset and length with one lookup.
  [[gnu::always_inline]] std::pair<std::uint64_t, std::uint64_t> place(std::size_t i) const {
    const auto [s, j] = locate(i);
    const std::uint64_t v = s.span[j], l = v & kLengthMask;
    return {v >> kLengthBits, l != kLengthMask ? l : long_lengths_.at(static_cast<std::uint32_t>(i))};
  }
  [[gnu::always_inline]] std::uint16_t type(std::size_t i) const {
    const auto [s, j] = locate(i);
    return s.type[j];
  }
  const std::string& type_name(std::size_t i) const { return types[type(i)]; }
  // The entity's reference words, in the order they occur in it.
  [[gnu::always_inline]] std::span<const std::uint32_t> neighbours(std::size_t i) const {
    const auto [s, j] = locate(i);
    return {s.refs.data() + s.ref_start[j], s.refs.data() + s.ref_start[j + 1]};
  }
  // first_ref counts within the entity's segment (see below).
  IfcEntity entity(std::size_t i) const {
    const auto [s, j] = locate(i);
    return {offset(i), length(i), s.ref_start[j], s.ref_start[j + 1] - s.ref_start[j], s.type[j]};
  }
  // The entity index a raw (unresolved) word names, or kUnresolved.
  std::uint32_t resolve_id(std::uint32_t id) const {
    const std::uint32_t v = ids.find(id);
    return v == 0 ? kUnresolved : v - 1;
  }

  // Offsets take 40 bits, lengths 24; longer entities keep their length
  // aside. Packed so that a 1 GB model's index stays small.
  static constexpr int kLengthBits = 24;
  static constexpr std::uint64_t kLengthMask = (1ull << kLengthBits) - 1;
  static constexpr std::uint64_t kMaxOffset = (1ull << (64 - kLengthBits)) - 1;

  // The index is kept in the segments the scan's threads made, one after
  // the other in file order (copying them into one would cost as much
  // memory again); a table by blocks of entities finds an entity's segment.
  struct Segment {
    std::size_t base = 0;                // index of its first entity
    PodVector<std::uint64_t> span;       // offset << 24 | length
    PodVector<std::uint32_t> ref_start;  // entities + 1 entries, into refs
    PodVector<std::uint16_t> type;
    PodVector<std::uint32_t> refs;
  };
  static constexpr int kSegmentBlockBits = 12;

  [[gnu::always_inline]] std::pair<const Segment&, std::size_t> locate(std::size_t i) const {
    std::size_t k = segment_of_block_[i >> kSegmentBlockBits];
    while (i >= segment_end_[k]) ++k;
    return {segments_[k], i - segments_[k].base};
  }
  const std::vector<Segment>& segments() const { return segments_; }
  std::vector<Segment>& segments() { return segments_; }
  // After the segments are filled: sets up the lookup.
  void index_segments();

 private:
  std::vector<Segment> segments_;
  std::vector<std::size_t> segment_end_;
  std::vector<std::uint32_t> segment_of_block_;
  std::size_t size_ = 0;

 public:
  std::unordered_map<std::uint32_t, std::uint64_t> long_lengths_;
};

// Reads the header and scans the data section: one pass over the file,
// split over up to `threads` threads for large models.
Result<IfcModel> read_model(fs::FileSystem& files, const std::filesystem::path& path, unsigned threads);

// The header of an open model: through the line that ends it.
Result<std::string> read_header(const ReadFile& file);

// Turns every reference word into the index of the entity it names (or
// kUnresolved), keeping bit 31.
void resolve_references(IfcModel& model, unsigned threads);

}  // namespace dorv::ifcsplit
