// The headless transport: a loopback HTTP server that serves the UI, takes command calls at
// `POST /ipc/invoke` and streams events per window as server-sent events. Every request must carry
// the per-run token and a loopback Host naming our port.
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
  std::string url;    // http://127.0.0.1:PORT
  int port = 0;
  std::string token;  // 64 hex characters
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

}  // namespace tovrinax
