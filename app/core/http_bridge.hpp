// The headless transport: a loopback HTTP server that serves the UI, takes command calls at
// `POST /ipc/invoke` and streams events per window as server-sent events. Every request must carry
// the per-run token and a loopback Host naming our port. Browsers reach the pages under a host
// name made up for the run (`<random>.localhost`), the only host that takes the token as a cookie.
#pragma once

#include "platform/desktop/windows.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

class App;

using ServedAsset = platform::PageAsset;
// Looks a UI file up by its path ("/index.html"); nothing when there is none. With `packed_taken`
// (the client takes brotli) a file the program carries compressed may come as `brotli` alone, its
// `body` empty.
using AssetLookup = std::function<std::optional<ServedAsset>(std::string_view path, bool packed_taken)>;
// The same for a window's page scheme, which serves a file as it is given: unpacked.
using PageAssetLookup = std::function<std::optional<ServedAsset>(std::string_view path)>;

// What a page address opened without the run's token shows (a bookmark, a tab left open across a
// restart, an old printed address): in the user's language, how to open the current address.
struct LockedPage {
  std::string language;  // the page's language tag
  std::string title;
  std::string text;
};
// The words for a browser that asks in `accept_language` (its Accept-Language field); `earlier_key`:
// it brought a key that is not this run's (an earlier start's), rather than none at all (a browser
// that never opened the printed address, or lost its cookie when it closed).
using LockedPageWords = std::function<LockedPage(std::string_view accept_language, bool earlier_key)>;

struct HttpBridgeInfo {
  std::string url;        // the pages' address: http://PAGE_HOST:PORT
  int port = 0;           // on 127.0.0.1
  std::string token;      // 64 hex characters
  std::string page_host;  // 32 hex characters and ".localhost"
};

// The pages' address an earlier run used: kept with the data folder, so that the pages' storage
// (the recovery copy of a recording among it), bookmarks and open tabs stay with the same origin
// from one run to the next. The token is never kept: every run makes its own.
struct BridgeAddress {
  std::string page_host;
  int port = 0;
};

class HttpBridge {
 public:
  // Binds 127.0.0.1 and starts serving on threads of its own: on the earlier run's port and host
  // when given and still free (a malformed host is replaced), else on a free port and a new host.
  static std::unique_ptr<HttpBridge> start(std::shared_ptr<App> app, AssetLookup assets, const BridgeAddress& earlier = {},
                                           LockedPageWords locked_words = {});
  ~HttpBridge();  // stops serving and ends every event stream

  const HttpBridgeInfo& info() const;
  void stop();

 private:
  HttpBridge() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes as 64 lowercase hex characters.
std::string new_bridge_token();
// A host name of 16 random bytes (as hex) under ".localhost", which browsers send to the loopback address.
std::string new_page_host();
// Whether a text is such a host name: 32 lowercase hex characters and ".localhost".
bool is_page_host(std::string_view host);

// The address kept in a file ("HOST PORT"); nothing when the file is missing or malformed.
BridgeAddress parse_bridge_address(std::string_view text);
std::string format_bridge_address(const BridgeAddress& address);

}  // namespace tovrinax
