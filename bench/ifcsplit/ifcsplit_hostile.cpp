// ifcsplit-hostile KIND OUT [WALLS [STOREYS]]: writes a model made to hurt
// the splitter, or its ordinary twin, for ifcsplit-bench to time:
//   dense      ordinary ids, every wall an IFCWALL (the twin of flooded)
//   flooded    ids that crowd a table hashed by a fixed multiplication
//   distinct   a type name per wall, the names differing at their end
//   colliding  a type name per wall, alike in length, start and end
//   chain      storeys each aggregated under the one before
// WALLS per storey (default 2500), STOREYS (default 4).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "hostile_models.h"
#include "ifcsplit/file_io.h"

int main(int argc, char** argv) {
  using dorv::ifcsplit::test::HostileModel;
  if (argc < 3 || argc > 5) {
    std::cerr << "usage: ifcsplit-hostile dense|flooded|distinct|colliding|chain OUT [WALLS [STOREYS]]\n";
    return 2;
  }
  const std::string_view kind = argv[1];
  HostileModel m{.storeys = 4, .walls = 2500};
  if (argc > 3) m.walls = std::strtoull(argv[3], nullptr, 10);
  if (argc > 4) m.storeys = std::strtoull(argv[4], nullptr, 10);
  if (kind == "flooded") {
    m.ids = HostileModel::Ids::flooded;
  } else if (kind == "distinct") {
    m.names = HostileModel::Names::distinct;
  } else if (kind == "colliding") {
    m.names = HostileModel::Names::colliding;
  } else if (kind == "chain") {
    m.chain = true;
  } else if (kind != "dense") {
    std::cerr << "unknown kind " << kind << "\n";
    return 2;
  }
  const std::string text = dorv::ifcsplit::test::hostile_model_text(m);
  auto out = dorv::ifcsplit::WriteFile::create(dorv::fs::disk_files(), argv[2]);
  if (!out || !out->write_all(text.data(), text.size()) || !out->close()) {
    std::cerr << "cannot write " << argv[2] << "\n";
    return 1;
  }
  std::fprintf(stderr, "%s: %zu storeys, %zu walls each, %zu entities, %.1f KB\n", argv[2], m.storeys, m.walls,
               dorv::ifcsplit::test::hostile_entity_count(m), text.size() / 1e3);
  return 0;
}
