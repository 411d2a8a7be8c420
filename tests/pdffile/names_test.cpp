/*
 * Tests the name helpers. clean_name strips characters a file name cannot carry, and
 * proposed_pdf_name and with_pdf_extension settle the ".pdf" ending. decode_export_name and
 * export_extension turn a hex-encoded name into a file name and its export type. unicode_lower
 * folds case, and unique_pdf_name picks the first free "Plan - DORV" copy name in a folder.
 */
#include "pdffile/pdf_names.h"

#include "fixture.h"
#include "pdffile/lists.h"

namespace dorv::pdffile::testing {
namespace {

TEST(Names, CleaningDropsForbiddenAndControlCharactersAndTrims) {
  struct Case {
    std::string in, want;
  };
  // The nine path-forbidden characters vanish entirely, as do controls such as tab, DEL and the
  // two-byte C1 control. Spaces are trimmed only at the ends, and letters beyond ASCII stay.
  const Case cases[] = {
      {"  Plan (rev 2).pdf  ", "Plan (rev 2).pdf"},
      {"a/b:c", "abc"},
      {"\\/:*?\"<>|", ""},
      {"a\tb\x7f"
       "c\xC2\x85"
       "d",
       "abcd"},
      {"\xE3\x80\x80Plan\xC2\xA0", "Plan"},  // ideographic space, no-break space
      {" x y ", "x y"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_name(c.in), c.want) << c.in;
}

TEST(Names, SaveAsProposal) {
  struct Case {
    std::string in;
    std::optional<std::string> want;
  };
  // Lowercase ".pdf" endings are stripped, both of them in "a.pdf.pdf". The rest is cleaned and
  // trimmed, and one ".pdf" is put back. An empty rest gives no proposal, and ".PDF" counts as
  // part of the name here.
  const Case cases[] = {
      {"  Plan (rev 2).pdf ", "Plan (rev 2).pdf"},
      {"a/b:c", "abc.pdf"},
      {".pdf", std::nullopt},
      {"   ", std::nullopt},
      {"a.pdf.pdf", "a.pdf"},
      {"a.PDF", "a.PDF.pdf"},
      {"a .pdf", "a.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(proposed_pdf_name(c.in), c.want) << c.in;

  EXPECT_EQ(with_pdf_extension("/d/Plan.txt").native(), "/d/Plan.pdf");
  EXPECT_EQ(with_pdf_extension("/d/Plan").native(), "/d/Plan.pdf");
  // Unlike the proposal, this keeps an uppercase ".PDF". Any other extension is replaced, and a
  // dot-prefixed name like ".hidden" gets ".pdf" added.
  EXPECT_EQ(with_pdf_extension("/d/Plan.PDF").native(), "/d/Plan.PDF");
  EXPECT_EQ(with_pdf_extension("/d/.hidden").native(), "/d/.hidden.pdf");
}

TEST(Names, ExportNameEncoding) {
  struct Case {
    std::string hex, name;
    std::optional<std::string> ext;
  };
  const Case cases[] = {
      {"506c616e2e646f6378", "Plan.docx", "docx"},
      {"506C616E2E646F6378", "Plan.docx", "docx"},
      {"506c616e2e504e47", "Plan.PNG", "png"},
      {"506c616ezz2e646f6378", "Plan.docx", "docx"},
      {"506c616e2e646f63785", "Plan.docx", "docx"},  // a last single digit
      {"506c616e2e706466", "Plan.pdf", std::nullopt},
      {"506c616e", "Plan", std::nullopt},
      {"", "", std::nullopt},
      {"2e747874", ".txt", std::nullopt},
      {"ff2e747874", "\xEF\xBF\xBD.txt", "txt"},
      {"2f2e2e2f782e747874", "..x.txt", "txt"},  // "/../x.txt" loses its slashes
  };
  // Hex digits of either case are decoded two at a time. A pair that is not hex is skipped, and a
  // last odd digit is dropped. The extension is lowercased, and none is given for pdf, for a name
  // without a dot, or for a name that is only an extension. An invalid byte becomes U+FFFD.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_export_name(c.hex), c.name) << c.hex;
    EXPECT_EQ(export_extension(decode_export_name(c.hex)), c.ext) << c.hex;
  }
}

TEST(Names, FullUnicodeLowerCase) {
  // É folds to é, so lowering reaches beyond ASCII.
  EXPECT_EQ(unicode_lower("PLAN \xC3\x89t\xC3\xA9"), "plan \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");  // İ maps to two code points
}

TEST(Names, CopyNamesUpToNoFreeName) {
  TempDir tmp;
  reset_made_paths();
  auto d = tmp.path();
  // The first proposal carries no number; once it is taken, numbering starts at 2.
  EXPECT_EQ(unique_pdf_name(dorv::fs::disk_files(), d, "Plan"), d / "Plan - DORV.pdf");
  write_text(d / "Plan - DORV.pdf", "");
  EXPECT_EQ(unique_pdf_name(dorv::fs::disk_files(), d, "Plan"), d / "Plan - DORV 2.pdf");
  // A name recorded as made in this run counts as taken even though no file exists.
  ASSERT_TRUE(append_made_path(d / "Plan - DORV 2.pdf"));
  EXPECT_EQ(unique_pdf_name(dorv::fs::disk_files(), d, "Plan"), d / "Plan - DORV 3.pdf");
  stdfs::create_symlink(d / "nowhere", d / "Plan - DORV 3.pdf");  // a dangling link is not free
  EXPECT_EQ(unique_pdf_name(dorv::fs::disk_files(), d, "Plan"), d / "Plan - DORV 4.pdf");
  // With the plain name and 2 to 998 taken, 999 is the last free candidate; once it is taken too,
  // there is none.
  for (int i = 4; i <= 998; ++i) write_text(d / ("Plan - DORV " + std::to_string(i) + ".pdf"), "");
  EXPECT_EQ(unique_pdf_name(dorv::fs::disk_files(), d, "Plan"), d / "Plan - DORV 999.pdf");
  write_text(d / "Plan - DORV 999.pdf", "");
  EXPECT_EQ(unique_pdf_name(dorv::fs::disk_files(), d, "Plan"), std::nullopt);
  reset_made_paths();
}

}  // namespace
}  // namespace dorv::pdffile::testing
