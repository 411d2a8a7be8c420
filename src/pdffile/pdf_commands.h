#pragma once
// The page commands on documents known to the window: the recent list,
// slots, copies, chunked writes, save-as and export.
#include "base/command_table.h"

namespace dorv::pdffile {

// At once: dorv_pdf_recent, dorv_pdf_reopen, dorv_pdf_read, dorv_pdf_count,
// dorv_pdf_opened, dorv_pdf_reveal, dorv_pdf_folder_pics, dorv_pdf_copy,
// dorv_pdf_write. Tasks (they wait for a dialog): dorv_pdf_save_as,
// dorv_pdf_export. The bodies take Opened from the managed state.
void add_pdf_commands(CommandTable& table);

}  // namespace dorv::pdffile
