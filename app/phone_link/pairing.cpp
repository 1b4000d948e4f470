/*
 * Carries a pairing from the one-time code to the user's verdict, with the address, name and rate
 * checks around it. PairingWindow issues a code and uses it up on the first match; PendingPairings
 * then holds a request until an answer, a deadline, a vanished peer or clear ends it. The waiting
 * thread and the table share an Answer, so an entry can leave the table while its waiter still
 * sleeps on it. The table mutex and an Answer's mutex are taken one after the other, never nested,
 * which rules out a deadlock between wait, answer and clear.
 */
#include "phone_link/pairing.hpp"

#include "core/uuid.hpp"
#include "meeting_search/unicode_text.hpp"
#include "models/model_hashes.hpp"
#include "records/address_encoding.hpp"
#include "records/base64.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tovrinax::phone_link {

// State shared by one waiter and whoever settles it, guarded by its own mutex. An empty `allow`
// means no answer yet; `dropped` means the wait is over or was ended, after which answer returns
// false.
struct PendingPairings::Answer {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<bool> allow;
  bool dropped = false;
};

std::string random_bytes(std::size_t count) {
  std::string bytes(count, '\0');
  // Anything but 1 from RAND_bytes is a failure; throwing keeps the zero-filled buffer from being
  // used as a code.
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("no random numbers");
  return bytes;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string clean_display_label(std::string_view text, std::size_t max_chars) {
  std::u32string chars = meeting_search::decode_utf8(text);
  // Hidden characters become blanks first, so the pass below folds them together with real white
  // space.
  for (auto& c : chars) {
    bool hidden = c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) ||
                  (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
    if (hidden) c = U' ';
  }
  std::u32string joined;
  bool pending_blank = false;
  for (char32_t c : chars) {
    if (meeting_search::is_white_space(c)) {
      // A blank is only remembered here and written before the next visible character, so leading
      // and trailing ones never reach `joined`.
      pending_blank = !joined.empty();
      continue;
    }
    if (pending_blank) joined.push_back(U' ');
    pending_blank = false;
    joined.push_back(c);
  }
  // The limit counts code points, not bytes. The cut can leave a blank at the end, which the last
  // trim removes: "ab cd" cut to 3 is "ab ", then "ab".
  if (joined.size() > max_chars) joined.resize(max_chars);
  return meeting_search::encode_utf8(meeting_search::trim_white_space(joined));
}

bool is_lan_address(std::string_view address) {
  std::string text(address);
  // The bytes are in network order, so b[0] is the first number of the address. Masking the second
  // with 0xF0 accepts 16 to 31: 31 gives 16, 32 gives 32.
  auto v4_private = [](const unsigned char* b) {
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168) ||
           (b[0] == 169 && b[1] == 254);
  };
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return v4_private(reinterpret_cast<const unsigned char*>(&v4));
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  const unsigned char* b = v6.s6_addr;
  static constexpr unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, mapped, 12) == 0) return v4_private(b + 12);
  // The first mask accepts both fc and fd; the second compares the top ten bits, so fe80 to febf
  // match.
  return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

bool is_valid_token(std::string_view text, std::size_t min_bytes, std::size_t max_bytes, std::string_view extra) {
  if (text.size() < min_bytes || text.size() > max_bytes) return false;
  return std::all_of(text.begin(), text.end(), [&](char c) {
    // The ranges are spelled out so that the locale has no say; the bytes of a non-ASCII character
    // fall outside them.
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alnum || extra.find(c) != std::string_view::npos;
  });
}

// Only the name is percent-encoded. The other fields go in as they are, so they must not contain
// characters such as '&' that would split the query.
std::string build_pairing_qr_payload(const PairingOffer& offer) {
  return fmt::format("tovrinax://pair?v=1&h={}&p={}&f={}&c={}&n={}", fmt::join(offer.hosts, ","), offer.port,
                     offer.fingerprint, offer.code, encode_pairing_value(offer.name));
}

namespace {

// Narrower than the check in is_lan_address: 169.254 addresses are accepted there as peers but not
// listed here.
bool private_v4(in_addr address) {
  auto b = reinterpret_cast<const unsigned char*>(&address);
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xF0) == 16) || (b[0] == 192 && b[1] == 168);
}

void add_address(std::vector<std::string>& list, in_addr address) {
  if (!private_v4(address) || list.size() >= 8) return;
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &address, text, sizeof text)) return;
  if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

std::string computer_name() {
  if (const char* name = std::getenv("COMPUTERNAME"); name && *name) return name;
  // Passing one byte less than the buffer keeps the last byte zero, so a truncated name still
  // ends. A failed call gives an empty name, which both callers handle.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) return {};
  return host;
}

}  // namespace

std::vector<std::string> list_lan_addresses() {
  std::vector<std::string> list;
  // Connecting a UDP socket sends nothing but makes the kernel choose a route and a source
  // address, which getsockname then reads. A probe without a route fails and is passed over.
  for (auto [host, port] : {std::pair{"8.8.8.8", 80}, {"10.255.255.255", 1}, {"192.168.255.255", 1}}) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, host, &target.sin_addr);
    // Two of the probes are broadcast addresses, which Linux lets a socket name only with this.
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 && local.sin_family == AF_INET)
      add_address(list, local.sin_addr);
    close(fd);
  }
  std::string name = computer_name();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  // Without a socket type in the hints the same address can come back several times; add_address
  // drops the repeats.
  if (!name.empty() && getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0) {
    for (auto* entry = found; entry; entry = entry->ai_next)
      if (entry->ai_family == AF_INET) add_address(list, reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr);
    freeaddrinfo(found);
  }
  return list;
}

std::string pc_display_name() {
  std::string cleaned = clean_display_label(computer_name(), 64);
  return cleaned.empty() ? "Mirola" : cleaned;
}

std::string PairingWindow::open(platform::ElapsedTime now) {
  // 16 bytes give 22 characters. The code is made before the lock and before any field changes, so
  // a throw leaves the earlier window as it was.
  std::string code = encode_base64url(random_bytes(16));
  std::lock_guard lock(mutex_);
  code_ = code;
  expires_at_ = now + pairing_code_lifetime;
  failed_attempts_ = 0;
  return code;
}

void PairingWindow::close() {
  std::lock_guard lock(mutex_);
  code_.reset();
}

bool PairingWindow::is_open(platform::ElapsedTime now) const {
  std::lock_guard lock(mutex_);
  return code_.has_value() && now < expires_at_;
}

CodeCheck PairingWindow::present(std::string_view code, platform::ElapsedTime now, bool& closed) {
  closed = false;
  std::lock_guard lock(mutex_);
  // No code and an outdated code look alike to the caller, and `closed` stays false for both. The
  // end is exclusive: at exactly 120 s the code has expired.
  if (!code_ || now >= expires_at_) {
    code_.reset();
    return CodeCheck::expired;
  }
  // Hashing both sides gives texts of equal length, so constant_time_equal does not return early
  // on a guess of the wrong length.
  if (!constant_time_equal(models::sha256_hex(code), models::sha256_hex(*code_))) {
    // The count rises before the comparison: wrong codes one to four leave the window open, the
    // fifth makes 5 > 4 and closes it, still reported as wrong.
    if (++failed_attempts_ > pairing_failures_allowed) {
      code_.reset();
      closed = true;
    }
    return CodeCheck::wrong;
  }
  // Cleared under the same lock as the comparison, so two phones presenting the code at once
  // cannot both match.
  code_.reset();
  closed = true;
  return CodeCheck::match;
}

std::pair<PairingRequest, std::shared_ptr<PendingPairings::Answer>> PendingPairings::add(std::string name,
                                                                                       SteadyTime now) {
  // The 60 feeds the countdown in any, while wait ends at the deadline its caller passes; the two
  // must agree for the shown seconds to be right.
  PairingRequest request{new_uuid_v4(), std::move(name), 60};
  auto answer = std::make_shared<Answer>();
  std::lock_guard lock(mutex_);
  // The entry can be answered from here on, even before wait starts; the Answer keeps the result
  // and wait then returns at once.
  entries_[request.id] = {request, now, answer};
  return {request, answer};
}

PairingVerdict PendingPairings::wait(const std::string& id, const std::shared_ptr<Answer>& answer,
                                     SteadyTime deadline, const std::function<bool()>& gone) {
  PairingVerdict verdict = PairingVerdict::timed_out;
  {
    std::unique_lock lock(answer->mutex);
    auto settled = [&] { return answer->allow.has_value() || answer->dropped; };
    if (!gone) {
      answer->changed.wait_until(lock, deadline, settled);
    } else {
      constexpr auto look = std::chrono::milliseconds(250);
      while (!settled() && std::chrono::steady_clock::now() < deadline) {
        // Sleeps in slices of at most 250 ms so that `gone` gets its turn; the minimum keeps the
        // last slice from running past the deadline.
        if (answer->changed.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + look), settled)) break;
        // `gone` runs with the Answer's mutex held, so it must not call answer or clear, which may
        // need the same mutex.
        if (gone()) {
          answer->dropped = true;
          break;
        }
      }
    }
    if (answer->allow) {
      verdict = *answer->allow ? PairingVerdict::approved : PairingVerdict::refused;
    } else if (answer->dropped) {
      verdict = PairingVerdict::abandoned;
    }
    answer->dropped = true;  // a late answer finds nobody waiting
  }
  // Answer or clear may have removed the entry already; erasing a missing id does nothing.
  std::lock_guard lock(mutex_);
  entries_.erase(id);
  return verdict;
}

bool PendingPairings::answer(const std::string& id, bool allow) {
  std::shared_ptr<Answer> waiting;
  {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(id);
    if (found == entries_.end()) return false;
    waiting = found->second.answer;
    // Removed at once, so a second answer to the same id finds nothing and returns false.
    entries_.erase(found);
  }
  std::lock_guard lock(waiting->mutex);
  // The wait can end between the two locks; returning false then tells the caller that the answer
  // did not count.
  if (waiting->dropped || waiting->allow) return false;
  waiting->allow = allow;
  waiting->changed.notify_all();
  return true;
}

void PendingPairings::clear() {
  std::map<std::string, Entry> ended;
  {
    std::lock_guard lock(mutex_);
    // The entries are moved out first, so the woken waiters do not contend with this loop for the
    // table mutex.
    ended.swap(entries_);
  }
  for (auto& [id, entry] : ended) {
    std::lock_guard lock(entry.answer->mutex);
    entry.answer->dropped = true;
    entry.answer->changed.notify_all();
  }
}

std::optional<PairingRequest> PendingPairings::any(SteadyTime now) const {
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return std::nullopt;
  // The map is ordered by id, so among several waiting phones this is the one with the smallest
  // id, not the one that asked first.
  const Entry& entry = entries_.begin()->second;
  PairingRequest request = entry.request;
  const auto left = entry.asked_at + std::chrono::seconds(request.seconds) - now;
  // Clamped before the cast, since a negative count would turn into a huge unsigned number. 25.4 s
  // after asking, 34.6 s are left and shown as 35.
  request.seconds = left <= SteadyTime::duration::zero()
                        ? 0
                        : static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::seconds>(left).count());
  return request;
}

bool RateLimiter::allow(const std::string& address, bool pairing, SteadyTime now) {
  constexpr auto window = std::chrono::seconds(60);
  std::lock_guard lock(mutex_);
  // Stamps are otherwise removed only when their own address returns, so a large table is swept of
  // keys whose newest stamp is at least 60 s old.
  if (log_.size() > 1024) {
    std::erase_if(log_, [&](const auto& entry) { return entry.second.empty() || now - entry.second.back() >= window; });
  }
  auto& stamps = log_[{address, pairing}];
  while (!stamps.empty() && std::chrono::duration_cast<std::chrono::seconds>(now - stamps.front()) >= window)
    stamps.pop_front();
  const std::size_t limit = pairing ? 5 : 120;
  // A refused request is not recorded, so repeated tries do not lengthen the block.
  if (stamps.size() >= limit) return false;
  stamps.push_back(now);
  return true;
}

}  // namespace tovrinax::phone_link
