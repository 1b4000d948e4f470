// The pieces of pairing a phone that need no server: the one-time pairing code and its window,
// the phones waiting for the user's answer, the pairing address the QR code carries, which peers
// count as the local network, how names from outside are cleaned, and the per-address limits.
#pragma once

#include "core/event_names.hpp"
#include "platform/elapsed_clock.hpp"
#include "records/json.hpp"
#include "records/record.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovrinax::phone_link {

using SteadyTime = std::chrono::steady_clock::time_point;

// `count` bytes from the kernel's random source.
std::string random_bytes(std::size_t count);
// Equal lengths and equal bytes, every byte looked at.
bool constant_time_equal(std::string_view a, std::string_view b);

// Control, zero-width, line-separator and direction characters become blanks, runs of white space
// one blank, both ends trimmed; then the first `max_chars` characters, trimmed again.
std::string clean_display_label(std::string_view text, std::size_t max_chars);

// Private and link-local peers: 10/8, 172.16/12, 192.168/16, 169.254/16, fc00::/7, fe80::/10 and
// IPv4-mapped IPv6 forms of the IPv4 ones. Loopback, public addresses and unparsable text: false.
bool is_lan_address(std::string_view address);

// Only ASCII letters, digits and the `extra` characters, `min_bytes` to `max_bytes` long.
bool is_valid_token(std::string_view text, std::size_t min_bytes, std::size_t max_bytes, std::string_view extra);

// What the pairing code tells a phone: where the computer answers and how it is recognised.
struct PairingOffer {
  std::vector<std::string> hosts;  // the computer's addresses on the local network
  std::uint16_t port = 0;
  std::string fingerprint;  // of the server's certificate
  std::string code;         // the one-time pairing code
  std::string name;         // the computer's name as the phone shows it
};

// "tovrinax://pair?v=1&h=<a,b>&p=<port>&f=<fingerprint>&c=<code>&n=<percent-encoded name>".
std::string build_pairing_qr_payload(const PairingOffer& offer);

// The computer's private IPv4 addresses (at most 8, no repeats): those the system would send
// from towards 8.8.8.8, 10.255.255.255 and 192.168.255.255 (no packet is sent), then those the
// computer's name resolves to. Link-local addresses are never offered.
std::vector<std::string> list_lan_addresses();

// The computer's name as phones see it: COMPUTERNAME, else the host name, cleaned to 64
// characters; "Mirola" when nothing is left.
std::string pc_display_name();

inline constexpr auto pairing_code_lifetime = std::chrono::seconds(120);
inline constexpr std::uint32_t pairing_failures_allowed = 4;

enum class CodeCheck { expired, wrong, match };

// The one open pairing code. A fifth wrong code, a used code and an expired one close it. Its
// 120 s are real time: a code shown before the computer slept has expired when it wakes.
class PairingWindow {
 public:
  // A new 22-character code valid for 120 s from `now`, replacing any earlier one.
  std::string open(platform::ElapsedTime now);
  void close();
  bool is_open(platform::ElapsedTime now) const;
  // `closed` tells whether this check closed an open window (used or too many failures).
  CodeCheck present(std::string_view code, platform::ElapsedTime now, bool& closed);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> code_;
  platform::ElapsedTime expires_at_{};
  std::uint32_t failed_attempts_ = 0;
};

struct PairingRequest {
  std::string id;
  std::string name;
  std::uint32_t seconds = 60;
};
constexpr auto record_layout(std::type_identity<PairingRequest>) {
  return record<PairingRequest>("PairingRequest", field<&PairingRequest::id>("id"),
                                field<&PairingRequest::name>("name"), field<&PairingRequest::seconds>("seconds"));
}

enum class PairingVerdict { approved, refused, abandoned, timed_out };

// The phones that presented the right code and wait for the user's answer.
class PendingPairings {
 public:
  struct Answer;

  // Adds a request under a new id, asked `now`; the caller waits on the returned handle.
  std::pair<PairingRequest, std::shared_ptr<Answer>> add(std::string name, SteadyTime now = std::chrono::steady_clock::now());
  // Waits until the answer, the end of the entry or `deadline`; removes the entry in any case.
  // `gone`, looked at four times a second, abandons the wait when it turns true.
  PairingVerdict wait(const std::string& id, const std::shared_ptr<Answer>& answer, SteadyTime deadline,
                      const std::function<bool()>& gone = {});
  // False ("gone") when the id waits no more.
  bool answer(const std::string& id, bool allow);
  // Ends every wait without an answer.
  void clear();
  // A request still waiting, with the whole seconds left of its 60 at `now` (rounded up): a page
  // that shows it only now counts down to the end of the phone's wait, not a full minute.
  std::optional<PairingRequest> any(SteadyTime now = std::chrono::steady_clock::now()) const;

 private:
  struct Entry {
    PairingRequest request;
    SteadyTime asked_at;
    std::shared_ptr<Answer> answer;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Entry> entries_;
};

// Accepted requests per (address, pairing route) in the last 60 s: 5 for pairing, 120 otherwise.
class RateLimiter {
 public:
  bool allow(const std::string& address, bool pairing, SteadyTime now);

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, bool>, std::deque<SteadyTime>> log_;
};

}  // namespace tovrinax::phone_link

// A phone asks to be paired: the pages show the request, whose answer comes back by its id.
namespace tovrinax {
template <> struct EventPayload<"phone-pair-request"> : Carries<phone_link::PairingRequest> {};
}  // namespace tovrinax
