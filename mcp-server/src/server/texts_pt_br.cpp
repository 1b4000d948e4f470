// The answer texts in Brazilian Portuguese: one text a key, in the main table's key order.
#include "server/answer_translations.hpp"

namespace tovrinax::mcp {
namespace {

// Provides the Brazilian Portuguese wording of tool texts, notes and errors as key and text rows
// behind brazilian_portuguese_answer_texts. Some rows describe one behaviour together and should
// change together: property.inferDates says a period taken from words in the query is widened when
// nothing is found, and search.rangeRelaxed reports that this happened. In summary.pending the
// count follows the colon, so the sentence before it needs no change for one meeting or many.
// Straight quotation marks inside a text must be escaped, as around {range}, while the curly ones
// around {title} need not be. The escape \U0001F501 takes exactly eight hexadecimal digits.
constexpr AnswerTranslation pt_br_texts[] = {
    {"server.title", "Mirola"},
    {"tool.listMeetings.title", "Listar reuniões"},
    {"tool.getMeeting.title", "Obter uma reunião"},
    {"tool.searchMeetings.title", "Pesquisar nas reuniões"},
    {"tool.listProjects.title", "Listar projetos"},
    {"tool.projectSummary.title", "Resumo do projeto"},
    {"tool.openItems.title", "Itens em aberto"},
    {"tool.listMeetings.description",
     "Lista as reuniões do Mirola, as mais recentes primeiro, com data, projeto, se há resumo e a duração da "
     "gravação. Permite filtrar por período e por projeto, e paginar (o total é retornado)."},
    {"tool.getMeeting.description",
     "Obtém uma reunião: título, data, projeto, falantes, o resumo de IA (Markdown) e as notas do usuário. Com "
     "include_transcript retorna também a transcrição em linhas com horário; uma transcrição longa é paginada "
     "(transcript_offset / o nextOffset retornado) ou limitada a um intervalo de tempo em segundos."},
    {"tool.searchMeetings.description",
     "Pesquisa de texto completo nas transcrições, resumos e notas de todas as reuniões (o mesmo índice da página "
     "Perguntar do aplicativo). Retorna trechos ordenados com o id, o título, a data e o tipo da reunião e o "
     "momento da gravação (segundos e hh:mm:ss), para citar ou obter mais com get_meeting."},
    {"tool.listProjects.description",
     "Lista os projetos (grupos de reuniões relacionadas) com o número de reuniões, o número de itens a acompanhar "
     "e a data da reunião mais recente."},
    {"tool.projectSummary.description",
     "O resumo atual do projeto: decisões, tarefas, problemas e informações das reuniões do projeto, cada um com "
     "seu status (em aberto / resolvido, incluindo as marcações do próprio usuário), a reunião de onde veio e "
     "links para a fonte (id da reunião, seção do resumo, momento da gravação). Também a última atualização do "
     "andamento (adicionado / a acompanhar / resolvido / alterado). Opcionalmente, o histórico de versões e a "
     "atualização de cada reunião."},
    {"tool.openItems.description",
     "Tarefas e problemas em aberto (\U0001F501 a acompanhar) de todos os projetos (ou de um), os mais antigos "
     "primeiro, com a reunião em que cada um começou e a última em que foi mencionado."},
    {"property.dateFrom", "Data de reunião mais antiga, inclusive: YYYY-MM-DD ou RFC 3339."},
    {"property.dateTo",
     "Data de reunião mais recente: YYYY-MM-DD inclui esse dia, um horário RFC 3339 fica de fora."},
    {"property.listProject", "Só as reuniões deste projeto (o id de list_projects)"},
    {"property.titleContains", "O título contém este texto"},
    {"property.unassigned", "Só as reuniões não arquivadas (em nenhum projeto)"},
    {"property.transcriptFrom", "Início da transcrição (segundos desde o começo da gravação)"},
    {"property.transcriptOffset", "A linha a partir da qual começar (para paginar)"},
    {"property.transcriptTo", "Fim da transcrição (segundos desde o começo da gravação)"},
    {"property.inferDates",
     "Sem datas, limita o período por palavras da consulta como \"semana passada\" ou \"ontem\" (ampliado de novo "
     "quando nada é encontrado)"},
    {"property.kinds", "Pesquisar só em transcrições / resumos / notas"},
    {"property.meetingIds", "Pesquisar só nestas reuniões"},
    {"property.searchProject", "Pesquisar só nas reuniões deste projeto"},
    {"property.query",
     "O que encontrar: palavras-chave ou uma pergunta, em chinês ou em inglês. O chinês é comparado por pares de "
     "caracteres."},
    {"property.includeHistory", "Listar cada versão (uma por reunião)"},
    {"property.includeProgress", "Listar a atualização do andamento de cada reunião"},
    {"property.includeResolved", "Listar também as tarefas e os problemas resolvidos"},
    {"projects.unsupported", "Esta versão do Mirola ainda não tem projetos"},
    {"projects.notFound", "Nenhum projeto com o id {id} (obtenha primeiro os ids com list_projects)"},
    {"meeting.notFound", "Nenhuma reunião com o id {id} (obtenha primeiro os ids com list_meetings ou search_meetings)"},
    {"meeting.transcriptCut",
     "A transcrição passa de {budget} caracteres: linhas {from}\u2013{to} de {total} retornadas. Para continuar, "
     "use transcript_offset={next} (com o mesmo intervalo de tempo)."},
    {"speaker.me", "Eu"},
    {"speaker.others", "Outros"},
    {"speaker.unnamed", "Falante"},
    {"speaker.numbered", "Falante {n}"},
    {"kind.decision", "Decisão"},
    {"kind.todo", "Tarefa"},
    {"kind.issue", "Problema"},
    {"kind.info", "Informação"},
    {"search.listFailed", "Não foi possível ler a lista de reuniões: {error}"},
    {"search.failed", "A pesquisa falhou: {error}"},
    {"search.noIndex",
     "O banco de dados ainda não tem índice de pesquisa (dados de uma versão antiga do aplicativo), então as "
     "reuniões recentes foram comparadas uma a uma. Abrir uma vez a nova versão do Mirola cria o índice."},
    {"search.stale",
     "As últimas alterações de algumas reuniões ainda não estão no índice do aplicativo, então essas reuniões "
     "foram comparadas diretamente (a ordem pode variar um pouco). Abrir o aplicativo rapidamente atualiza o "
     "índice."},
    {"search.noHits",
     "Nada relevante foi encontrado. Tente outras palavras ou palavras-chave mais curtas, ou navegue por data com "
     "list_meetings."},
    {"search.noQuery", "Informe uma consulta (query)"},
    {"search.projectEmpty", "Nenhuma reunião deste projeto corresponde"},
    {"search.rangeRelaxed", "Nada dentro de \"{range}\", então todas as datas foram pesquisadas."},
    {"summary.none", "Este projeto ainda não tem resumo (precisa de pelo menos uma reunião com resumo)."},
    {"summary.pending",
     "Reuniões cujos resumos ainda não estão no resumo do projeto (abrir a página do projeto no aplicativo o "
     "atualiza): {n}. {titles}"},
    {"summary.updatesCut", "Só as {n} reuniões mais recentes de {total}"},
    {"openItems.cut",
     "{total} itens no total, só os {limit} mais antigos listados; use project_id para ver um só projeto."},
    {"arguments.invalid", "Argumentos inválidos: {error}"},
    {"dates.unreadable", "Data ilegível: {text} (use YYYY-MM-DD)"},
    {"dispatch.unknownTool", "Ferramenta inexistente: {name}"},
    {"answer.truncated",
     "…[A resposta passa de {n} caracteres e foi cortada. Limite a consulta ou use a paginação.]"},
    {"db.notFound",
     "Nenhum banco de dados do Mirola em {path} (abra o Mirola e grave primeiro pelo menos uma reunião, ou informe "
     "o caminho com --db)"},
    {"db.openFailed", "Não foi possível abrir o banco de dados (somente leitura): {error}"},
    {"db.readFailed", "Não foi possível ler o banco de dados: {error}"},
    {"db.unfinishedWrite",
     "O Mirola parou no meio de uma alteração no banco de dados, que precisa ser desfeita antes que ele "
     "possa ser lido, e este servidor somente leitura não pode fazer isso. Abra o Mirola uma vez e tente "
     "de novo."},
    {"tool.failed", "A ferramenta não conseguiu terminar: {error}. Tente de novo."},
    {"db.busy",
     "O banco de dados do Mirola ficou bloqueado pelo Mirola ou por outro programa por {seconds} "
     "segundos e não pôde ser lido. Tente novamente em instantes."},
    {"project.compareFailed", "A comparação de “{title}” com o projeto falhou: {error}"},
    {"project.reply.badJson", "Não foi possível ler o JSON do modelo: {error}"},
    {"project.reply.blankItem", "Um item novo em branco foi ignorado"},
    {"project.reply.formOnly", "O modelo devolveu os exemplos do formulário de resposta em vez de algo da reunião; escolha um modelo maior nas Configurações"},
    {"project.reply.noId", "Uma atualização sem id foi ignorada"},
    {"project.reply.noJson", "O modelo não respondeu em JSON"},
    {"project.reply.notObject", "A resposta do modelo não é um objeto JSON"},
    {"project.reply.repaired", "O JSON do modelo estava malformado e foi corrigido"},
    {"project.reply.unknownAction", "Uma atualização com ação pouco clara foi ignorada ({id})"},
    {"project.reply.unknownId", "Uma atualização do item de id desconhecido “{id}” foi ignorada"},
    {"db.notMirola", "{path} não é um banco de dados do Mirola"},
};

}  // namespace

// Returns the Portuguese rows as a borrowed view with const elements, in the order in which they
// are written. The span covers the complete array, so an entry added above becomes visible to
// callers without a change here. No check is made for missing or repeated keys: a key left out of
// the table is simply absent from the view, and a key entered twice appears twice. Whoever edits
// the table has to keep it at one row a key. The function stands outside the unnamed namespace
// because it needs external linkage to be called from other source files, while the array itself
// stays private to this one.
std::span<const AnswerTranslation> brazilian_portuguese_answer_texts() { return pt_br_texts; }

}  // namespace tovrinax::mcp
