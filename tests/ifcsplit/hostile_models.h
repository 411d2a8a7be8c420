#pragma once
// Models made to hurt the splitter, and their ordinary twins: a project,
// site and building, storeys, and walls contained in the storeys, each wall
// with a placement. What can be turned hostile:
// - ids: every id drawn from ids that crowd one run of a table whose slot is
//   a fixed multiplicative hash (the top bits of id * 0x9E3779B97F4A7C15);
// - names: each wall with a type name of its own, the names all of one
//   length and alike in their first and last eight bytes;
// - chain: each storey aggregated under the one before, so every part
//   file carries all storeys above its own.
// Used by the tests and by ifcsplit-hostile, which writes them for the
// benchmark.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/concat.h"
namespace dorv::ifcsplit::test {

struct HostileModel {
  enum class Ids { dense, flooded };
  enum class Names { plain, distinct, colliding };  // plain: every wall is an IFCWALL
  std::size_t storeys = 4;
  std::size_t walls = 1000;  // per storey
  Ids ids = Ids::dense;
  Names names = Names::plain;
  bool chain = false;
};

// The first n ids x (from 1 up) whose product x * 0x9E3779B97F4A7C15 has its
// top six bits clear: under that hash they fill the first 64th of any table,
// which then overflows into one long run.
inline std::vector<std::uint32_t> flooded_ids(std::size_t n) {
  std::vector<std::uint32_t> ids;
  ids.reserve(n);
  for (std::uint64_t x = 1; ids.size() < n && x < 0x80000000u; ++x)
    if (((x * 0x9E3779B97F4A7C15ull) >> 58) == 0) ids.push_back(static_cast<std::uint32_t>(x));
  return ids;
}

// The wall type name of wall k: distinct names differ at their end,
// colliding ones in their middle only.
inline std::string wall_type(HostileModel::Names names, std::size_t k) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08zu", k);
  switch (names) {
    case HostileModel::Names::plain: return "IFCWALL";
    case HostileModel::Names::distinct: return std::string("IFCXAAAAAAAAAAAAAAAA") + digits;
    case HostileModel::Names::colliding: break;
  }
  return std::string("IFCXAAAAAAAA") + digits + "ZZZZZZZZ";
}

inline std::size_t hostile_entity_count(const HostileModel& m) {
  const std::size_t aggregations = 2 + (m.chain ? m.storeys : 1);
  return 3 + aggregations + m.storeys * (2 + m.walls * 4);
}

inline std::string hostile_model_text(const HostileModel& m) {
  const std::size_t count = hostile_entity_count(m);
  std::vector<std::uint32_t> ids;
  if (m.ids == HostileModel::Ids::flooded) {
    ids = flooded_ids(count);
  } else {
    for (std::size_t i = 1; i <= count; ++i) ids.push_back(static_cast<std::uint32_t>(i));
  }
  std::size_t next = 0;
  auto id = [&] { return concat("#", std::to_string(ids.at(next++))); };
  std::string out = "ISO-10303-21;\nHEADER;\nFILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n";
  auto line = [&](const std::string& name, const std::string& rest) { out += name + "=" + rest + ";\n"; };

  const std::string project = id(), site = id(), building = id();
  line(project, "IFCPROJECT('p',$,'Project',$,$,$,$,$,$)");
  line(site, "IFCSITE('s',$,'Site',$,$,$,$,$,$,$,$,$,$,$)");
  line(building, "IFCBUILDING('b',$,'Building',$,$,$,$,$,$,$,$,$)");
  line(id(), "IFCRELAGGREGATES('a1',$,$,$," + project + ",(" + site + "))");
  line(id(), "IFCRELAGGREGATES('a2',$,$,$," + site + ",(" + building + "))");
  std::vector<std::string> storeys;
  for (std::size_t s = 0; s < m.storeys; ++s) {
    storeys.push_back(id());
    line(storeys.back(), "IFCBUILDINGSTOREY('st',$,'Level " + std::to_string(s + 1) + "',$,$,$,$,$,$,$)");
  }
  if (m.chain) {
    for (std::size_t s = 0; s < m.storeys; ++s)
      line(id(), "IFCRELAGGREGATES('a3',$,$,$," + (s == 0 ? building : storeys[s - 1]) + ",(" + storeys[s] + "))");
  } else {
    std::string list;
    for (const auto& s : storeys) list += (list.empty() ? "" : ",") + s;
    line(id(), "IFCRELAGGREGATES('a3',$,$,$," + building + ",(" + list + "))");
  }
  std::size_t wall_number = 0;
  for (std::size_t s = 0; s < m.storeys; ++s) {
    std::string walls;
    for (std::size_t w = 0; w < m.walls; ++w) {
      const std::string point = id(), axes = id(), place = id(), wall = id();
      line(point, "IFCCARTESIANPOINT((0.,0.,0.))");
      line(axes, "IFCAXIS2PLACEMENT3D(" + point + ",$,$)");
      line(place, "IFCLOCALPLACEMENT($," + axes + ")");
      line(wall, wall_type(m.names, wall_number++) + "('w',$,'Wall',$,$," + place + ",$,$)");
      walls += (walls.empty() ? "" : ",") + wall;
    }
    line(id(), "IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(" + walls + ")," + storeys[s] + ")");
  }
  out += "ENDSEC;\nEND-ISO-10303-21;\n";
  return out;
}

}  // namespace dorv::ifcsplit::test
