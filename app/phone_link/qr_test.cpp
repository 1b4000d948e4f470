/*
 * Checks the encoder at its size borders and then reads a finished grid the way a scanner would,
 * from the finder patterns to the format information.
 */
#include "phone_link/qr.hpp"

#include <gtest/gtest.h>

namespace tovrinax::phone_link {
namespace {

TEST(PhoneQrCode, takes_the_smallest_version_up_to_twenty) {
  // The sizes sit on both sides of a border: 14 bytes are the last that fit version 1 (21 modules
  // a side), 15 need version 2 (25 modules).
  const std::pair<std::size_t, int> cases[] = {{1, 1}, {14, 1}, {15, 2}, {180, 9}, {181, 10}, {666, 20}};
  for (const auto& [bytes, version] : cases) {
    auto code = encode_qr_text(std::string(bytes, 'x'));
    ASSERT_TRUE(code) << bytes;
    EXPECT_EQ(code->version, version) << bytes;
    EXPECT_EQ(code->size, 4 * version + 17);
  }
  EXPECT_FALSE(encode_qr_text(std::string(667, 'x')));
  EXPECT_FALSE(encode_qr_text(""));
}

TEST(PhoneQrCode, rows_are_the_bare_module_grid) {
  const std::string text = "tovrinax://pair?v=1&h=10.77.0.1&p=50000&f=abc&c=def&n=B%C3%BCro";
  auto code = encode_qr_text(text);
  ASSERT_TRUE(code);
  ASSERT_EQ(code->rows.size(), static_cast<std::size_t>(code->size));
  for (const auto& row : code->rows) {
    EXPECT_EQ(row.size(), static_cast<std::size_t>(code->size));
    EXPECT_EQ(row.find_first_not_of("01"), std::string::npos);
  }
  const int n = code->size;
  // A finder pattern in three corners, starting at the very edge (no quiet zone).
  for (auto [top, left] : {std::pair{0, 0}, {0, n - 7}, {n - 7, 0}}) {
    EXPECT_EQ(code->rows[top].substr(left, 7), "1111111");
    EXPECT_EQ(code->rows[top + 1].substr(left, 7), "1000001");
    EXPECT_EQ(code->rows[top + 3].substr(left, 7), "1011101");
  }
  EXPECT_EQ(code->rows[n - 8][8], '1');  // the dark module

  // The format information beside the top-left finder: error correction M and a valid code word.
  auto bit = [&](int row, int column) { return code->rows[row][column] == '1' ? 1u : 0u; };
  unsigned bits = 0;
  // Row 6 is left out because the timing pattern runs there; bit 6 comes from row 7 instead.
  for (int i = 0; i <= 5; ++i) bits |= bit(i, 8) << i;
  bits |= bit(7, 8) << 6 | bit(8, 8) << 7 | bit(8, 7) << 8;
  for (int i = 9; i < 15; ++i) bits |= bit(8, 14 - i) << i;
  // The QR standard stores the format bits XORed with this mask, so it is taken off first.
  bits ^= 0x5412;
  const unsigned data = bits >> 10;
  EXPECT_EQ(data >> 3, 0u);  // level bits 00: M
  unsigned remainder = data;
  // Ten steps of polynomial division give the check bits. For data 1 the remainder grows to 512,
  // and the tenth step makes it 0x400 ^ 0x537 = 0x137.
  for (int i = 0; i < 10; ++i) remainder = (remainder << 1) ^ ((remainder >> 9) * 0x537);
  EXPECT_EQ(remainder & 0x3FF, bits & 0x3FF);
  EXPECT_EQ(encode_qr_text(text)->rows, code->rows);
}

}  // namespace
}  // namespace tovrinax::phone_link
