// The answer texts in French: one text a key, in the main table's key order.
#include "server/answer_translations.hpp"

namespace tovrinax::mcp {
namespace {

// Supplies the French texts by message key, with English shown for a key that has no entry. Some
// wordings state behaviour the client relies on, so a rewording must keep the meaning:
// property.dateTo says a plain day is included but an RFC 3339 time is excluded, and
// property.transcriptFrom counts seconds from the start of the recording. Values go in by
// placeholder name: speaker.numbered with n = 2 gives "Locuteur 2". Accents, « » and the curly
// apostrophe are written directly, so the file has to be read as UTF-8; \U0001F501 is one
// character spelled with exactly eight hex digits.
constexpr AnswerTranslation fr_texts[] = {
    {"server.title", "Mirola"},
    {"tool.listMeetings.title", "Lister les réunions"},
    {"tool.getMeeting.title", "Obtenir une réunion"},
    {"tool.searchMeetings.title", "Rechercher dans les réunions"},
    {"tool.listProjects.title", "Lister les projets"},
    {"tool.projectSummary.title", "Synthèse du projet"},
    {"tool.openItems.title", "Points ouverts"},
    {"tool.listMeetings.description",
     "Liste les réunions de Mirola, les plus récentes en premier, avec la date, le projet, la présence d’un résumé "
     "et la durée de l’enregistrement. Filtre par période et par projet, et pagination (le total est renvoyé)."},
    {"tool.getMeeting.description",
     "Obtient une réunion : titre, date, projet, locuteurs, résumé IA (Markdown) et notes de l’utilisateur. Avec "
     "include_transcript, renvoie aussi la transcription en lignes horodatées ; une longue transcription est "
     "paginée (transcript_offset / le nextOffset renvoyé) ou réduite à une plage de temps en secondes."},
    {"tool.searchMeetings.description",
     "Recherche en texte intégral dans les transcriptions, résumés et notes de toutes les réunions (le même index "
     "que la page Questions de l’application). Renvoie des extraits classés avec l’id, le titre, la date et le "
     "type de la réunion et l’instant de l’enregistrement (secondes et hh:mm:ss), à citer ou à compléter avec "
     "get_meeting."},
    {"tool.listProjects.description",
     "Liste les projets (groupes de réunions liées) avec le nombre de réunions, le nombre de points à suivre et "
     "la date de la dernière réunion."},
    {"tool.projectSummary.description",
     "La synthèse actuelle du projet : décisions, actions, problèmes et informations des réunions du projet, "
     "chacun avec son état (ouvert / résolu, marques de l’utilisateur comprises), la réunion d’origine et des liens "
     "vers la source (id de la réunion, section du résumé, instant de l’enregistrement). Aussi la dernière mise à "
     "jour de l’avancement (ajouté / à suivre / résolu / modifié). En option, l’historique des versions et la mise "
     "à jour de chaque réunion."},
    {"tool.openItems.description",
     "Les actions et problèmes ouverts (\U0001F501 à suivre) de tous les projets (ou d’un seul), les plus anciens "
     "en premier, avec la réunion où chacun est apparu et celle où il a été mentionné en dernier."},
    {"property.dateFrom", "Date de réunion la plus ancienne, incluse : YYYY-MM-DD ou RFC 3339."},
    {"property.dateTo",
     "Date de réunion la plus récente : YYYY-MM-DD inclut ce jour, une heure RFC 3339 est exclue."},
    {"property.listProject", "Seulement les réunions de ce projet (l’id de list_projects)"},
    {"property.titleContains", "Le titre contient ce texte"},
    {"property.unassigned", "Seulement les réunions non classées (dans aucun projet)"},
    {"property.transcriptFrom", "Début de la transcription (secondes depuis le début de l’enregistrement)"},
    {"property.transcriptOffset", "La ligne où commencer (pour la pagination)"},
    {"property.transcriptTo", "Fin de la transcription (secondes depuis le début de l’enregistrement)"},
    {"property.inferDates",
     "Sans dates, réduit la période d’après des mots de la requête comme « la semaine dernière » ou « hier » "
     "(élargie de nouveau si rien n’est trouvé)"},
    {"property.kinds", "Chercher seulement dans les transcriptions / résumés / notes"},
    {"property.meetingIds", "Chercher seulement dans ces réunions"},
    {"property.searchProject", "Chercher seulement dans les réunions de ce projet"},
    {"property.query",
     "Ce qu’il faut trouver : mots-clés ou question, en chinois ou en anglais. Le chinois est comparé par paires "
     "de caractères."},
    {"property.includeHistory", "Lister chaque version (une par réunion)"},
    {"property.includeProgress", "Lister la mise à jour de l’avancement de chaque réunion"},
    {"property.includeResolved", "Lister aussi les actions et problèmes résolus"},
    {"projects.unsupported", "Cette version de Mirola n’a pas encore de projets"},
    {"projects.notFound", "Aucun projet avec l’id {id} (obtenez d’abord les id avec list_projects)"},
    {"meeting.notFound", "Aucune réunion avec l’id {id} (obtenez d’abord les id avec list_meetings ou search_meetings)"},
    {"meeting.transcriptCut",
     "La transcription dépasse {budget} caractères : lignes {from}\u2013{to} sur {total} renvoyées. Pour "
     "continuer, utilisez transcript_offset={next} (avec la même plage de temps)."},
    {"speaker.me", "Moi"},
    {"speaker.others", "Autres"},
    {"speaker.unnamed", "Locuteur"},
    {"speaker.numbered", "Locuteur {n}"},
    {"kind.decision", "Décision"},
    {"kind.todo", "Action"},
    {"kind.issue", "Problème"},
    {"kind.info", "Info"},
    {"search.listFailed", "La liste des réunions n’a pas pu être lue : {error}"},
    {"search.failed", "La recherche a échoué : {error}"},
    {"search.noIndex",
     "La base de données n’a pas encore d’index de recherche (données d’une ancienne version de l’application) : "
     "les réunions récentes ont été comparées une à une. Ouvrir une fois la nouvelle version de Mirola crée "
     "l’index."},
    {"search.stale",
     "Les dernières modifications de certaines réunions ne sont pas encore dans l’index de l’application : ces "
     "réunions ont été comparées directement (l’ordre peut légèrement différer). Ouvrir brièvement l’application "
     "met l’index à jour."},
    {"search.noHits",
     "Rien de pertinent n’a été trouvé. Essayez d’autres mots ou des mots-clés plus courts, ou parcourez par date "
     "avec list_meetings."},
    {"search.noQuery", "Indiquez une requête (query)"},
    {"search.projectEmpty", "Aucune réunion de ce projet ne correspond"},
    {"search.rangeRelaxed", "Rien dans « {range} » : toutes les dates ont été parcourues à la place."},
    {"summary.none", "Ce projet n’a pas encore de synthèse (il faut au moins une réunion avec un résumé)."},
    {"summary.pending",
     "Réunions dont le résumé n’est pas encore dans la synthèse du projet (ouvrir la page du projet dans "
     "l’application la met à jour) : {n}. {titles}"},
    {"summary.updatesCut", "Seulement les {n} dernières réunions sur {total}"},
    {"openItems.cut",
     "{total} points en tout, seuls les {limit} plus anciens sont listés ; utilisez project_id pour voir un seul "
     "projet."},
    {"arguments.invalid", "Arguments non valides : {error}"},
    {"dates.unreadable", "Date illisible : {text} (utilisez YYYY-MM-DD)"},
    {"dispatch.unknownTool", "Outil inconnu : {name}"},
    {"answer.truncated",
     "…[La réponse dépasse {n} caractères et a été coupée. Réduisez la requête ou utilisez la pagination.]"},
    {"db.notFound",
     "Aucune base de données Mirola à {path} (ouvrez Mirola et enregistrez d’abord au moins une réunion, ou "
     "indiquez le chemin avec --db)"},
    {"db.openFailed", "La base de données n’a pas pu être ouverte (lecture seule) : {error}"},
    {"db.readFailed", "La base de données n’a pas pu être lue : {error}"},
    {"db.unfinishedWrite",
     "Mirola s’est arrêté au milieu d’une modification de sa base de données, qui doit être annulée avant "
     "que la base puisse être lue, et ce serveur en lecture seule ne peut pas le faire. Ouvrez Mirola une "
     "fois, puis réessayez."},
    {"tool.failed", "L’outil n’a pas pu aboutir : {error}. Réessayez."},
    {"db.busy",
     "La base de données Mirola est restée verrouillée par Mirola ou un autre programme pendant "
     "{seconds} secondes et n’a pas pu être lue. Réessayez dans un instant."},
    {"project.compareFailed", "La comparaison de « {title} » avec le projet a échoué : {error}"},
    {"project.reply.badJson", "Le JSON du modèle est illisible : {error}"},
    {"project.reply.blankItem", "Un nouvel élément vide a été ignoré"},
    {"project.reply.formOnly", "Le modèle a recopié les exemples du formulaire de réponse au lieu de ce qu’a dit la réunion ; choisissez un modèle plus grand dans les réglages"},
    {"project.reply.noId", "Une mise à jour sans id a été ignorée"},
    {"project.reply.noJson", "Le modèle n’a pas répondu en JSON"},
    {"project.reply.notObject", "La réponse du modèle n’est pas un objet JSON"},
    {"project.reply.repaired", "Le JSON du modèle était mal formé et a été corrigé"},
    {"project.reply.unknownAction", "Une mise à jour à l’action incertaine a été ignorée ({id})"},
    {"project.reply.unknownId", "Une mise à jour de l’élément inconnu « {id} » a été ignorée"},
    {"db.notMirola", "{path} n’est pas une base de données Mirola"},
};

}  // namespace

// Hands the French entries to the shared lookup as a view in table order, start pointer and length
// together, with no allocation and no state changed, so repeated or concurrent calls see the same
// constant data. Nothing here filters, sorts or fills in placeholders; the texts leave as written,
// with {error} or {id} still in them, and filling happens later, when an answer is built. The span
// refers to an array that lives as long as the program, so a caller may keep it. A new entry in
// the array is visible through this function without any edit to it.
std::span<const AnswerTranslation> french_answer_texts() { return fr_texts; }

}  // namespace tovrinax::mcp
