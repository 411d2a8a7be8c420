/*
 * Performs the program's half of an update's start check: build the context, optionally load the
 * web side, then print the version.
 */
#include "main/self_check.h"

#include <cstdio>

#include "main/app_context.h"
#include "update/update_steps.h"

namespace dorv {

int run_self_check(const std::function<Result<void>()>& load_web_side) {
  AppContext ctx = app_context(embedded_assets());  // a broken configuration ends the program here
  if (load_web_side) {
    if (auto loaded = load_web_side(); !loaded) {
      std::fprintf(stderr, "DORV could not start: %s\n", loaded.error().text.c_str());
      return 1;
    }
  }
  std::printf("%s\n", update::version_text(ctx.config.version).c_str());
  // A failed flush counts as failure, since the checker reads the version from standard output.
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace dorv
