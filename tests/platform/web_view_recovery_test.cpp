/*
 * Tests the reload budget, which allows three reloads within any 60 seconds, and the page shown
 * once reloads stop, in which the product name and the link are HTML-escaped.
 */
#include "platform/web_view_recovery.h"

#include <gtest/gtest.h>

namespace dorv::platform {
namespace {

using namespace std::chrono_literals;

TEST(WebViewRecovery, ReloadsAFewTimesAMinuteThenStops) {
  ReloadBudget budget;
  auto t0 = ReloadBudget::Clock::now();
  EXPECT_TRUE(budget.take(t0));
  EXPECT_TRUE(budget.take(t0 + 1s));
  EXPECT_TRUE(budget.take(t0 + 2s));
  // A fourth reload within 60 seconds of the first is refused.
  EXPECT_FALSE(budget.take(t0 + 3s));
  EXPECT_FALSE(budget.take(t0 + 59s));
  EXPECT_TRUE(budget.take(t0 + 60s));  // the first has left the minute
  // The reload at 60s takes the freed slot, so together with those at 1s and 2s the budget is full
  // again.
  EXPECT_FALSE(budget.take(t0 + 60s));
}

TEST(WebViewRecovery, TheStoppedPageLinksTheStartPageWithItsTextEscaped) {
  std::string page = stopped_page("DORV <Model> & \"Co\"", "https://dorv.example/apps/model?a=1&b='2'");
  EXPECT_NE(page.find("The page stopped working in DORV &lt;Model&gt; &amp; &quot;Co&quot;."), std::string::npos);
  EXPECT_NE(page.find("href=\"https://dorv.example/apps/model?a=1&amp;b=&#39;2&#39;\">Reload</a>"), std::string::npos);
  EXPECT_EQ(page.find("<Model>"), std::string::npos);
}

}  // namespace
}  // namespace dorv::platform
