#pragma once
// Names that the document commands make or clean: free copy names beside a
// document, names typed into save dialogs, export names from pages.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace dorv::pdffile {

// Extensions a finished export may have; PDFs leave through save-as.
inline constexpr std::array<std::string_view, 6> EXPORT_TYPES = {"docx", "txt", "html", "jpg", "png", "pptx"};

// The first free copy name in folder for stem: "<stem> - DORV.pdf", then
// "<stem> - DORV 2.pdf" up to " 999". Free means nothing of that name is on
// the disk and this run has not made it. Nothing when all 999 are taken.
std::optional<std::filesystem::path> unique_pdf_name(fs::FileSystem& files, const std::filesystem::path& folder,
                                                     const std::string& stem);

// Drops \ / : * ? " < > | and control characters, then trims Unicode white
// space from both ends.
std::string clean_name(std::string_view name);

// The save-as name the page proposed, cleaned, without its trailing ".pdf"
// endings and with one ".pdf"; nothing when that leaves no name.
std::optional<std::string> proposed_pdf_name(std::string_view name);

// A path whose extension is "pdf" in any letter case: another extension is
// replaced, a name without one gets ".pdf".
std::filesystem::path with_pdf_extension(const std::filesystem::path& p);

// The x-dorv-name header: pairs of hexadecimal digits giving UTF-8 bytes
// (a pair that is not hexadecimal is skipped, a last single digit ignored),
// read with invalid sequences replaced, then cleaned.
std::string decode_export_name(std::string_view hex);

// The lower-cased extension of an export name when it is one of
// EXPORT_TYPES.
std::optional<std::string> export_extension(const std::string& name);

// Full Unicode lower-case mapping of UTF-8 text.
std::string unicode_lower(std::string_view text);

}  // namespace dorv::pdffile
