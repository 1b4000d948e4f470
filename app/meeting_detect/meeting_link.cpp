/*
 * Accepts or refuses the text of a meeting link and registers the commands that open such a link,
 * open the sound settings and test the feedback page. The text goes through byte checks first,
 * then the URL parser, and an accepted link is rebuilt from the parsed host and the untouched
 * remainder. The commands make their desktop and network calls inside run_blocking.
 */
#include "meeting_detect/meeting_link.hpp"

#include "core/app.hpp"
#include "core/commands.hpp"
#include "core/or_fail.hpp"
#include "core/runtime.hpp"
#include "net/http_client.hpp"
#include "net/offline.hpp"
#include "net/url.hpp"
#include "platform/desktop/dialogs.hpp"
#include "platform/desktop/sound_settings.hpp"
#include "records/text_basics.hpp"
#include "text/failure.hpp"
#include "text/messages.hpp"
#include "text/ui_language.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace tovrinax::meeting_detect {
namespace {

constexpr std::array<std::string_view, 4> allowed_hosts = {"meet.google.com", "teams.microsoft.com", "teams.live.com",
                                                           "teams.cloud.microsoft"};
constexpr std::string_view refusal = "Only Google Meet and Microsoft Teams https links can be opened";

// Unicode white space (beyond ASCII) and the C1 controls, by their UTF-8 spelling.
bool has_wide_space_or_control(std::string_view text) {
  static constexpr std::string_view wide[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
                                              "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
                                              "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};
  for (auto space : wide)
    if (text.find(space) != std::string_view::npos) return true;
  // C1 controls are encoded as C2 followed by 80 to 9F, so byte pairs are tested directly: U+0085
  // arrives as C2 85. The bound on i + 1 keeps the second index inside the text, also for empty or
  // one-byte input.
  for (std::size_t i = 0; i + 1 < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) == 0xC2 && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F)
      return true;
  return false;
}

}  // namespace

std::optional<std::string> parse_allowed_meeting_link(std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.empty() || text.size() > 2000) return std::nullopt;
  // Blanks inside the link refuse it, unlike those at its ends. A backslash does too, because
  // browsers read it as a slash in https links, which would move the end of the host.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || c == '\\') return std::nullopt;
  if (has_wide_space_or_control(text)) return std::nullopt;
  if (text.size() < 8) return std::nullopt;
  if (!equal_ignoring_ascii_case(text.substr(0, 8), "https://")) return std::nullopt;
  auto authority_end = text.find_first_of("/?#", 8);
  auto authority = text.substr(8, authority_end == std::string_view::npos ? std::string_view::npos : authority_end - 8);
  // Text before an @ is user info, so a listed name could stand there in front of a different
  // host. Only the authority is searched; an @ in the path or query is allowed.
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  auto parsed = net::parse_url(text);
  if (!parsed || parsed->scheme != "https" || parsed->port) return std::nullopt;
  // The match is exact, so a subdomain of a listed host is refused.
  if (std::find(allowed_hosts.begin(), allowed_hosts.end(), parsed->host) == allowed_hosts.end()) return std::nullopt;
  std::string_view rest = authority_end == std::string_view::npos ? std::string_view() : text.substr(authority_end);
  // Only this copy loses its trailing slashes, to refuse links without a real path: "//?a=1" gives
  // "//", then nothing. For "/abc/?a=1" the path becomes "/abc", while the returned link keeps
  // "/abc/?a=1".
  auto path = rest.substr(0, rest.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return std::nullopt;
  return fmt::format("https://{}{}", parsed->host, rest);
}

std::string feedback_page_url() {
  const char* configured = std::getenv("TOVRINAX_FEEDBACK_URL");
  return configured && *configured ? configured : "https://mirola.app/feedback";
}

bool page_reachable(const net::NetModeHandle& mode, const std::string& url, std::chrono::milliseconds limit) {
  auto clients = net::build_http_client_pair(mode, {.timeout = limit});
  if (!clients) return false;
  auto response = net::send_http_request(net::prepare_get(*clients, url));
  return response && response->success();
}

void register_meeting_link_commands(CommandTable& table) {
  table.add("meeting_link_open", RunMode::task, [](CommandContext& ctx, Arg<"url", std::string> url) {
    auto link = parse_allowed_meeting_link(*url);
    if (!link) throw CommandError(std::string(refusal));
    // Asked after the link check, so an unacceptable link gets the refusal text even when offline.
    if (auto offline = net::offline_error_text(ctx.app())) throw CommandError(*offline);
    auto opener = ctx.state<platform::Opener>("opener");
    auto opened = ctx.app().runtime().run_blocking([&] { return opener->open_url(*link); });
    if (!opened) throw CommandError(link_open_failure(interface_language(ctx.app()), "app_lib::meeting_detect", *link, opened.error()));
  });
  // Where the microphone is allowed and chosen; no network involved, so it works offline too.
  table.add("open_microphone_settings", RunMode::task, [](CommandContext& ctx) {
    or_fail(ctx.app().runtime().run_blocking([] { return platform::open_sound_settings(); }));
  });
  table.add("report_page_reachable", RunMode::task, [](CommandContext& ctx) {
    return ctx.app().runtime().run_blocking(
        [mode = net::net_mode(ctx.app())] { return page_reachable(mode, feedback_page_url(), std::chrono::seconds(5)); });
  });
}

}  // namespace tovrinax::meeting_detect
