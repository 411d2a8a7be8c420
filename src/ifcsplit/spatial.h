#pragma once
// The spatial structure of a model: the relations that place elements in
// storeys and other spatial elements, the parts the model is split into and
// which entities belong to which part.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "ifcsplit/flat_map.h"
#include "ifcsplit/model.h"

namespace dorv::ifcsplit {

inline constexpr std::uint16_t kNoPart = 0xFFFF;
inline constexpr std::size_t kMaxParts = 65'534;

// One of the 16 spatial type names.
bool ifc_spatial_kind(std::string_view type_name);

// What the splitter needs to know of each distinct type name.
struct TypeInfo {
  enum Flag : std::uint8_t {
    spatial = 1,
    walk_boundary = 2,  // spatial, but not a space, spatial zone or external spatial element
    relation = 4,       // begins with "IFCREL"
    opening = 8,        // IFCOPENINGELEMENT
    storey = 16,
    styled_item = 32,
  };
  enum class Rel : std::uint8_t { other, contained, aggregates, nests, voids };
  std::vector<std::uint8_t> flags;
  std::vector<Rel> rel;

  explicit TypeInfo(const IfcModel& model);
  bool has(const IfcModel& m, std::size_t entity, Flag f) const { return flags[m.type(entity)] & f; }
};

// Lists of entity indexes by key; only looked up by key.
class IndexLists {
 public:
  void append(std::uint32_t key, std::span<const std::uint32_t> values);
  std::span<const std::uint32_t> find(std::uint32_t key) const {
    const std::uint32_t s = slot_.find(key);
    return s ? std::span<const std::uint32_t>(lists_[s - 1]) : std::span<const std::uint32_t>();
  }
  bool contains_key(std::uint32_t key) const { return slot_.find(key) != 0; }

 private:
  FlatMap32 slot_;  // key -> list + 1
  std::vector<std::vector<std::uint32_t>> lists_;
};

struct Relations {
  std::vector<std::uint32_t> relations;               // every IFCREL* entity, in file order
  std::vector<std::uint32_t> styled_items;            // every IFCSTYLEDITEM, in file order
  std::vector<std::uint32_t> containment_structures;  // per containment record, in file order
  IndexLists contains;                                // structure -> elements
  IndexLists children;                                // parent -> children (aggregation and nesting)
  IndexLists openings;                                // element -> openings
  FlatMap32 parent_of;                                // child -> parent + 1; the first relation naming a child sets it

  std::uint32_t parent(std::uint32_t child) const {
    const std::uint32_t p = parent_of.find(child);
    return p ? p - 1 : kUnresolved;
  }
};

// Needs resolved references.
Relations collect_relations(const IfcModel& model, const TypeInfo& types, unsigned threads = 1);
std::vector<std::uint32_t> choose_part_roots(const IfcModel& model, const TypeInfo& types, const Relations& rel,
                                             unsigned threads = 1);
std::vector<std::uint16_t> assign_parts(const IfcModel& model, const TypeInfo& types, const Relations& rel,
                                        const std::vector<std::uint32_t>& roots);

}  // namespace dorv::ifcsplit
