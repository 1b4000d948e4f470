#include "ui_assets.hpp"

#include <gtest/gtest.h>

namespace tovrinax {
namespace {

// A browser takes the pages' files brotli-compressed: it gets each file as the program carries it
// and nothing is unpacked for it; any other client gets the file unpacked.
TEST(UiAssets, a_client_taking_brotli_gets_the_carried_bytes_unpacked_by_nobody) {
  ASSERT_FALSE(embedded_ui_assets().empty());
  for (const auto& carried : embedded_ui_assets()) {
    SCOPED_TRACE(carried.path);
    auto packed = find_ui_asset(carried.path, true);
    ASSERT_TRUE(packed);
    EXPECT_TRUE(packed->body.empty());
    EXPECT_EQ(static_cast<const void*>(packed->brotli.data()), static_cast<const void*>(carried.data));
    EXPECT_EQ(packed->brotli.size(), carried.size);
    EXPECT_EQ(packed->mime, carried.mime);
    auto plain = find_ui_asset(carried.path);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->body.size(), carried.raw_size);
    EXPECT_EQ(plain->brotli, packed->brotli);
  }
  EXPECT_FALSE(find_ui_asset("/assets/none.js", true));
}

TEST(UiAssets, page_routes_and_the_not_found_page_come_in_the_form_asked) {
  struct Case {
    const char* path;
    int status;  // 0: nothing
  };
  for (auto [path, status] : {Case{"/", 200}, Case{"/settings", 200}, Case{"/settings/", 200}, Case{"/no-such-page", 404},
                              Case{"/assets/no-such-file.js", 0}}) {
    for (bool packed_taken : {false, true}) {
      SCOPED_TRACE(std::string(path) + (packed_taken ? " packed" : " unpacked"));
      auto page = find_page_asset(path, packed_taken);
      ASSERT_EQ(page.has_value(), status != 0);
      if (!page) continue;
      EXPECT_EQ(page->status, status);
      EXPECT_EQ(page->mime.starts_with("text/html"), true);
      EXPECT_FALSE(page->brotli.empty());
      EXPECT_EQ(page->body.empty(), packed_taken);
    }
  }
}

}  // namespace
}  // namespace tovrinax
