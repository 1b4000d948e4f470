// The answer texts in Hindi: one text a key, in the main table's key order.
#include "server/answer_translations.hpp"

namespace tovrinax::mcp {
namespace {

// Holds the Hindi wording of the tool titles, descriptions, argument hints, notes and errors, as
// pairs of key and text that hindi_answer_texts hands out as one view. Rows follow the main
// table's order, not the alphabet: db.notMirola comes last, apart from the other db keys, so a new
// key goes where the main table has it. Names in braces are filled by name, which lets Hindi put
// {total} before {n} in summary.updatesCut. Translating or misspelling one would break its match.
// Tool and argument names such as list_projects and transcript_offset stay in Latin letters
// because a caller must send them exactly so.
constexpr AnswerTranslation hi_texts[] = {
    {"server.title", "Mirola"},
    {"tool.listMeetings.title", "मीटिंग की सूची"},
    {"tool.getMeeting.title", "एक मीटिंग पाएँ"},
    {"tool.searchMeetings.title", "मीटिंग में खोजें"},
    {"tool.listProjects.title", "प्रोजेक्ट की सूची"},
    {"tool.projectSummary.title", "प्रोजेक्ट सारांश"},
    {"tool.openItems.title", "बाकी आइटम"},
    {"tool.listMeetings.description",
     "Mirola की मीटिंग की सूची, सबसे नई पहले, तारीख, प्रोजेक्ट, सारांश है या नहीं और रिकॉर्डिंग की अवधि के साथ। तारीख की "
     "सीमा और प्रोजेक्ट से छाँटा जा सकता है, और पन्नों में बाँटा जा सकता है (कुल संख्या भी लौटाई जाती है)।"},
    {"tool.getMeeting.description",
     "एक मीटिंग पाएँ: शीर्षक, तारीख, प्रोजेक्ट, वक्ता, AI सारांश (Markdown) और उपयोगकर्ता के नोट्स। include_transcript "
     "देने पर समय के साथ पंक्तियों में ट्रांसक्रिप्ट भी मिलता है; लंबा ट्रांसक्रिप्ट पन्नों में बँटता है (transcript_offset / "
     "लौटाया गया nextOffset) या सेकंड में समय की सीमा से छोटा किया जा सकता है।"},
    {"tool.searchMeetings.description",
     "सभी मीटिंग के ट्रांसक्रिप्ट, सारांश और नोट्स में पूरे पाठ की खोज (ऐप के पूछें पेज वाला ही इंडेक्स)। क्रम से लगे अंश "
     "मीटिंग id, शीर्षक, तारीख, प्रकार और रिकॉर्डिंग के समय (सेकंड और hh:mm:ss) के साथ लौटाता है, ताकि आप उन्हें उद्धृत "
     "कर सकें या get_meeting से और पा सकें।"},
    {"tool.listProjects.description",
     "प्रोजेक्ट (जुड़ी हुई मीटिंग के समूह) की सूची, मीटिंग की संख्या, आगे देखने वाले आइटम की संख्या और सबसे नई मीटिंग की "
     "तारीख के साथ।"},
    {"tool.projectSummary.description",
     "प्रोजेक्ट का मौजूदा सारांश: प्रोजेक्ट की मीटिंग के निर्णय, काम, समस्याएँ और जानकारी, हर एक अपनी स्थिति (बाकी / हल, "
     "उपयोगकर्ता के अपने निशान समेत), जिस मीटिंग से आया वह और स्रोत के लिंक (मीटिंग id, सारांश का भाग, रिकॉर्डिंग का "
     "समय) के साथ। साथ में प्रगति का सबसे नया अपडेट (जोड़ा गया / आगे देखना / हल / बदला)। चाहें तो संस्करणों का इतिहास और "
     "हर मीटिंग का प्रगति अपडेट भी।"},
    {"tool.openItems.description",
     "सभी प्रोजेक्ट (या एक प्रोजेक्ट) के बाकी (\U0001F501 आगे देखना) काम और समस्याएँ, सबसे पुराने पहले, उस मीटिंग के साथ "
     "जहाँ हर एक शुरू हुआ और जहाँ आखिरी बार उसका ज़िक्र हुआ।"},
    {"property.dateFrom", "सबसे पहली मीटिंग की तारीख, उसे मिलाकर: YYYY-MM-DD या RFC 3339।"},
    {"property.dateTo",
     "सबसे आखिरी मीटिंग की तारीख: YYYY-MM-DD में वह दिन शामिल है, RFC 3339 का समय शामिल नहीं।"},
    {"property.listProject", "सिर्फ़ इस प्रोजेक्ट की मीटिंग (id list_projects से)"},
    {"property.titleContains", "शीर्षक में यह पाठ है"},
    {"property.unassigned", "सिर्फ़ अवर्गीकृत मीटिंग (किसी प्रोजेक्ट में नहीं)"},
    {"property.transcriptFrom", "ट्रांसक्रिप्ट की शुरुआत (रिकॉर्डिंग के शुरू से सेकंड)"},
    {"property.transcriptOffset", "किस पंक्ति से शुरू करें (पन्नों के लिए)"},
    {"property.transcriptTo", "ट्रांसक्रिप्ट का अंत (रिकॉर्डिंग के शुरू से सेकंड)"},
    {"property.inferDates",
     "तारीख न हो तो क्वेरी के \"पिछले हफ़्ते\" या \"कल\" जैसे शब्दों से सीमा छोटी करें (कुछ न मिले तो फिर "
     "से बड़ी की जाती है)"},
    {"property.kinds", "सिर्फ़ ट्रांसक्रिप्ट / सारांश / नोट्स में खोजें"},
    {"property.meetingIds", "सिर्फ़ इन मीटिंग में खोजें"},
    {"property.searchProject", "सिर्फ़ इस प्रोजेक्ट की मीटिंग में खोजें"},
    {"property.query",
     "क्या ढूँढना है: कीवर्ड या सवाल, चीनी या अंग्रेज़ी में। चीनी को दो-दो अक्षरों के जोड़ों से मिलाया जाता है।"},
    {"property.includeHistory", "हर संस्करण की सूची (हर मीटिंग का एक)"},
    {"property.includeProgress", "हर मीटिंग के प्रगति अपडेट की सूची"},
    {"property.includeResolved", "हल हो चुके काम और समस्याएँ भी दिखाएँ"},
    {"projects.unsupported", "Mirola के इस संस्करण में अभी प्रोजेक्ट नहीं हैं"},
    {"projects.notFound", "id {id} वाला कोई प्रोजेक्ट नहीं है (पहले list_projects से id पाएँ)"},
    {"meeting.notFound", "id {id} वाली कोई मीटिंग नहीं है (पहले list_meetings या search_meetings से id पाएँ)"},
    {"meeting.transcriptCut",
     "ट्रांसक्रिप्ट {budget} अक्षरों से लंबा है: {total} में से पंक्तियाँ {from}\u2013{to} लौटाई गईं। आगे के लिए "
     "transcript_offset={next} इस्तेमाल करें (उसी समय सीमा के साथ)।"},
    {"speaker.me", "मैं"},
    {"speaker.others", "अन्य"},
    {"speaker.unnamed", "वक्ता"},
    {"speaker.numbered", "वक्ता {n}"},
    {"kind.decision", "निर्णय"},
    {"kind.todo", "काम"},
    {"kind.issue", "समस्या"},
    {"kind.info", "जानकारी"},
    {"search.listFailed", "मीटिंग की सूची पढ़ी नहीं जा सकी: {error}"},
    {"search.failed", "खोज विफल रही: {error}"},
    {"search.noIndex",
     "डेटाबेस में अभी खोज का इंडेक्स नहीं है (पुराने ऐप का डेटा), इसलिए हाल की मीटिंग एक-एक करके मिलाई गईं। नया Mirola एक "
     "बार खोलने से इंडेक्स बन जाता है।"},
    {"search.stale",
     "कुछ मीटिंग के नए बदलाव अभी ऐप के इंडेक्स में नहीं हैं, इसलिए वे मीटिंग सीधे मिलाई गईं (क्रम थोड़ा अलग हो सकता है)। ऐप "
     "को थोड़ी देर खोलने से इंडेक्स अपडेट हो जाता है।"},
    {"search.noHits",
     "कुछ काम का नहीं मिला। दूसरे शब्द या छोटे कीवर्ड आज़माएँ, या list_meetings से तारीख के हिसाब से देखें।"},
    {"search.noQuery", "कोई query दें"},
    {"search.projectEmpty", "इस प्रोजेक्ट की कोई मीटिंग मेल नहीं खाती"},
    {"search.rangeRelaxed", "\"{range}\" के भीतर कुछ नहीं मिला, इसलिए सभी तारीखों में खोजा गया।"},
    {"summary.none", "इस प्रोजेक्ट का अभी कोई सारांश नहीं है (इसके लिए सारांश वाली कम से कम एक मीटिंग चाहिए)।"},
    {"summary.pending",
     "ऐसी मीटिंग जिनके सारांश अभी प्रोजेक्ट सारांश में नहीं हैं (ऐप में प्रोजेक्ट पेज खोलने से यह अपडेट "
     "होता है): {n}. {titles}"},
    {"summary.updatesCut", "{total} में से सिर्फ़ सबसे नई {n} मीटिंग"},
    {"openItems.cut",
     "कुल {total} आइटम, सिर्फ़ सबसे पुराने {limit} दिखाए गए; एक ही प्रोजेक्ट देखने के लिए project_id इस्तेमाल करें।"},
    {"arguments.invalid", "गलत आर्ग्युमेंट: {error}"},
    {"dates.unreadable", "तारीख पढ़ी नहीं जा सकी: {text} (YYYY-MM-DD इस्तेमाल करें)"},
    {"dispatch.unknownTool", "ऐसा कोई टूल नहीं है: {name}"},
    {"answer.truncated",
     "…[जवाब {n} अक्षरों से लंबा था और काट दिया गया। क्वेरी छोटी करें या पन्नों का इस्तेमाल करें।]"},
    {"db.notFound",
     "{path} पर कोई Mirola डेटाबेस नहीं है (पहले Mirola खोलकर कम से कम एक मीटिंग रिकॉर्ड करें, या --db से पाथ दें)"},
    {"db.openFailed", "डेटाबेस खोला नहीं जा सका (सिर्फ़ पढ़ने के लिए): {error}"},
    {"db.readFailed", "डेटाबेस पढ़ा नहीं जा सका: {error}"},
    {"db.unfinishedWrite",
     "Mirola अपने डेटाबेस में बदलाव के बीच में रुक गया। डेटाबेस पढ़ने से पहले इस बदलाव को वापस लेना ज़रूरी "
     "है, और यह सिर्फ़ पढ़ने वाला सर्वर ऐसा नहीं कर सकता। Mirola को एक बार खोलें, फिर दोबारा कोशिश करें।"},
    {"tool.failed", "टूल पूरा नहीं हो सका: {error}। दोबारा कोशिश करें।"},
    {"db.busy",
     "Mirola डेटाबेस को Mirola या किसी दूसरे प्रोग्राम ने {seconds} सेकंड तक लॉक रखा, इसलिए वह पढ़ा "
     "नहीं जा सका। थोड़ी देर बाद फिर से कोशिश करें।"},
    {"project.compareFailed", "“{title}” की प्रोजेक्ट से तुलना विफल रही: {error}"},
    {"project.reply.badJson", "मॉडल का JSON पढ़ा नहीं जा सका: {error}"},
    {"project.reply.blankItem", "एक खाली नया आइटम छोड़ दिया गया"},
    {"project.reply.formOnly", "मॉडल ने मीटिंग की कोई बात लिखने के बजाय उत्तर के ढांचे के उदाहरण ही वापस लिख दिए; सेटिंग्स में कोई बड़ा मॉडल चुनें"},
    {"project.reply.noId", "बिना id वाला एक अपडेट छोड़ दिया गया"},
    {"project.reply.noJson", "मॉडल ने JSON में जवाब नहीं दिया"},
    {"project.reply.notObject", "मॉडल का जवाब JSON ऑब्जेक्ट नहीं है"},
    {"project.reply.repaired", "मॉडल का JSON गलत बना था और उसे ठीक किया गया"},
    {"project.reply.unknownAction", "अस्पष्ट कार्रवाई वाला एक अपडेट छोड़ दिया गया ({id})"},
    {"project.reply.unknownId", "अज्ञात आइटम id “{id}” का एक अपडेट छोड़ दिया गया"},
    {"db.notMirola", "{path} Mirola डेटाबेस नहीं है"},
};

}  // namespace

// Returns a view of the table, not a copy. The span takes its length from the array type, so
// adding or removing a row needs no count changed here. The array is constexpr at namespace scope
// and so has static storage: the view stays valid for the whole run, and a caller may keep it
// without owning or freeing anything. The unnamed namespace gives hi_texts internal linkage, which
// makes this function, placed outside that namespace, the way for other source files to reach the
// rows. The elements are const, so callers can read the texts but not change them.
std::span<const AnswerTranslation> hindi_answer_texts() { return hi_texts; }

}  // namespace tovrinax::mcp
