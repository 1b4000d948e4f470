/*
 * Holds only in a build whose default identifier is the .rc one.
 */
#include "core/config.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

TEST(ReleaseCandidateBuild, its_configuration_ends_in_dot_rc_and_is_a_release_candidates) {
  auto config = build_app_config();
  EXPECT_EQ(config.identifier, "com.tovrinax.app.rc");
  EXPECT_EQ(config.product_name, "Mirola");
  EXPECT_TRUE(is_release_candidate(config));
  // An explicit identifier decides the answer, even inside a release-candidate build.
  EXPECT_FALSE(is_release_candidate(build_app_config("com.tovrinax.app")));
}

}  // namespace
}  // namespace tovrinax
