#pragma once
// A second launch hands its files to the running copy.
#include <cstdint>
#include <string>
#include <vector>

#include "base/app.h"
#include "platform/single_instance.h"

namespace dorv::pdffile {

// The page hook that tells the page of new slots.
std::string more_files_script(const std::vector<std::uint64_t>& slots);

// The single-instance callback: records the launch's files in the recent
// list, registers them in Opened, brings the window "main" to the front and
// runs the page hook when there are slots. Main thread.
void on_second_instance(App& app, platform::SecondLaunch launch);

}  // namespace dorv::pdffile
