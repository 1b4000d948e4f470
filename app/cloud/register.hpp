// The online account's commands: sign-in and its cancellation, status, sign-out and the consent
// to online summaries.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::cloud {

void register_cloud(App& app);

}  // namespace tovrinax::cloud
