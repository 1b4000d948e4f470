// Services of the phone link that the batch import calls where they belong; this version has no
// phone link, so no queued file lies in its receiving folder.
#pragma once

#include <string>

namespace tovrinax::batch_import {

// Removes a received phone recording once the batch is done with it (marking its upload imported
// when `imported`); files elsewhere are left alone. Logged only in this version.
void remove_phone_inbox_file(const std::string& path, bool imported);

}  // namespace tovrinax::batch_import
