// The answer texts in Spanish: one text a key, in the main table's key order.
#include "server/answer_translations.hpp"

namespace tovrinax::mcp {
namespace {

constexpr AnswerTranslation es_texts[] = {
    {"server.title", "Mirola"},
    {"tool.listMeetings.title", "Listar reuniones"},
    {"tool.getMeeting.title", "Obtener una reunión"},
    {"tool.searchMeetings.title", "Buscar en las reuniones"},
    {"tool.listProjects.title", "Listar proyectos"},
    {"tool.projectSummary.title", "Resumen del proyecto"},
    {"tool.openItems.title", "Pendientes"},
    {"tool.listMeetings.description",
     "Lista las reuniones de Mirola, las más recientes primero, con fecha, proyecto, si tienen resumen y la "
     "duración de la grabación. Admite filtrar por fechas y por proyecto, y paginar (se devuelve el total)."},
    {"tool.getMeeting.description",
     "Obtiene una reunión: título, fecha, proyecto, hablantes, el resumen de IA (Markdown) y las notas del "
     "usuario. Con include_transcript devuelve también la transcripción en líneas con marca de tiempo; una "
     "transcripción larga se pagina (transcript_offset / el nextOffset devuelto) o se acota con un intervalo de "
     "tiempo en segundos."},
    {"tool.searchMeetings.description",
     "Búsqueda de texto completo en las transcripciones, resúmenes y notas de todas las reuniones (el mismo "
     "índice que la página Preguntar de la aplicación). Devuelve fragmentos ordenados con el id, el título, la "
     "fecha y el tipo de la reunión y el momento de la grabación (segundos y hh:mm:ss), para citarlos u obtener "
     "más con get_meeting."},
    {"tool.listProjects.description",
     "Lista los proyectos (grupos de reuniones relacionadas) con el número de reuniones, el número de puntos por "
     "seguir y la fecha de la última reunión."},
    {"tool.projectSummary.description",
     "El resumen actual del proyecto: decisiones, tareas, problemas y datos de las reuniones del proyecto, cada "
     "uno con su estado (abierto / resuelto, incluidas las marcas del propio usuario), la reunión de la que "
     "salió y enlaces a la fuente (id de la reunión, sección del resumen, momento de la grabación). También la "
     "última actualización del avance (añadido / por seguir / resuelto / cambiado). Opcionalmente, el historial "
     "de versiones y la actualización de cada reunión."},
    {"tool.openItems.description",
     "Tareas y problemas abiertos (\U0001F501 por seguir) de todos los proyectos (o de uno), los más antiguos "
     "primero, con la reunión en que empezó cada uno y la última en que se mencionó."},
    {"property.dateFrom", "Fecha de reunión más temprana, incluida: YYYY-MM-DD o RFC 3339."},
    {"property.dateTo",
     "Fecha de reunión más tardía: YYYY-MM-DD incluye ese día, una hora RFC 3339 queda excluida."},
    {"property.listProject", "Solo las reuniones de este proyecto (el id de list_projects)"},
    {"property.titleContains", "El título contiene este texto"},
    {"property.unassigned", "Solo las reuniones sin archivar (en ningún proyecto)"},
    {"property.transcriptFrom", "Inicio de la transcripción (segundos desde el comienzo de la grabación)"},
    {"property.transcriptOffset", "La línea desde la que empezar (para paginar)"},
    {"property.transcriptTo", "Fin de la transcripción (segundos desde el comienzo de la grabación)"},
    {"property.inferDates",
     "Sin fechas, acota el intervalo por palabras de la consulta como \"la semana pasada\" o \"ayer\" (se amplía "
     "de nuevo si no se encuentra nada)"},
    {"property.kinds", "Buscar solo en transcripciones / resúmenes / notas"},
    {"property.meetingIds", "Buscar solo en estas reuniones"},
    {"property.searchProject", "Buscar solo en las reuniones de este proyecto"},
    {"property.query",
     "Lo que hay que encontrar: palabras clave o una pregunta, en chino o en inglés. El chino se compara por "
     "pares de caracteres."},
    {"property.includeHistory", "Listar cada versión (una por reunión)"},
    {"property.includeProgress", "Listar la actualización del avance de cada reunión"},
    {"property.includeResolved", "Listar también las tareas y problemas resueltos"},
    {"projects.unsupported", "Esta versión de Mirola todavía no tiene proyectos"},
    {"projects.notFound", "No hay ningún proyecto con el id {id} (obtenga primero los id con list_projects)"},
    {"meeting.notFound",
     "No hay ninguna reunión con el id {id} (obtenga primero los id con list_meetings o search_meetings)"},
    {"meeting.transcriptCut",
     "La transcripción supera los {budget} caracteres: se devuelven las líneas {from}\u2013{to} de {total}. Para "
     "seguir, use transcript_offset={next} (con el mismo intervalo de tiempo)."},
    {"speaker.me", "Yo"},
    {"speaker.others", "Otros"},
    {"speaker.unnamed", "Hablante"},
    {"speaker.numbered", "Hablante {n}"},
    {"kind.decision", "Decisión"},
    {"kind.todo", "Tarea"},
    {"kind.issue", "Problema"},
    {"kind.info", "Dato"},
    {"search.listFailed", "No se pudo leer la lista de reuniones: {error}"},
    {"search.failed", "La búsqueda falló: {error}"},
    {"search.noIndex",
     "La base de datos aún no tiene índice de búsqueda (datos de una versión antigua de la aplicación), así que "
     "las reuniones recientes se compararon una por una. Abrir una vez la nueva versión de Mirola crea el índice."},
    {"search.stale",
     "Los últimos cambios de algunas reuniones aún no están en el índice de la aplicación, así que esas reuniones "
     "se compararon directamente (el orden puede variar un poco). Abrir la aplicación un momento actualiza el "
     "índice."},
    {"search.noHits",
     "No se encontró nada relevante. Pruebe con otras palabras o palabras clave más cortas, o recorra por fecha "
     "con list_meetings."},
    {"search.noQuery", "Indique una consulta (query)"},
    {"search.projectEmpty", "Ninguna reunión de este proyecto coincide"},
    {"search.rangeRelaxed", "Nada dentro de \"{range}\", así que se buscó en todas las fechas."},
    {"summary.none", "Este proyecto aún no tiene resumen (necesita al menos una reunión con resumen)."},
    {"summary.pending",
     "Reuniones cuyos resúmenes aún no están en el resumen del proyecto (abrir la página del proyecto en la "
     "aplicación lo actualiza): {n}. {titles}"},
    {"summary.updatesCut", "Solo las {n} reuniones más recientes de {total}"},
    {"openItems.cut",
     "{total} puntos en total, solo se listan los {limit} más antiguos; use project_id para ver un solo proyecto."},
    {"arguments.invalid", "Argumentos no válidos: {error}"},
    {"dates.unreadable", "Fecha ilegible: {text} (use YYYY-MM-DD)"},
    {"dispatch.unknownTool", "No existe la herramienta: {name}"},
    {"answer.truncated",
     "…[La respuesta supera los {n} caracteres y se ha cortado. Acote la consulta o use la paginación.]"},
    {"db.notFound",
     "No hay ninguna base de datos de Mirola en {path} (abra Mirola y grabe primero al menos una reunión, o "
     "indique la ruta con --db)"},
    {"db.openFailed", "No se pudo abrir la base de datos (solo lectura): {error}"},
    {"db.readFailed", "No se pudo leer la base de datos: {error}"},
    {"db.unfinishedWrite",
     "Mirola se detuvo a mitad de un cambio en su base de datos, que debe deshacerse antes de poder "
     "leerla, y este servidor de solo lectura no puede hacerlo. Abra Mirola una vez y vuelva a intentarlo."},
    {"tool.failed", "La herramienta no pudo terminar: {error}. Vuelva a intentarlo."},
    {"db.busy",
     "La base de datos de Mirola estuvo bloqueada por Mirola u otro programa durante {seconds} "
     "segundos y no se pudo leer. Vuelve a intentarlo en un momento."},
    {"project.compareFailed", "Falló la comparación de «{title}» con el proyecto: {error}"},
    {"project.reply.badJson", "No se pudo leer el JSON del modelo: {error}"},
    {"project.reply.blankItem", "Se omitió un elemento nuevo vacío"},
    {"project.reply.formOnly", "El modelo devolvió los ejemplos del formulario de respuesta en lugar de algo de la reunión; elige un modelo más grande en Configuración"},
    {"project.reply.noId", "Se omitió una actualización sin id"},
    {"project.reply.noJson", "El modelo no respondió con JSON"},
    {"project.reply.notObject", "La respuesta del modelo no es un objeto JSON"},
    {"project.reply.repaired", "El JSON del modelo estaba mal formado y se reparó"},
    {"project.reply.unknownAction", "Se omitió una actualización con una acción poco clara ({id})"},
    {"project.reply.unknownId", "Se omitió una actualización del elemento con id desconocido «{id}»"},
    {"db.notMirola", "{path} no es una base de datos de Mirola"},
};

}  // namespace

// Lends out the Spanish table without copying it; the array converts to a span whose length the
// compiler knows, so the two cannot drift apart when entries change. Callers get read-only access
// through the const element type and have nothing to free. The array must keep static storage:
// were it moved into this function as an ordinary local, the returned span would point at memory
// that is gone once the call ends. The function stands outside the unnamed namespace on purpose,
// because inside it the name would have internal linkage and other files could not link to it.
std::span<const AnswerTranslation> spanish_answer_texts() { return es_texts; }

}  // namespace tovrinax::mcp
