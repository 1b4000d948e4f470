/*
 * Tests the pairing pieces without a server. The text helpers are checked against tables of inputs
 * and results. The code window and the rate limiter get made-up instants, so their time limits are
 * tested to the second without sleeping; one window test instead uses the real elapsed clock
 * across a computer sleep. The pending requests need real threads, one waiting while another
 * answers or clears, and the short pauses there only make it likely that the wait has begun.
 */
#include "phone_link/pairing.hpp"
#include "records/base64.hpp"
#include "testing/computer_sleep.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace tovrinax::phone_link {
namespace {

using namespace std::chrono_literals;

TEST(PhonePairingText, cleans_names_from_outside) {
  const std::pair<std::string, std::string> cases[] = {
      {"  My\u200b  Phone\n", "My Phone"},
      {"a\tb\x01" "c", "a b c"},
      {"\u202eevil\u2066", "evil"},
      {"\ufeff", ""},
      {"x\u2028y", "x y"},
      {"Büro PC", "Büro PC"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(clean_display_label(text, 64), expected) << text;
  EXPECT_EQ(clean_display_label("ab cd", 3), "ab");  // a cut that ends on a blank is trimmed
  // Each of these characters takes three bytes in UTF-8, so keeping four shows that the limit
  // counts characters, not bytes.
  EXPECT_EQ(clean_display_label("藍牙耳機很好", 4), "藍牙耳機");
}

TEST(PhonePairingText, names_the_computer_for_phones) {
  const std::pair<std::string, std::string> cases[] = {
      {"Büro PC", "Büro PC"},
      {" \u200b\t", "Mirola"},
      {std::string(100, 'n'), std::string(64, 'n')},
  };
  // The variable takes precedence over the host name, which makes the result independent of the
  // machine; it is removed afterwards so that later tests do not see it.
  for (const auto& [name, shown] : cases) {
    ::setenv("COMPUTERNAME", name.c_str(), 1);
    EXPECT_EQ(pc_display_name(), shown) << name;
  }
  ::unsetenv("COMPUTERNAME");
}

TEST(PhonePairingText, admits_only_private_and_link_local_peers) {
  const std::pair<std::string, bool> cases[] = {
      {"10.77.0.1", true},        {"172.16.0.1", true},     {"172.31.255.255", true}, {"172.32.0.1", false},
      {"192.168.1.5", true},      {"169.254.3.4", true},    {"127.0.0.1", false},     {"8.8.8.8", false},
      {"0.0.0.0", false},         {"::1", false},           {"fe80::1", true},        {"fc00::2", true},
      {"fd12::1", true},          {"2001:db8::1", false},   {"::ffff:192.168.0.2", true},
      {"::ffff:127.0.0.1", false}, {"not an address", false},
  };
  for (const auto& [address, lan] : cases) EXPECT_EQ(is_lan_address(address), lan) << address;
}

TEST(PhonePairingText, checks_tokens) {
  EXPECT_TRUE(is_valid_token("ab-c", 1, 10, "-"));
  EXPECT_FALSE(is_valid_token("ab-c", 1, 10, ""));
  EXPECT_FALSE(is_valid_token("ab-c", 1, 3, "-"));
  // The last letter is two bytes in UTF-8, neither of them an ASCII letter nor in the extra set.
  EXPECT_FALSE(is_valid_token("abé", 1, 10, "-"));
  // Empty text passes only because the minimum is 0; all_of holds for no characters at all.
  EXPECT_TRUE(is_valid_token("", 0, 10, ""));
  EXPECT_FALSE(is_valid_token("a/b", 1, 10, "-_"));
}

TEST(PhonePairingText, builds_the_pairing_address) {
  // The name is encoded byte by byte: "ü" is the two bytes C3 BC, and a blank becomes %20. The
  // comma between the hosts stays as it is.
  EXPECT_EQ(build_pairing_qr_payload({{"192.168.1.5", "10.0.0.7"}, 50123, "FP_x-1", "code-_9", "Büro PC"}),
            "tovrinax://pair?v=1&h=192.168.1.5,10.0.0.7&p=50123&f=FP_x-1&c=code-_9&n=B%C3%BCro%20PC");
  // The bits 11111011 11111111 split into 62, 63 and, filled up with two zeros, 60, which are '-',
  // '_' and '8'. This covers both characters in which base64url differs from plain base64, and the
  // absent padding.
  EXPECT_EQ(encode_base64url(std::string("\xfb\xff", 2)), "-_8");
  EXPECT_EQ(encode_base64url(random_bytes(16)).size(), 22u);
}

TEST(PhonePairingWindow, counts_wrong_codes_and_closes_on_the_fifth) {
  PairingWindow window;
  const auto start = platform::ElapsedTime{} + 1000s;
  const std::string code = window.open(start);
  EXPECT_EQ(code.size(), 22u);
  bool closed = false;
  // Four failures are the most a window survives, so the right code must still match right after
  // them.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(window.present("wrong", start, closed), CodeCheck::wrong);
  EXPECT_FALSE(closed);
  EXPECT_EQ(window.present(code, start, closed), CodeCheck::match);
  EXPECT_TRUE(closed);
  EXPECT_EQ(window.present(code, start, closed), CodeCheck::expired);  // a code pairs one phone

  // Opening again resets the failure count; with the four old failures kept, the first wrong code
  // here would already close the window.
  const std::string second = window.open(start);
  for (int i = 0; i < 4; ++i) window.present("wrong", start, closed);
  EXPECT_EQ(window.present("wrong", start, closed), CodeCheck::wrong);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(window.is_open(start));
  // Even the right code is refused now, and as expired rather than wrong, because no code is left
  // to compare with.
  EXPECT_EQ(window.present(second, start, closed), CodeCheck::expired);
}

TEST(PhonePairingWindow, expires_at_its_instant_and_a_new_code_replaces_the_old) {
  PairingWindow window;
  const auto start = platform::ElapsedTime{} + 1000s;
  const std::string first = window.open(start);
  const std::string second = window.open(start);
  bool closed = false;
  // The window is open with the second code, so the replaced one is merely wrong and counts as one
  // failure.
  EXPECT_EQ(window.present(first, start, closed), CodeCheck::wrong);
  EXPECT_TRUE(window.is_open(start + 119s));
  EXPECT_FALSE(window.is_open(start + 120s));
  EXPECT_EQ(window.present(second, start + 120s, closed), CodeCheck::expired);
}

// The QR code on the screen when the lid closed must not pair a phone a week later.
TEST(PhonePairingWindow, a_code_shown_before_the_computer_slept_has_expired_when_it_wakes) {
  // On Linux the steady clock stands still while the computer is suspended, so a window timed by
  // it would still be open on waking. The three findings are joined into one text, which shows
  // them together when the comparison fails.
  auto seen = testing::run_across_sleep(std::chrono::days(7), [](const std::function<void()>& sleep) {
    PairingWindow window;
    const std::string code = window.open(platform::ElapsedClock::now());
    const bool open_before = window.is_open(platform::ElapsedClock::now());
    sleep();
    const bool open_after = window.is_open(platform::ElapsedClock::now());
    bool closed = false;
    const bool expired = window.present(code, platform::ElapsedClock::now(), closed) == CodeCheck::expired;
    return fmt::format("open before {}, after {}, code expired {}", open_before, open_after, expired);
  });
  // An error from the helper skips the test instead of failing it.
  if (!seen) GTEST_SKIP() << seen.error();
  EXPECT_EQ(*seen, "open before true, after false, code expired true");
}

// A page that learns of the question only later (opened, or reloaded, while the phone waits)
// counts down what is left of the phone's wait.
TEST(PhonePendingPairings, a_waiting_question_tells_the_seconds_it_has_left) {
  PendingPairings pending;
  const auto asked = std::chrono::steady_clock::now();
  auto [request, answer] = pending.add("Pixel", asked);
  EXPECT_EQ(request.seconds, 60u);
  // The cases sit on both sides of the rounding: 1 ms after asking, 59.999 s are left and still
  // count as 60, while exactly 1000 ms gives 59. Past the end the result stays 0.
  const std::pair<std::chrono::milliseconds, std::uint32_t> cases[] = {
      {0ms, 60}, {1ms, 60}, {999ms, 60}, {1000ms, 59}, {25'400ms, 35}, {59'999ms, 1}, {60'000ms, 0}, {75'000ms, 0}};
  // Asking does not remove the entry, even at 75 s; it stays until wait, answer or clear takes it
  // out.
  for (const auto& [later, left] : cases) EXPECT_EQ(pending.any(asked + later)->seconds, left) << later.count() << " ms";
  EXPECT_EQ(pending.any(asked + 25s)->id, request.id);
}

TEST(PhonePendingPairings, answers_reach_only_their_own_wait) {
  PendingPairings pending;
  auto [request, answer] = pending.add("Pixel");
  EXPECT_EQ(request.id.size(), 36u);
  EXPECT_EQ(pending.any()->name, "Pixel");
  EXPECT_FALSE(pending.answer("never-issued", true));
  // The id is copied into the thread, and the refusal comes from there while this thread waits.
  // Should the answer come first, wait would find it stored and return the same verdict.
  std::thread allow([&, id = request.id] {
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(pending.answer(id, false));
  });
  // The 5 s are only an upper bound; the answer ends the wait early.
  EXPECT_EQ(pending.wait(request.id, answer, std::chrono::steady_clock::now() + 5s), PairingVerdict::refused);
  allow.join();
  EXPECT_FALSE(pending.answer(request.id, true));  // answered once
  EXPECT_FALSE(pending.any());
}

TEST(PhonePendingPairings, a_cleared_table_or_the_limit_ends_the_wait) {
  PendingPairings pending;
  auto [request, answer] = pending.add("A");
  std::thread stop([&] {
    std::this_thread::sleep_for(20ms);
    pending.clear();
  });
  // Ending without an answer must be told apart from a refusal and from running out of time, hence
  // abandoned.
  EXPECT_EQ(pending.wait(request.id, answer, std::chrono::steady_clock::now() + 5s), PairingVerdict::abandoned);
  stop.join();

  auto [late, late_answer] = pending.add("B");
  EXPECT_EQ(pending.wait(late.id, late_answer, std::chrono::steady_clock::now() + 10ms), PairingVerdict::timed_out);
  // The timed-out wait removed its entry, so an answer that comes too late is reported as not
  // delivered.
  EXPECT_FALSE(pending.answer(late.id, true));
}

TEST(PhoneRateLimiter, limits_pairing_and_other_routes_apart) {
  RateLimiter limiter;
  const auto start = SteadyTime{} + 1000s;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.allow("10.0.0.2", true, start));
  // At 59 s all five stamps still count. This refusal leaves no stamp of its own.
  EXPECT_FALSE(limiter.allow("10.0.0.2", true, start + 59s));
  // The same address on the other route, and another address on the pairing route, each have a
  // count of their own.
  EXPECT_TRUE(limiter.allow("10.0.0.2", false, start));
  EXPECT_TRUE(limiter.allow("10.0.0.3", true, start));
  // At 60 s the five stamps drop out together and the address may pair again.
  EXPECT_TRUE(limiter.allow("10.0.0.2", true, start + 60s));
  for (int i = 0; i < 120; ++i) EXPECT_TRUE(limiter.allow("fe80::1", false, start));
  EXPECT_FALSE(limiter.allow("fe80::1", false, start));
}

}  // namespace
}  // namespace tovrinax::phone_link
