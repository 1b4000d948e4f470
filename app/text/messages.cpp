#include "text/messages.hpp"

#include "text/replace_all.hpp"

#include <unordered_map>

namespace tovrinax {
namespace {

struct MessageEntry {
  std::string_view key;
  std::string_view zh_tw;
  std::string_view en;
  const char* fr;     // null: French shows the English text
  const char* zh_cn;  // null: Simplified Chinese shows the Traditional text
};

// Keys in byte order. The typography is part of the texts: full-width punctuation in Chinese,
// curly quotes and apostrophes in English and French, « » with their spaces, → in settings paths.
constexpr MessageEntry catalogue[] = {
    {"asr.language",
     "這個聽寫模型聽不懂所選的語言。請換一個語言，或到「設定 → 錄音與轉錄」下載適合的聽寫檔案。",
     "This speech model cannot transcribe the chosen language. Pick another language, or download a suitable model under Settings → Recording & transcription.",
     nullptr,
     nullptr},
    {"builtin.failed",
     "這台電腦的模型這次沒有成功產生內容。請再試一次；若一直失敗，可以到設定換較小的模型。",
     "The model on this computer did not produce an answer this time. Try again; if it keeps failing, choose a smaller model in Settings.",
     "Le modèle de cet ordinateur n’a pas produit de réponse cette fois. Réessayez ; si le problème persiste, choisissez un modèle plus petit dans les réglages.",
     "这台电脑的模型这次没有成功生成内容。请再试一次；如果一直失败，可以到设置里换较小的模型。"},
    {"builtin.incomplete",
     "內建 AI 模型「{model}」沒有下載完整（只有 {have} MB，應該約 {want} MB）。請到 設定 → 摘要 → 內建 AI 重新下載。",
     "The built-in AI model \"{model}\" is not fully downloaded ({have} MB of about {want} MB). Download it again in Settings → Summary → Built-in AI.",
     nullptr,
     nullptr},
    {"copilot.guard1",
     "電腦太忙：已暫停現場建議，現場記錄改成兩倍間隔",
     "Computer busy: suggestions paused, live notes at double interval",
     nullptr,
     nullptr},
    {"copilot.guard2",
     "電腦太忙：已暫停現場建議和現場記錄",
     "Computer busy: suggestions and live notes paused",
     nullptr,
     nullptr},
    {"copilot.guard3",
     "電腦太忙：只保留聽寫，翻譯也暫停",
     "Computer busy: only transcription runs, translation paused too",
     nullptr,
     nullptr},
    {"copilot.onlinePaused",
     "線上額度用完或連不上，已暫停 Pip 助理",
     "Online quota used up or no connection: Pip Assistant paused",
     nullptr,
     nullptr},
    {"duration.minutes",
     "{n} 分鐘",
     "{n} min",
     nullptr,
     nullptr},
    {"duration.seconds",
     "{n} 秒",
     "{n} s",
     nullptr,
     nullptr},
    {"export.noVault",
     "還沒有設定 Obsidian vault 資料夾（設定 → 隱私與資料 → 匯出）",
     "No Obsidian vault folder is set (Settings → Privacy & data → Export)",
     nullptr,
     nullptr},
    {"llm.advice.noThinking",
     "建議改用非思考型模型，或確認「摘要」設定中的「允許模型思考」已關閉。",
     "Use a non-thinking model, or check that \"Allow thinking\" is off in the Summary settings.",
     nullptr,
     nullptr},
    {"llm.connectionDropped",
     "讀取 LLM 回應時連線中斷：{message}",
     "The connection dropped while reading the LLM response: {message}",
     nullptr,
     nullptr},
    {"llm.hint.generic",
     "模型可能思考過久、正在載入或卡住。{advice}",
     "The model may be thinking too long, still loading, or stuck. {advice}",
     nullptr,
     nullptr},
    {"llm.hint.partial",
     "已收到約 {n} 字回應後中斷；模型可能卡住或電腦太忙，請重試。",
     "Stopped after about {n} characters; the model may be stuck or the computer too busy. Please try again.",
     nullptr,
     nullptr},
    {"llm.hint.thinking",
     "模型一直在「思考」（已產生約 {n} 字推理內容，還沒開始輸出正文）。{advice}",
     "The model kept \"thinking\" (about {n} characters of reasoning, no answer yet). {advice}",
     nullptr,
     nullptr},
    {"llm.noEndpoint",
     "尚未設定 OpenAI 相容端點（請到「摘要」設定填寫，例如 LM Studio 的 http://localhost:1234/v1）",
     "No OpenAI-compatible endpoint is set (fill it in under Summary settings, e.g. LM Studio's http://localhost:1234/v1)",
     nullptr,
     nullptr},
    {"llm.noLocalModel",
     "請先在「摘要」設定選擇本機模型",
     "Choose a local model in the Summary settings first",
     nullptr,
     nullptr},
    {"llm.noOnlineKey",
     "還沒有這個線上服務的 API 金鑰（請到「摘要」設定填寫，Pip 助理和摘要共用）",
     "No API key for this online service yet (enter it in the Summary settings; Pip Assistant shares it)",
     nullptr,
     nullptr},
    {"llm.noOnlineModel",
     "請在 Pip 助理設定填寫線上模型名稱",
     "Enter the online model name in Pip Assistant settings",
     nullptr,
     nullptr},
    {"llm.streamError",
     "LLM 串流回傳錯誤：{message}",
     "The LLM stream returned an error: {message}",
     nullptr,
     nullptr},
    {"llm.thinkingUsedBudget",
     "模型把輸出額度（max_tokens）全用在「思考」上，沒有產生正文（約 {n} 字推理內容）。{advice}",
     "The model spent its whole output budget (max_tokens) on \"thinking\" and wrote no answer (about {n} characters of reasoning). {advice}",
     nullptr,
     nullptr},
    {"llm.timeout",
     "LLM 回應逾時：{what}。{hint}",
     "The LLM timed out: {what}. {hint}",
     nullptr,
     nullptr},
    {"llm.timeout.first",
     "{d} 內沒有開始回應",
     "no response started within {d}",
     nullptr,
     nullptr},
    {"llm.timeout.idle",
     "已 {d} 沒有任何新輸出",
     "no new output for {d}",
     nullptr,
     nullptr},
    {"llm.timeout.total",
     "超過單次請求上限 {d}",
     "over the per-request limit of {d}",
     nullptr,
     nullptr},
    {"lmstudio.noneLoaded",
     "LM Studio 目前沒有載入模型；請在 LM Studio 載入一個，或在設定選擇模型",
     "LM Studio has no model loaded; load one in LM Studio or choose a model in the settings",
     nullptr,
     nullptr},
    {"lmstudio.notLmStudio",
     "這個位址回應的不是 LM Studio",
     "The server at this address is not LM Studio",
     nullptr,
     nullptr},
    {"lmstudio.unreachable",
     "連不到 LM Studio。請打開 LM Studio → Developer（開發者）→ 啟動伺服器（Start Server）。",
     "Cannot reach LM Studio. Open LM Studio → Developer → Start Server.",
     nullptr,
     nullptr},
    {"models.noChecksum",
     "這個檔案無法下載：沒有公開的校驗值可以檢查它。若仍要使用，請自己把它放進模型資料夾。",
     "This file can’t be downloaded: no published checksum exists to check it. To use it anyway, put it in the models folder yourself.",
     "Ce fichier ne peut pas être téléchargé : aucune somme de contrôle publiée ne permet de le vérifier. Pour l’utiliser quand même, placez-le vous-même dans le dossier des modèles.",
     "这个文件无法下载：没有公开的校验值可以检查它。若仍要使用，请自己把它放进模型文件夹。"},
    {"models.noFolder",
     "尚未設定模型資料夾",
     "No models folder is set",
     nullptr,
     nullptr},
    {"net.offline",
     "目前是線下模式：這個動作需要網路，請先切到綠色。",
     "You are offline (red). Switch to green first to use the network.",
     "Vous êtes hors ligne (rouge). Passez au vert pour utiliser le réseau.",
     "目前是线下模式：这个操作需要网络，请先切到绿色。"},
    {"notify.errorTitle",
     "Mirola 發生錯誤",
     "Mirola error",
     "Erreur d’Mirola",
     "Mirola 出错了"},
    {"notify.meetingSoon",
     "會議 {n} 分鐘後開始",
     "A meeting starts in {n} minutes",
     "Une réunion commence dans {n} minutes",
     "会议 {n} 分钟后开始"},
    {"notify.meetingSoonTitled",
     "「{title}」{n} 分鐘後開始",
     "“{title}” starts in {n} minutes",
     "« {title} » commence dans {n} minutes",
     "“{title}”{n} 分钟后开始"},
    {"notify.recPaused",
     "錄音已暫停",
     "Recording paused",
     "Enregistrement en pause",
     "录音已暂停"},
    {"notify.recResumed",
     "已繼續錄音",
     "Recording resumed",
     "Enregistrement repris",
     "已继续录音"},
    {"notify.recStarted",
     "錄音已經開始。請告訴與會的人你正在錄音。",
     "Recording has started. Please tell the others in the meeting that you are recording.",
     "L’enregistrement a commencé. Prévenez les autres participants que vous enregistrez.",
     "录音已经开始。请告诉与会的人你正在录音。"},
    {"notify.recStartedFor",
     "開始錄音：{name}",
     "Recording started: {name}",
     "Enregistrement démarré : {name}",
     "开始录音：{name}"},
    {"notify.recStopped",
     "錄音已停止並儲存",
     "Recording stopped and saved",
     "Enregistrement arrêté et enregistré",
     "录音已停止并保存"},
    {"notify.test",
     "這是測試通知，用來確認通知功能正常。",
     "This is a test notification to check that notifications work.",
     "Ceci est une notification d’essai pour vérifier que les notifications fonctionnent.",
     "这是测试通知，用来确认通知功能正常。"},
    {"notify.transcribed",
     "逐字稿已完成",
     "The transcript is ready",
     "La transcription est prête",
     nullptr},
    {"notify.transcribedTo",
     "逐字稿已完成並存到：{path}",
     "The transcript is ready and saved to: {path}",
     "La transcription est prête et enregistrée dans : {path}",
     "逐字稿已完成并保存到：{path}"},
    {"recipe.builtinReadOnly",
     "內建的 Recipe 不能修改，請先複製一份",
     "Built-in recipes cannot be edited; duplicate it first",
     nullptr,
     nullptr},
    {"share.confirmNeeded",
     "改這場會議的分享等級之前，需要你先確認。",
     "Confirm first to change who can see this meeting.",
     "Confirmez d’abord pour changer qui peut voir cette réunion.",
     "改这场会议的分享等级之前，需要你先确认。"},
    {"share.emails",
     "請檢查 email：格式要正確，「指定的人」至少要有一個，最多 50 個。",
     "Check the email addresses: each must be valid, “Specific people” needs at least one, and there can be up to 50.",
     "Vérifiez les adresses courriel : chacune doit être valide, « Personnes précises » en exige au moins une, et il peut y en avoir jusqu’à 50.",
     "请检查 email：格式要正确，“指定的人”至少要有一个，最多 50 个。"},
    {"share.notFound",
     "找不到這場會議。",
     "This meeting could not be found.",
     "Cette réunion est introuvable.",
     "找不到这场会议。"},
    {"share.storage",
     "分享等級沒有存成功。請再試一次。",
     "The sharing level could not be read or saved. Try again.",
     "Impossible de lire ou d’enregistrer le niveau de partage. Réessayez.",
     "分享等级没有保存成功。请再试一次。"},
    {"title.noSummary",
     "這場會議還沒有摘要，無法產生標題",
     "This meeting has no summary yet, so no title can be made",
     nullptr,
     nullptr},
    {"translate.retry",
     "{error}（{n} 秒後重試）",
     "{error} (trying again in {n} s)",
     "{error} (nouvel essai dans {n} s)",
     "{error}（{n} 秒后重试）"},
    {"update.installFailed",
     "這次沒有裝成功，現在的版本沒有變動。請稍後再試，或到官網下載最新版。",
     "The update did not install; your current version is unchanged. Try again later, or download the latest version from the website.",
     "La mise à jour ne s’est pas installée ; votre version actuelle est inchangée. Réessayez plus tard ou téléchargez la dernière version sur le site.",
     "这次没有安装成功，现在的版本没有变动。请稍后再试，或到官网下载最新版。"},
    {"update.nothing",
     "目前沒有可以安裝的新版本。",
     "There is no newer version to install.",
     "Aucune version plus récente à installer.",
     "目前没有可以安装的新版本。"},
    {"update.offline",
     "連不上更新伺服器。請確認網路連線，稍後再試。",
     "Could not reach the update server. Check your connection and try again.",
     "Impossible de joindre le serveur de mise à jour. Vérifiez votre connexion et réessayez.",
     "连不上更新服务器。请检查网络连接，稍后再试。"},
    {"update.recording",
     "錄音中不能安裝更新，請先停止錄音。",
     "Stop the recording before installing the update.",
     "Arrêtez l’enregistrement avant d’installer la mise à jour.",
     "录音中不能安装更新，请先停止录音。"},
    {"watch.hashMismatch",
     "複製後的檔案和來源不一致，已保留來源檔",
     "The copied file does not match the source; the source was kept",
     nullptr,
     nullptr},
    {"watch.noLanguage",
     "請先選擇辨識語言",
     "Choose a recognition language first",
     nullptr,
     nullptr},
    {"watch.notFound",
     "找不到這個監看資料夾",
     "Watch folder not found",
     nullptr,
     nullptr},
    {"watch.sameFolder",
     "目的資料夾不能和來源資料夾相同，也不能在來源資料夾裡面",
     "The destination cannot be the source folder or inside it",
     nullptr,
     nullptr},
    {"watch.sourceMissing",
     "來源資料夾不存在：{path}",
     "Source folder does not exist: {path}",
     nullptr,
     nullptr},
};

const MessageEntry* find_entry(std::string_view key) {
  static const auto by_key = [] {
    std::unordered_map<std::string_view, const MessageEntry*> map;
    for (const auto& entry : catalogue) map.emplace(entry.key, &entry);
    return map;
  }();
  auto found = by_key.find(key);
  return found == by_key.end() ? nullptr : found->second;
}

std::string_view text_for(const MessageEntry& entry, UiLanguage language) {
  switch (language) {
    case UiLanguage::en:
      return entry.en;
    case UiLanguage::fr:
      return entry.fr ? std::string_view(entry.fr) : entry.en;
    case UiLanguage::zh_cn:
      return entry.zh_cn ? std::string_view(entry.zh_cn) : entry.zh_tw;
    case UiLanguage::zh_tw:
      break;
  }
  return entry.zh_tw;
}

}  // namespace

std::string fill_message_placeholders(std::string_view text, const MessagePlaceholders& placeholders) {
  std::string result(text);
  for (const auto& [name, value] : placeholders) result = replace_all(result, "{" + name + "}", value);
  return result;
}

std::string lookup_message(UiLanguage language, std::string_view key, const MessagePlaceholders& placeholders) {
  const MessageEntry* entry = find_entry(key);
  if (!entry) return std::string(key);
  return fill_message_placeholders(text_for(*entry, language), placeholders);
}

std::string lookup_message_current_language(std::string_view key, const MessagePlaceholders& placeholders) {
  return lookup_message(current_ui_language(), key, placeholders);
}

std::string message_text(std::string_view key) { return lookup_message_current_language(key); }

std::vector<std::string_view> message_keys() {
  std::vector<std::string_view> keys;
  for (const auto& entry : catalogue) keys.push_back(entry.key);
  return keys;
}

}  // namespace tovrinax
