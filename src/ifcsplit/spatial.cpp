/*
 * Classifies the model's type names, gathers the relations that place entities in the spatial
 * structure, picks the part roots and gives each entity a part. TypeInfo flags each distinct type
 * once. collect_relations uses those flags to file containment, aggregation, nesting and voiding
 * relations into lists looked up by key. choose_part_roots takes the storeys, then the other
 * spatial structures that contain elements. assign_parts walks out from each root through those
 * lists. The calls must run in that order, after references are resolved.
 */
#include "ifcsplit/spatial.h"

#include <array>

#include "ifcsplit/parallel.h"

namespace dorv::ifcsplit {

namespace {

// ifc_spatial_kind matches against these names; the three that walked_into names get the spatial
// flag without walk_boundary.
constexpr std::array<std::string_view, 16> kSpatialTypes = {
    "IFCPROJECT",
    "IFCSITE",
    "IFCBUILDING",
    "IFCBUILDINGSTOREY",
    "IFCSPACE",
    "IFCSPATIALZONE",
    "IFCEXTERNALSPATIALELEMENT",
    "IFCFACILITY",
    "IFCFACILITYPART",
    "IFCROAD",
    "IFCROADPART",
    "IFCRAILWAY",
    "IFCRAILWAYPART",
    "IFCBRIDGE",
    "IFCBRIDGEPART",
    "IFCMARINEFACILITY",
};

// The spatial types a part's walk enters like elements.
bool walked_into(std::string_view t) {
  return t == "IFCSPACE" || t == "IFCSPATIALZONE" || t == "IFCEXTERNALSPATIALELEMENT";
}

// A neighbour word carries its reference under kRefMask; resolved() rejects kUnresolved, and
// top_level() separates words with kNestedBit clear from the nested ones.
bool resolved(std::uint32_t w) { return (w & kRefMask) != kUnresolved; }
bool top_level(std::uint32_t w) { return (w & kNestedBit) == 0; }

}  // namespace

bool ifc_spatial_kind(std::string_view type_name) {
  for (auto t : kSpatialTypes)
    if (t == type_name) return true;
  return false;
}

TypeInfo::TypeInfo(const IfcModel& model) : flags(model.types.size(), 0), rel(model.types.size(), Rel::other) {
  for (std::size_t i = 0; i < model.types.size(); ++i) {
    const std::string_view t = model.types[i];
    std::uint8_t f = 0;
    // Spatial types outside walked_into also get walk_boundary, so assign_parts stops at them
    // unless they are the walk's own root.
    if (ifc_spatial_kind(t)) f |= walked_into(t) ? spatial : spatial | walk_boundary;
    if (t.size() >= 6 && t.starts_with("IFCREL")) f |= relation;
    if (t == "IFCOPENINGELEMENT") f |= opening;
    if (t == "IFCBUILDINGSTOREY") f |= storey;
    if (t == "IFCSTYLEDITEM") f |= styled_item;
    flags[i] = f;
    if (t == "IFCRELCONTAINEDINSPATIALSTRUCTURE") rel[i] = Rel::contained;
    if (t == "IFCRELAGGREGATES") rel[i] = Rel::aggregates;
    if (t == "IFCRELNESTS") rel[i] = Rel::nests;
    if (t == "IFCRELVOIDSELEMENT") rel[i] = Rel::voids;
  }
}

void IndexLists::append(std::uint32_t key, std::span<const std::uint32_t> values) {
  // slot_ holds the list index + 1, so that 0 can mean absent. A key seen for the first time gets
  // lists_.size() + 1 and a new list. A repeated key gets its old slot back, and its values extend
  // the list it already has.
  const std::uint32_t s = slot_.insert(key, static_cast<std::uint32_t>(lists_.size()) + 1);
  if (s == lists_.size() + 1) lists_.emplace_back();
  auto& list = lists_[s - 1];
  list.insert(list.end(), values.begin(), values.end());
}

namespace {

// The entities, in file order, whose type has any of the flags.
std::vector<std::uint32_t> entities_with(const IfcModel& model, const TypeInfo& types, std::uint8_t flags,
                                         unsigned threads) {
  // Each slice fills its own vector, and the vectors are joined in slice order, so the result
  // keeps file order whatever the thread count.
  const std::size_t slice = slice_size(model.size(), threads);
  std::vector<std::vector<std::uint32_t>> found((model.size() + slice - 1) / slice);
  for_slices(model.size(), threads, [&](std::size_t k, std::size_t from, std::size_t to) {
    for (std::size_t e = from; e < to; ++e)
      if (types.flags[model.type(e)] & flags) found[k].push_back(static_cast<std::uint32_t>(e));
  });
  std::vector<std::uint32_t> all;
  for (const auto& f : found) all.insert(all.end(), f.begin(), f.end());
  return all;
}

}  // namespace

Relations collect_relations(const IfcModel& model, const TypeInfo& types, unsigned threads) {
  Relations r;
  std::vector<std::uint32_t> top, nested;
  // Styled items are only listed. Every relation is listed even when its kind is other, but only
  // the four known kinds are filed below.
  for (std::uint32_t e : entities_with(model, types, TypeInfo::styled_item | TypeInfo::relation, threads)) {
    const std::uint8_t f = types.flags[model.type(e)];
    if (f & TypeInfo::styled_item) {
      r.styled_items.push_back(e);
      continue;
    }
    r.relations.push_back(e);
    const TypeInfo::Rel kind = types.rel[model.type(e)];
    if (kind == TypeInfo::Rel::other) continue;

    top.clear();
    nested.clear();
    for (std::uint32_t w : model.neighbours(e)) {
      if (!resolved(w)) continue;
      (top_level(w) ? top : nested).push_back(w & kRefMask);
    }
    switch (kind) {
      case TypeInfo::Rel::contained:
        if (top.empty()) break;
        // The last top-level reference is taken as the structure and the nested ones as its
        // elements. For example, top {#5, #40} with nested {#7, #8} files #7 and #8 under #40.
        r.containment_structures.push_back(top.back());
        r.contains.append(top.back(), nested);
        break;
      case TypeInfo::Rel::aggregates:
      case TypeInfo::Rel::nests:
        if (top.empty()) break;
        // Parents are stored + 1 so that 0 means none.
        for (std::uint32_t child : nested) r.parent_of.insert(child, top.back() + 1);
        r.children.append(top.back(), nested);
        break;
      case TypeInfo::Rel::voids:
        // Owner history, voided element, opening; without an owner history
        // the relation is not read.
        if (top.size() < 3) break;
        // top[1] is the voided element and top[2] its single opening.
        r.openings.append(top[1], std::span<const std::uint32_t>(&top[2], 1));
        break;
      case TypeInfo::Rel::other: break;
    }
  }
  return r;
}

std::vector<std::uint32_t> choose_part_roots(const IfcModel& model, const TypeInfo& types, const Relations& rel,
                                             unsigned threads) {
  std::vector<std::uint32_t> roots = entities_with(model, types, TypeInfo::storey, threads);
  FlatMap32 chosen;
  // chosen keeps a structure from being added twice, whether it is a storey that also contains
  // elements or is named by several containment records.
  for (std::uint32_t e : roots) chosen.set(e, 1);
  for (std::uint32_t s : rel.containment_structures) {
    if (!types.has(model, s, TypeInfo::spatial) || chosen.find(s)) continue;
    roots.push_back(s);
    chosen.set(s, 1);
  }
  // Cutting the roots at kMaxParts keeps every part index below kNoPart in 16 bits.
  if (roots.size() > kMaxParts) roots.resize(kMaxParts);
  return roots;
}

std::vector<std::uint16_t> assign_parts(const IfcModel& model, const TypeInfo& types, const Relations& rel,
                                        const std::vector<std::uint32_t>& roots) {
  std::vector<std::uint16_t> part_of(model.size(), kNoPart);
  std::vector<std::uint32_t> stack;
  auto expand = [&](std::uint32_t n) {
    for (std::uint32_t x : rel.contains.find(n)) stack.push_back(x);
    for (std::uint32_t x : rel.children.find(n)) stack.push_back(x);
    for (std::uint32_t x : rel.openings.find(n)) stack.push_back(x);
  };
  for (std::size_t p = 0; p < roots.size(); ++p) {
    const std::uint32_t r = roots[p];
    const auto part = static_cast<std::uint16_t>(p);
    // The root is expanded once per walk: a model whose root is its own
    // child or container would otherwise never end the walk.
    bool root_expanded = false;
    stack.assign(1, r);
    while (!stack.empty()) {
      const std::uint32_t n = stack.back();
      stack.pop_back();
      if (n == r) {
        // A root that an earlier walk already claimed keeps that part, but its lists are still
        // walked once.
        if (part_of[r] == kNoPart) part_of[r] = part;
        if (root_expanded) continue;
        root_expanded = true;
      } else {
        // An entity reachable from two roots goes to the first root's part. Because a claimed
        // entity is neither claimed nor expanded again, cycles in the relations end the walk.
        if (types.has(model, n, TypeInfo::walk_boundary) || part_of[n] != kNoPart) continue;
        part_of[n] = part;
      }
      expand(n);
    }
  }
  return part_of;
}

}  // namespace dorv::ifcsplit
