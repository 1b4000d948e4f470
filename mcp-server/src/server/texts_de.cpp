// The answer texts in German: one text a key, in the main table's key order.
#include "server/answer_translations.hpp"

namespace tovrinax::mcp {
namespace {

// Maps each message key to its German text, so a lookup by key can answer in German; a key without
// an entry here falls back to English. Placeholders are filled by name, not position, so a
// sentence may reorder them but must keep their spelling: openItems.cut with total = 120 and limit
// = 50 starts "120 Punkte insgesamt, nur die ältesten 50 aufgelistet". Tool names, parameters such
// as transcript_offset and project_id, the --db option and the YYYY-MM-DD pattern stay
// untranslated because the reader has to type them exactly so. Adjacent literals join with nothing
// between them, hence the space that ends most pieces.
constexpr AnswerTranslation de_texts[] = {
    {"server.title", "Mirola"},
    {"tool.listMeetings.title", "Meetings auflisten"},
    {"tool.getMeeting.title", "Ein Meeting abrufen"},
    {"tool.searchMeetings.title", "Meetings durchsuchen"},
    {"tool.listProjects.title", "Projekte auflisten"},
    {"tool.projectSummary.title", "Projektzusammenfassung"},
    {"tool.openItems.title", "Offene Punkte"},
    {"tool.listMeetings.description",
     "Listet die Meetings in Mirola auf, die neuesten zuerst, mit Datum, Projekt, ob eine Zusammenfassung "
     "vorliegt, und Aufnahmedauer. Filtert nach Zeitraum und Projekt und blättert seitenweise (die Gesamtzahl "
     "wird mitgeliefert)."},
    {"tool.getMeeting.description",
     "Ruft ein Meeting ab: Titel, Datum, Projekt, Sprecher, die KI-Zusammenfassung (Markdown) und die Notizen des "
     "Benutzers. Mit include_transcript kommt auch das Transkript als Zeilen mit Zeitstempel; ein langes "
     "Transkript wird seitenweise geliefert (transcript_offset / das gelieferte nextOffset) oder auf einen "
     "Zeitraum in Sekunden eingegrenzt."},
    {"tool.searchMeetings.description",
     "Volltextsuche in den Transkripten, Zusammenfassungen und Notizen aller Meetings (derselbe Index wie die "
     "Seite Fragen der App). Liefert gereihte Ausschnitte mit ID, Titel, Datum und Art des Meetings und der "
     "Stelle in der Aufnahme (Sekunden und hh:mm:ss), zum Zitieren oder um mit get_meeting mehr abzurufen."},
    {"tool.listProjects.description",
     "Listet die Projekte (Gruppen zusammengehöriger Meetings) mit der Zahl der Meetings, der Zahl der "
     "nachzuverfolgenden Punkte und dem Datum des letzten Meetings auf."},
    {"tool.projectSummary.description",
     "Die aktuelle fortlaufende Projektzusammenfassung: Entscheidungen, Aufgaben, Probleme und Infos aus den "
     "Meetings des Projekts, jeweils mit Status (offen / erledigt, einschließlich der eigenen Markierungen des "
     "Benutzers), dem Meeting, aus dem sie stammen, und Quellverweisen (Meeting-ID, Abschnitt der "
     "Zusammenfassung, Stelle in der Aufnahme). Dazu der neueste Fortschrittsbericht (neu / nachverfolgen / "
     "erledigt / geändert). Auf Wunsch auch der Versionsverlauf und der Fortschrittsbericht jedes Meetings."},
    {"tool.openItems.description",
     "Offene (\U0001F501 nachverfolgen) Aufgaben und Probleme aller Projekte (oder eines Projekts), die ältesten "
     "zuerst, mit dem Meeting, in dem sie aufkamen, und dem, in dem sie zuletzt erwähnt wurden."},
    {"property.dateFrom", "Frühestes Meeting-Datum, einschließlich: YYYY-MM-DD oder RFC 3339."},
    {"property.dateTo",
     "Spätestes Meeting-Datum: YYYY-MM-DD schließt diesen Tag ein, eine RFC-3339-Zeit ist ausgeschlossen."},
    {"property.listProject", "Nur die Meetings dieses Projekts (die ID aus list_projects)"},
    {"property.titleContains", "Der Titel enthält diesen Text"},
    {"property.unassigned", "Nur nicht zugeordnete Meetings (in keinem Projekt)"},
    {"property.transcriptFrom", "Beginn des Transkripts (Sekunden ab Aufnahmebeginn)"},
    {"property.transcriptOffset", "Die Zeile, ab der geliefert wird (zum Blättern)"},
    {"property.transcriptTo", "Ende des Transkripts (Sekunden ab Aufnahmebeginn)"},
    {"property.inferDates",
     "Ohne Datum den Zeitraum anhand von Wörtern in der Anfrage wie „letzte Woche“ oder „gestern“ eingrenzen "
     "(wieder erweitert, wenn nichts gefunden wird)"},
    {"property.kinds", "Nur in Transkripten / Zusammenfassungen / Notizen suchen"},
    {"property.meetingIds", "Nur in diesen Meetings suchen"},
    {"property.searchProject", "Nur in den Meetings dieses Projekts suchen"},
    {"property.query",
     "Was gesucht wird: Stichwörter oder eine Frage, auf Chinesisch oder Englisch. Chinesisch wird nach "
     "Zeichenpaaren verglichen."},
    {"property.includeHistory", "Jede Version auflisten (eine pro Meeting)"},
    {"property.includeProgress", "Den Fortschrittsbericht jedes Meetings auflisten"},
    {"property.includeResolved", "Auch erledigte Aufgaben und Probleme auflisten"},
    {"projects.unsupported", "Diese Mirola-Version hat noch keine Projekte"},
    {"projects.notFound", "Kein Projekt mit der ID {id} (die IDs zuerst mit list_projects abrufen)"},
    {"meeting.notFound", "Kein Meeting mit der ID {id} (die IDs zuerst mit list_meetings oder search_meetings abrufen)"},
    {"meeting.transcriptCut",
     "Das Transkript ist länger als {budget} Zeichen: Zeilen {from}\u2013{to} von {total} geliefert. Weiter geht "
     "es mit transcript_offset={next} (mit demselben Zeitraum)."},
    {"speaker.me", "Ich"},
    {"speaker.others", "Andere"},
    {"speaker.unnamed", "Sprecher"},
    {"speaker.numbered", "Sprecher {n}"},
    {"kind.decision", "Entscheidung"},
    {"kind.todo", "Aufgabe"},
    {"kind.issue", "Problem"},
    {"kind.info", "Info"},
    {"search.listFailed", "Die Liste der Meetings konnte nicht gelesen werden: {error}"},
    {"search.failed", "Die Suche ist fehlgeschlagen: {error}"},
    {"search.noIndex",
     "Die Datenbank hat noch keinen Suchindex (Daten einer älteren App-Version), daher wurden die letzten Meetings "
     "einzeln verglichen. Einmaliges Öffnen der neuen Mirola-Version legt den Index an."},
    {"search.stale",
     "Die neuesten Änderungen einiger Meetings sind noch nicht im Index der App, daher wurden diese Meetings "
     "direkt verglichen (die Reihenfolge kann leicht abweichen). Kurzes Öffnen der App aktualisiert den Index."},
    {"search.noHits",
     "Nichts Passendes gefunden. Versuchen Sie andere Wörter oder kürzere Stichwörter, oder blättern Sie mit "
     "list_meetings nach Datum."},
    {"search.noQuery", "Bitte eine Anfrage (query) angeben"},
    {"search.projectEmpty", "Kein Meeting dieses Projekts passt"},
    {"search.rangeRelaxed", "Nichts innerhalb von „{range}“, daher wurden alle Daten durchsucht."},
    {"summary.none",
     "Dieses Projekt hat noch keine Zusammenfassung (dafür braucht es mindestens ein Meeting mit Zusammenfassung)."},
    {"summary.pending",
     "Meetings, deren Zusammenfassungen noch nicht in der Projektzusammenfassung sind (das Öffnen der Projektseite "
     "in der App aktualisiert sie): {n}. {titles}"},
    {"summary.updatesCut", "Nur die letzten {n} von {total} Meetings"},
    {"openItems.cut",
     "{total} Punkte insgesamt, nur die ältesten {limit} aufgelistet; mit project_id nur ein Projekt ansehen."},
    {"arguments.invalid", "Ungültige Argumente: {error}"},
    {"dates.unreadable", "Unlesbares Datum: {text} (YYYY-MM-DD verwenden)"},
    {"dispatch.unknownTool", "Kein solches Werkzeug: {name}"},
    {"answer.truncated",
     "…[Die Antwort ist länger als {n} Zeichen und wurde gekürzt. Grenzen Sie die Anfrage ein oder blättern Sie.]"},
    {"db.notFound",
     "Keine Mirola-Datenbank unter {path} (öffnen Sie Mirola und nehmen Sie zuerst mindestens ein Meeting auf, "
     "oder geben Sie den Pfad mit --db an)"},
    {"db.openFailed", "Die Datenbank konnte nicht geöffnet werden (schreibgeschützt): {error}"},
    {"db.readFailed", "Die Datenbank konnte nicht gelesen werden: {error}"},
    {"db.unfinishedWrite",
     "Mirola wurde mitten in einer Änderung an seiner Datenbank beendet. Die Änderung muss rückgängig "
     "gemacht werden, bevor die Datenbank gelesen werden kann, und dieser schreibgeschützte Server darf "
     "das nicht. Öffnen Sie Mirola einmal und versuchen Sie es dann erneut."},
    {"tool.failed", "Das Werkzeug konnte nicht abschließen: {error}. Versuchen Sie es erneut."},
    {"db.busy",
     "Die Mirola-Datenbank war {seconds} Sekunden lang von Mirola oder einem anderen Programm "
     "gesperrt und konnte nicht gelesen werden. Versuchen Sie es gleich noch einmal."},
    {"project.compareFailed", "Der Vergleich von „{title}“ mit dem Projekt ist fehlgeschlagen: {error}"},
    {"project.reply.badJson", "Das JSON des Modells konnte nicht gelesen werden: {error}"},
    {"project.reply.blankItem", "Ein leerer neuer Eintrag wurde übersprungen"},
    {"project.reply.formOnly", "Das Modell hat nur die Beispiele des Antwortformulars zurückgeschrieben, nichts aus der Besprechung; wählen Sie in den Einstellungen ein größeres Modell"},
    {"project.reply.noId", "Eine Aktualisierung ohne ID wurde übersprungen"},
    {"project.reply.noJson", "Das Modell hat nicht mit JSON geantwortet"},
    {"project.reply.notObject", "Die Antwort des Modells ist kein JSON-Objekt"},
    {"project.reply.repaired", "Das JSON des Modells war fehlerhaft und wurde repariert"},
    {"project.reply.unknownAction", "Eine Aktualisierung mit unklarer Aktion wurde übersprungen ({id})"},
    {"project.reply.unknownId", "Eine Aktualisierung des unbekannten Eintrags mit der ID „{id}“ wurde übersprungen"},
    {"db.notMirola", "{path} ist keine Mirola-Datenbank"},
};

}  // namespace

// Gives code outside this file its one way to the German table, since the array sits in an unnamed
// namespace and cannot be named elsewhere. The span copies nothing: it holds a pointer and a
// length taken from the array type, so adding or removing an entry needs no count changed here.
// The array has static storage, so the span and views into its texts stay valid for the whole run.
// Being constexpr, it is filled before any dynamic initialisation, so a call made while another
// file's globals are being set up already sees the full table.
std::span<const AnswerTranslation> german_answer_texts() { return de_texts; }

}  // namespace tovrinax::mcp
