// The receiving folder of the phone link, as the batch import sees it. The phone link lives above
// the batch import: it implements this and places itself in the App's state when it is registered.
#pragma once

#include <optional>
#include <string>

namespace tovrinax {
class App;
}

namespace tovrinax::batch_import {

class PhoneInbox {
 public:
  virtual ~PhoneInbox() = default;
  // Once the batch is done with a received file: marks its upload imported (when `imported`), or
  // notes why it was not (`failure`, in the user's words, told to the phone), and deletes it. Files
  // outside the receiving folder are left alone.
  virtual void remove_phone_inbox_file(const std::string& path, bool imported,
                                       const std::optional<std::string>& failure) = 0;
};

// Hands the file to the App's phone inbox; without a phone link, only logged.
void remove_phone_inbox_file(App& app, const std::string& path, bool imported,
                             const std::optional<std::string>& failure = std::nullopt);

}  // namespace tovrinax::batch_import
