/*
 * Checks the script text that splash_script returns for a host name. The overlay's inline styles
 * and the word are matched as exact substrings. The host is then cut back out of the script by
 * embedded_site and compared as a whole literal, which pins down how each character that could
 * close the string, the statement or the script element gets escaped.
 */
#include "main/splash_script.h"

#include <gtest/gtest.h>

#include <string>

namespace dorv {
namespace {

// The overlay's look is fixed text; a changed letter changes what users see.
TEST(SplashScript, OverlayAndWordCarryTheirExactInlineStyles) {
  std::string js = splash_script("dorv.example");
  EXPECT_NE(js.find(R"(overlay.setAttribute("style", "position:fixed;inset:0;z-index:2147483647;display:flex;)"
                    R"(flex-direction:column;align-items:center;justify-content:center;gap:18px;background:#0B302D;)"
                    R"(transition:opacity .45s ease;font:600 15px/1.2 system-ui,'Segoe UI',sans-serif;)"
                    R"(letter-spacing:.2em;color:#F4EFE6");)"),
            std::string::npos);
  EXPECT_NE(js.find(R"(word.setAttribute("style", "opacity:.85");)"), std::string::npos);
  EXPECT_NE(js.find(R"(word.textContent = "DORV";)"), std::string::npos);
}

// Returns the text between "var site = " and the next ";\n", which is the literal as written into
// the script, or "<missing>" when the marker is absent.
std::string embedded_site(const std::string& js) {
  const std::string head = "var site = ";
  auto at = js.find(head);
  if (at == std::string::npos) return "<missing>";
  at += head.size();
  // If no ";\n" follows the marker, find gives npos; npos - at is still larger than what remains,
  // so substr takes the rest of the script.
  return js.substr(at, js.find(";\n", at) - at);
}

TEST(SplashScript, SiteHostBecomesOneStringLiteral) {
  EXPECT_EQ(embedded_site(splash_script("dorv.example")), R"("dorv.example")");
  EXPECT_EQ(embedded_site(splash_script("app-1.dorv.example")), R"("app-1.dorv.example")");
  // Nothing of a host can end the literal or the line it stands on.
  EXPECT_EQ(embedded_site(splash_script("a\";alert(1)//\\\n</script>")),
            R"("a\u0022\u003balert\u00281\u0029\u002f\u002f\u005c\u000a\u003c\u002fscript\u003e")");
  EXPECT_EQ(embedded_site(splash_script("x\xE2\x80\xA8y")), R"("x\u2028y")");
  EXPECT_EQ(embedded_site(splash_script("")), R"("")");
}

}  // namespace
}  // namespace dorv
