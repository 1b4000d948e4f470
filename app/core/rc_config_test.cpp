#include "core/config.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

TEST(ReleaseCandidateBuild, identifier_ends_in_dot_rc_and_sets_the_flag_once) {
  auto config = build_app_config();
  EXPECT_EQ(config.identifier, "com.tovrinax.app.rc");
  EXPECT_EQ(config.product_name, "Mirola");
  EXPECT_FALSE(is_release_candidate());
  set_release_candidate_once(identifier_is_release_candidate(config.identifier));
  EXPECT_TRUE(is_release_candidate());
}

}  // namespace
}  // namespace tovrinax
