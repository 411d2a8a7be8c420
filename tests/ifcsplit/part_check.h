#pragma once
// Checks shared by the split tests: reading a part file back and judging
// whether it is a well-formed, self-contained exchange structure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ifcsplit/model.h"
#include "temp_dir.h"

namespace dorv::ifcsplit::test {

namespace stdfs = std::filesystem;

// A real model of a small house with its storeys.
inline const stdfs::path kHouse = stdfs::path(DORV_TEST_DATA) / "house.ifc";

inline std::string slurp(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const stdfs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using dorv::test::TempDir;

// A part file as read back: its entities by id, with their bytes.
struct PartFile {
  std::string bytes;
  std::map<std::uint32_t, std::string> entities;  // id -> text
  std::vector<std::uint32_t> order;               // ids in file order
  std::set<std::uint32_t> ids() const {
    std::set<std::uint32_t> s(order.begin(), order.end());
    return s;
  }
};

inline std::uint32_t id_of(std::string_view entity) {
  return static_cast<std::uint32_t>(std::strtoul(std::string(entity.substr(1, 12)).c_str(), nullptr, 10));
}

// Reads a part file and checks, against the model it came from: the
// model's header first; then only entities, each followed by exactly one
// line feed; the two closing lines last; every reference resolves in the
// file unless it already dangles in the model; no id twice. Problems are
// reported as test failures.
inline PartFile check_part_file(const stdfs::path& part, const IfcModel& model) {
  PartFile out;
  out.bytes = slurp(part);
  const std::string& b = out.bytes;
  EXPECT_TRUE(b.starts_with(model.header)) << part;
  EXPECT_TRUE(b.ends_with("\nENDSEC;\nEND-ISO-10303-21;\n")) << part;
  auto read = read_model(dorv::fs::disk_files(), part, 1);
  if (!read) {
    ADD_FAILURE() << part << ": " << read.error().text;
    return out;
  }
  const IfcModel& m = *read;
  EXPECT_EQ(m.header, model.header) << part;
  std::uint64_t at = m.header.size();
  for (std::size_t e = 0; e < m.size(); ++e) {
    if (m.offset(e) != at) {
      ADD_FAILURE() << part << ": text between entities before offset " << m.offset(e);
      return out;
    }
    at = m.offset(e) + m.length(e);
    EXPECT_EQ(b[at], '\n') << part << " after entity at " << m.offset(e);
    ++at;
    const std::string text = b.substr(m.offset(e), m.length(e));
    const std::uint32_t id = id_of(text);
    EXPECT_TRUE(out.entities.emplace(id, text).second) << part << ": #" << id << " twice";
    out.order.push_back(id);
    for (std::uint32_t w : m.neighbours(e)) {
      const std::uint32_t ref = w & kRefMask;
      EXPECT_TRUE(m.ids.find(ref) != 0 || model.ids.find(ref) == 0)
          << part << ": #" << id << " refers to #" << ref << ", which is not in the file";
    }
  }
  EXPECT_EQ(at + 26, b.size()) << part << ": text after the last entity";
  return out;
}

}  // namespace dorv::ifcsplit::test
