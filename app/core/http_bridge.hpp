// The headless transport: a loopback HTTP server that serves the UI, takes command calls at
// `POST /ipc/invoke` and streams events per window as server-sent events. Every request must carry
// the per-run token and a loopback Host naming our port. Browsers reach the pages under a host
// name made up for the run (`<random>.localhost`), the only host that takes the token as a cookie.
#pragma once

#include "platform/windows.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovrinax {

class App;

using ServedAsset = platform::PageAsset;
// Looks a UI file up by its path ("/index.html"); nothing when there is none.
using AssetLookup = std::function<std::optional<ServedAsset>(std::string_view path)>;

struct HttpBridgeInfo {
  std::string url;        // the pages' address: http://PAGE_HOST:PORT
  int port = 0;           // on 127.0.0.1
  std::string token;      // 64 hex characters
  std::string page_host;  // 32 hex characters and ".localhost"
};

class HttpBridge {
 public:
  // Binds 127.0.0.1 on a free port and starts serving on threads of its own.
  static std::unique_ptr<HttpBridge> start(std::shared_ptr<App> app, AssetLookup assets);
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

}  // namespace tovrinax
