// Post-meeting enrichment: the chain of work after every stored summary and the enrichment of the
// user's own notes with its commands.
#pragma once

namespace tovrinax {
class App;
}

namespace tovrinax::notes_enrichment {

void register_notes_enrichment(App& app);

}  // namespace tovrinax::notes_enrichment
