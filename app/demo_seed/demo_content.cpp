/*
 * Holds the text of the four language meetings as one constant table that the seeding walks in
 * order. An entry's position and language both carry meaning: the position sets how old the
 * meeting looks, and the language becomes part of its id. The seeding copies titles, lines,
 * summaries and action items into database rows, and the translations only into a file. The header
 * must be included here, because its extern declaration gives the const array external linkage;
 * without it the table would be private to this file. The views point at string literals, so they
 * stay valid for the whole run.
 */
#include "demo_seed/demo_content.hpp"

namespace tovrinax::demo_seed {

// Entry i is dated i + 1 hours before the seeding, so zh-TW is one hour old and zh-CN four;
// reordering changes the dates. Entry 0 also supplies the lines of the interrupted meeting.
// Languages must differ, since a second entry with the same id would be skipped as already
// present. Editing a text does not change a library that already has that id. Speakers count from
// 0 but owner labels from 1: speaker 1 promises the fixes, and the task belongs to "Speaker 2". An
// entry with fewer than six lines still compiles and gets empty lines by speaker 0.
const std::array<DemoMeeting, 4> demo_meetings = {{
    {"zh-TW",
     "示範：產品上線準備會議",
     "en",
     {{{"今天先確認上線日期，目前預定是下個月十五號。", 0,
        "First, let's confirm the launch date. It is planned for the 15th of next month."},
       {"測試還剩兩個問題，這週五之前可以修好。", 1, "Two issues are left in testing. They can be fixed by Friday."},
       {"說明文件我整理到一半，下週一交初稿。", 2, "The documentation is half done. I will send a draft next Monday."},
       {"預算照提案通過，行銷部分保留一成彈性。", 0,
        "The budget passes as proposed, with ten percent kept flexible for marketing."},
       {"如果週五修不完，上線日期是否要延後？", 1, "If the fixes are not done by Friday, should the launch move?"},
       {"建議週五下午開十五分鐘短會再決定。", 2, "I suggest a fifteen-minute meeting on Friday afternoon to decide."}}},
     "## 摘要\n\n上線日期暫定下個月 15 日，預算照提案通過。\n\n## 決定\n\n- 行銷預算保留 10% 彈性。\n- "
     "週五下午開短會確認是否延期。\n\n## 討論\n\n- 測試還剩兩個問題。\n- 說明文件下週一交初稿。\n",
     {{{"修好剩下的兩個測試問題", "說話者 2"}, {"交說明文件初稿", "說話者 3"}, {"安排週五下午的短會", "說話者 1"}}}},
    {"en",
     "Demo: launch readiness meeting",
     "zh-TW",
     {{{"Let's confirm the launch date first. We are aiming for the 15th of next month.", 0,
        "先確認上線日期，目標是下個月十五號。"},
       {"Two issues are left in testing. I can fix them by Friday.", 1, "測試還剩兩個問題，我週五前可以修好。"},
       {"The user guide is half done. A draft will be ready on Monday.", 2, "使用說明寫到一半，週一會有初稿。"},
       {"The budget passes as proposed, with ten percent kept flexible.", 0, "預算照提案通過，保留一成彈性。"},
       {"If the fixes slip, do we move the date?", 1, "如果修不完，要改日期嗎？"},
       {"Let's meet for fifteen minutes on Friday afternoon and decide.", 2, "週五下午開十五分鐘的會再決定。"}}},
     "## Summary\n\nThe launch is planned for the 15th of next month and the budget passed as proposed.\n\n"
     "## Decisions\n\n- Keep 10% of the budget flexible.\n- Decide on Friday afternoon whether to move the date.\n\n"
     "## Discussion\n\n- Two testing issues remain.\n- The user guide draft is due Monday.\n",
     {{{"Fix the two remaining test issues", "Speaker 2"},
       {"Send the user guide draft", "Speaker 3"},
       {"Schedule the Friday check-in", "Speaker 1"}}}},
    {"fr",
     "Démo : réunion de préparation du lancement",
     "en",
     {{{"Confirmons d'abord la date du lancement : nous visons le 15 du mois prochain.", 0,
        "Let's confirm the launch date first: we are aiming for the 15th of next month."},
       {"Il reste deux problèmes dans les tests. Je peux les corriger d'ici vendredi.", 1,
        "Two issues are left in testing. I can fix them by Friday."},
       {"Le guide est à moitié rédigé. Une version préliminaire sera prête lundi.", 2,
        "The guide is half written. A draft will be ready on Monday."},
       {"Le budget est adopté tel que proposé, avec dix pour cent de marge.", 0,
        "The budget is adopted as proposed, with ten percent of leeway."},
       {"Si les corrections prennent du retard, déplace-t-on la date ?", 1, "If the fixes are late, do we move the date?"},
       {"Réunissons-nous quinze minutes vendredi après-midi pour décider.", 2,
        "Let's meet for fifteen minutes on Friday afternoon to decide."}}},
     "## Résumé\n\nLe lancement est prévu le 15 du mois prochain et le budget est adopté.\n\n## Décisions\n\n"
     "- Garder 10 % du budget en marge.\n- Décider vendredi après-midi s'il faut reporter la date.\n\n## Discussion\n\n"
     "- Deux problèmes restent dans les tests.\n- La version préliminaire du guide est attendue lundi.\n",
     {{{"Corriger les deux problèmes restants", "Intervenant 2"},
       {"Envoyer la version préliminaire du guide", "Intervenant 3"},
       {"Planifier le point de vendredi", "Intervenant 1"}}}},
    {"zh-CN",
     "示例：产品上线准备会议",
     "en",
     {{{"先确认上线日期，目前计划是下个月十五号。", 0,
        "First, let's confirm the launch date. It is planned for the 15th of next month."},
       {"测试还剩两个问题，这周五之前可以修好。", 1, "Two issues are left in testing. They can be fixed by Friday."},
       {"说明文档整理到一半，下周一交初稿。", 2, "The documentation is half done. A draft comes next Monday."},
       {"预算按提案通过，市场部分保留一成弹性。", 0,
        "The budget passes as proposed, with ten percent kept flexible for marketing."},
       {"如果周五修不完，上线日期要推迟吗？", 1, "If the fixes are not done by Friday, does the launch move?"},
       {"建议周五下午开十五分钟短会再决定。", 2, "I suggest a short meeting on Friday afternoon to decide."}}},
     "## 摘要\n\n上线日期暂定下个月 15 日，预算按提案通过。\n\n## 决定\n\n- 市场预算保留 10% 弹性。\n- "
     "周五下午开短会确认是否推迟。\n\n## 讨论\n\n- 测试还剩两个问题。\n- 说明文档下周一交初稿。\n",
     {{{"修好剩下的两个测试问题", "说话人 2"}, {"交说明文档初稿", "说话人 3"}, {"安排周五下午的短会", "说话人 1"}}}},
}};

}  // namespace tovrinax::demo_seed
