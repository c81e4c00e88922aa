/*
 * Builds the context with no assets and checks its identity, policy, sole updater plugin and
 * per-window permissions against the configuration functions.
 */
#include "orvane/app/context.hpp"

#include <gtest/gtest.h>

#include "orvane/app/config.hpp"

namespace orvane::app {
namespace {

TEST(Context, CarriesIdentityPolicyUpdaterAndPermissions) {
  // A null asset pointer is enough, since nothing checked here reads it.
  fw::Context context = build_context(nullptr);
  EXPECT_EQ(context.identity.product_name, "Orvane");
  EXPECT_EQ(context.identity.version, "0.3.0");
  EXPECT_EQ(context.identity.identifier, "app.orvane");
  EXPECT_EQ(context.security_policy, security_policy());
  ASSERT_EQ(context.plugins.size(), 1u);
  EXPECT_EQ(context.plugins["updater"], updater_config());
  EXPECT_EQ(context.package.version.minor, 3u);

  for (auto label : {"glorn", "settings"}) {
    EXPECT_TRUE(context.permissions.allows(label, fw::kSubscribeCommand)) << label;
    EXPECT_TRUE(context.permissions.allows(label, fw::kUnsubscribeCommand)) << label;
  }
  // An unlisted window is refused, and a listed one is refused any command beyond the two granted.
  EXPECT_FALSE(context.permissions.allows("other", fw::kSubscribeCommand));
  EXPECT_FALSE(context.permissions.allows("glorn", "host|emit"));
}

}  // namespace
}  // namespace orvane::app
