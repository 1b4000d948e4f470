// The phone link's service that the batch import calls: the phone link lives above the batch
// import and hands its function in when it is registered.
#pragma once

#include <functional>
#include <string>

namespace tovrinax::batch_import {

using PhoneInboxRemover = std::function<void(const std::string& path, bool imported)>;
void set_phone_inbox_remover(PhoneInboxRemover remover);

// Removes a received phone recording once the batch is done with it (marking its upload imported
// when `imported`); files elsewhere are left alone. Without a phone link, only logged.
void remove_phone_inbox_file(const std::string& path, bool imported);

}  // namespace tovrinax::batch_import
