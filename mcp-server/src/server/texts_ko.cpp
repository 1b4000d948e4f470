// The answer texts in Korean: one text a key, in the main table's key order.
#include "server/answer_translations.hpp"

namespace tovrinax::mcp {
namespace {

// Keeps the Korean wording of tool texts, notes and errors in rows of key and text, which
// korean_answer_texts passes on unchanged. Korean particles attach directly to the word before
// them, so many placeholders have no space after them, and adding one would split the word. The
// particle can depend on the last sound of the inserted value, which is known only at run time;
// project.compareFailed therefore writes both forms, 을(를), after {title}. Counters are attached
// too: in summary.updatesCut, n 5 and total 12 read "최근 5개만(전체 12개)". A literal that continues on
// the next line needs its own trailing space.
constexpr AnswerTranslation ko_texts[] = {
    {"server.title", "Mirola"},
    {"tool.listMeetings.title", "회의 목록"},
    {"tool.getMeeting.title", "회의 가져오기"},
    {"tool.searchMeetings.title", "회의 검색"},
    {"tool.listProjects.title", "프로젝트 목록"},
    {"tool.projectSummary.title", "프로젝트 요약"},
    {"tool.openItems.title", "미해결 항목"},
    {"tool.listMeetings.description",
     "Mirola의 회의를 최신순으로 나열합니다. 날짜, 프로젝트, 요약 유무, 녹음 길이가 함께 표시됩니다. 기간과 프로젝트로 "
     "거르고 페이지로 나눌 수 있습니다(전체 수도 반환)."},
    {"tool.getMeeting.description",
     "회의 하나를 가져옵니다: 제목, 날짜, 프로젝트, 화자, AI 요약(Markdown), 사용자의 메모. include_transcript를 "
     "설정하면 시간이 붙은 녹취록도 반환합니다. 긴 녹취록은 페이지로 나뉘며(transcript_offset / 반환된 "
     "nextOffset 사용), 초 단위 시간 범위로 좁힐 수도 있습니다."},
    {"tool.searchMeetings.description",
     "모든 회의의 녹취록, 요약, 메모를 전문 검색합니다(앱의 질문 페이지와 같은 색인). 순위가 매겨진 발췌를 회의 id, "
     "제목, 날짜, 종류, 녹음 시각(초와 hh:mm:ss)과 함께 반환하므로 인용하거나 get_meeting으로 더 가져올 수 있습니다."},
    {"tool.listProjects.description",
     "프로젝트(관련 회의의 묶음)를 회의 수, 후속 조치가 필요한 항목 수, 최근 회의 날짜와 함께 나열합니다."},
    {"tool.projectSummary.description",
     "현재의 프로젝트 요약: 프로젝트 회의들의 결정, 할 일, 문제, 정보. 각 항목에 상태(미해결 / 해결, 사용자가 직접 한 "
     "표시 포함), 나온 회의, 출처 링크(회의 id, 요약 섹션, 녹음 시각)가 붙습니다. 최신 진행 업데이트(추가 / 후속 조치 / "
     "해결 / 변경)도 포함됩니다. 선택하면 버전 기록과 회의별 진행 업데이트도 나열합니다."},
    {"tool.openItems.description",
     "모든 프로젝트(또는 한 프로젝트)에서 후속 조치가 필요한(\U0001F501) 할 일과 문제를 오래된 순으로, 각각 시작된 "
     "회의와 마지막으로 언급된 회의와 함께 나열합니다."},
    {"property.dateFrom", "가장 이른 회의 날짜(포함): YYYY-MM-DD 또는 RFC 3339."},
    {"property.dateTo", "가장 늦은 회의 날짜: YYYY-MM-DD는 그날을 포함하고, RFC 3339 시각은 포함하지 않습니다."},
    {"property.listProject", "이 프로젝트의 회의만(id는 list_projects에서)"},
    {"property.titleContains", "제목에 이 텍스트가 포함됨"},
    {"property.unassigned", "미분류(어느 프로젝트에도 속하지 않은) 회의만"},
    {"property.transcriptFrom", "녹취록 시작(녹음 시작부터의 초)"},
    {"property.transcriptOffset", "시작할 줄(페이지 나누기용)"},
    {"property.transcriptTo", "녹취록 끝(녹음 시작부터의 초)"},
    {"property.inferDates",
     "날짜가 없으면 쿼리의 \"지난주\", \"어제\" 같은 말로 범위를 좁힙니다(아무것도 없으면 다시 넓힘)"},
    {"property.kinds", "녹취록 / 요약 / 메모에서만 검색"},
    {"property.meetingIds", "이 회의들에서만 검색"},
    {"property.searchProject", "이 프로젝트의 회의에서만 검색"},
    {"property.query",
     "찾을 내용: 키워드나 질문(중국어 또는 영어). 중국어는 두 글자씩 짝지어 비교합니다."},
    {"property.includeHistory", "모든 버전 나열(회의마다 한 버전)"},
    {"property.includeProgress", "회의별 진행 업데이트 나열"},
    {"property.includeResolved", "해결된 할 일과 문제도 나열"},
    {"projects.unsupported", "이 Mirola 버전에는 아직 프로젝트 기능이 없습니다"},
    {"projects.notFound", "id가 {id}인 프로젝트가 없습니다(먼저 list_projects로 id를 가져오세요)"},
    {"meeting.notFound", "id가 {id}인 회의가 없습니다(먼저 list_meetings나 search_meetings로 id를 가져오세요)"},
    {"meeting.transcriptCut",
     "녹취록이 {budget}자를 넘어 {total}줄 중 {from}\u2013{to}줄만 반환했습니다. 계속하려면 "
     "transcript_offset={next}를 사용하세요(같은 시간 범위로)."},
    {"speaker.me", "나"},
    {"speaker.others", "상대방"},
    {"speaker.unnamed", "화자"},
    {"speaker.numbered", "화자 {n}"},
    {"kind.decision", "결정"},
    {"kind.todo", "할 일"},
    {"kind.issue", "문제"},
    {"kind.info", "정보"},
    {"search.listFailed", "회의 목록을 읽지 못했습니다: {error}"},
    {"search.failed", "검색에 실패했습니다: {error}"},
    {"search.noIndex",
     "데이터베이스에 아직 검색 색인이 없어(이전 버전 앱의 데이터) 최근 회의를 하나씩 직접 비교했습니다. 새 Mirola를 한 번 "
     "열면 색인이 만들어집니다."},
    {"search.stale",
     "일부 회의의 최근 변경이 아직 앱의 색인에 없어 그 회의들은 직접 비교했습니다(순서가 조금 다를 수 있음). 앱을 잠깐 "
     "열면 색인이 업데이트됩니다."},
    {"search.noHits",
     "관련 내용을 찾지 못했습니다. 다른 표현이나 더 짧은 키워드를 써 보거나 list_meetings로 날짜별로 살펴보세요."},
    {"search.noQuery", "query를 입력하세요"},
    {"search.projectEmpty", "이 프로젝트에 맞는 회의가 없습니다"},
    {"search.rangeRelaxed", "\"{range}\" 범위에 결과가 없어 모든 날짜를 검색했습니다."},
    {"summary.none", "이 프로젝트에는 아직 요약이 없습니다(요약이 있는 회의가 하나 이상 필요합니다)."},
    {"summary.pending",
     "요약이 아직 프로젝트 요약에 반영되지 않은 회의 {n}개(앱에서 프로젝트 페이지를 열면 업데이트됨): {titles}"},
    {"summary.updatesCut", "최근 {n}개만(전체 {total}개)"},
    {"openItems.cut", "전체 {total}개 항목 중 가장 오래된 {limit}개만 나열했습니다. project_id로 한 프로젝트만 볼 수 있습니다."},
    {"arguments.invalid", "인수가 잘못되었습니다: {error}"},
    {"dates.unreadable", "읽을 수 없는 날짜: {text}(YYYY-MM-DD 형식을 쓰세요)"},
    {"dispatch.unknownTool", "이런 도구는 없습니다: {name}"},
    {"answer.truncated", "…[응답이 {n}자를 넘어 잘렸습니다. 범위를 좁히거나 페이지 나누기를 쓰세요.]"},
    {"db.notFound",
     "{path}에 Mirola 데이터베이스가 없습니다(먼저 Mirola를 열어 회의를 하나 이상 기록하거나 --db로 경로를 지정하세요)"},
    {"db.openFailed", "데이터베이스를 열지 못했습니다(읽기 전용): {error}"},
    {"db.readFailed", "데이터베이스를 읽지 못했습니다: {error}"},
    {"db.unfinishedWrite",
     "Mirola가 데이터베이스를 변경하는 도중에 멈췄습니다. 데이터베이스를 읽으려면 먼저 이 변경을 되돌려야 하지만, 읽기 전용인 이 서버는 그렇게 할 수 없습니다. Mirola를 한 "
     "번 연 다음 다시 시도하세요."},
    {"tool.failed", "도구를 완료하지 못했습니다: {error}. 다시 시도하세요."},
    {"db.busy",
     "Mirola 데이터베이스가 Mirola 또는 다른 프로그램에 의해 {seconds}초 동안 잠겨 있어 읽지 못했습니다. 잠시 후 다시 시도하세요."},
    {"project.compareFailed", "“{title}”을(를) 프로젝트와 비교하지 못했습니다: {error}"},
    {"project.reply.badJson", "모델의 JSON을 읽을 수 없습니다: {error}"},
    {"project.reply.blankItem", "비어 있는 새 항목을 건너뛰었습니다"},
    {"project.reply.formOnly", "모델이 회의 내용 대신 답변 양식의 예시를 그대로 돌려보냈습니다. 설정에서 더 큰 모델을 선택하세요"},
    {"project.reply.noId", "id가 없는 업데이트를 건너뛰었습니다"},
    {"project.reply.noJson", "모델이 JSON으로 답하지 않았습니다"},
    {"project.reply.notObject", "모델의 답변이 JSON 객체가 아닙니다"},
    {"project.reply.repaired", "모델의 JSON 형식이 잘못되어 고쳤습니다"},
    {"project.reply.unknownAction", "동작이 불분명한 업데이트를 건너뛰었습니다({id})"},
    {"project.reply.unknownId", "알 수 없는 항목 id “{id}”에 대한 업데이트를 건너뛰었습니다"},
    {"db.notMirola", "{path}는 Mirola 데이터베이스가 아닙니다"},
};

}  // namespace

// Exposes the Korean rows as a read-only span over the constexpr array, with the row count deduced
// from the array's type. Nothing is built at the time of the call, so it can't fail for lack of
// memory and doesn't depend on the order in which other globals are initialised: the array is a
// compile-time constant. The view borrows storage that lasts as long as the program, so there is
// nothing to release. If the table were ever made a local variable or a temporary container, the
// returned span would outlive its rows, so the static storage has to stay.
std::span<const AnswerTranslation> korean_answer_texts() { return ko_texts; }

}  // namespace tovrinax::mcp
