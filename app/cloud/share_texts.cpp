// The texts of the sharing questions, looked up in the message catalogue.
#include "cloud/share_texts.hpp"

#include "text/messages.hpp"

namespace tovrinax::cloud {

// Position is the sole link between a key and its meaning, so a key added or moved here needs the
// same change wherever the texts are read by index. Level n sits at n - 1: level 3, the team, is
// text 2. Too many keys fail to compile, but too few leave empty keys at the end.
ShareTexts share_texts(InterfaceLanguage language) {
  // In the order of ShareTexts.
  static constexpr std::array<std::string_view, std::tuple_size_v<ShareTexts>> keys = {
      "shareAsk.levelLocal",
      "shareAsk.levelMe",
      "shareAsk.levelTeam",
      "shareAsk.levelPeople",
      "shareAsk.levelLink",
      "shareAsk.uploadTitle",
      "shareAsk.widenTitle",
      "shareAsk.linkTitle",
      "shareAsk.localTitle",
      "shareAsk.uploadYes",
      "shareAsk.uploadLaterYes",
      "shareAsk.widenYes",
      "shareAsk.linkYes",
      "shareAsk.linkLaterYes",
      "shareAsk.localYes",
      "shareAsk.header",
      "shareAsk.uploadWhat",
      "shareAsk.seenByMe",
      "shareAsk.seenByTeam",
      "shareAsk.seenByPeople",
      "shareAsk.newPeople",
      "shareAsk.offlineWaits",
      "shareAsk.closedWaits",
      "shareAsk.serverCopyDeleted",
      "shareAsk.invitedLose",
      "shareAsk.linkStops",
      "shareAsk.deleteWaits",
      "shareAsk.neverUploaded",
      "shareAsk.copiesStay",
      "shareAsk.uploadUnknown",
      "shareAsk.newLinkTitle",
      "shareAsk.newLinkWhat",
      "shareAsk.newLinkYes",
      "shareAsk.defaultTitle",
      "shareAsk.defaultUpload",
      "shareAsk.defaultPeople",
      "shareAsk.defaultLink",
      "shareAsk.defaultYes",
      "confirm.cancel",
  };
  ShareTexts texts;
  // Both arrays take their size from ShareTexts, so i stays in range for each.
  for (std::size_t i = 0; i < keys.size(); ++i) texts[i] = lookup_message(language, keys[i]);
  return texts;
}

}  // namespace tovrinax::cloud
