// A term the user corrected by hand, offered to the glossary: the changed word (or, in Chinese, the
// changed characters widened to a two-character term) is taken out of the edit, and the user is
// asked whether to add it to the meeting's project glossary or, without a project, to the keyword
// list.
import { invoke } from '../bridge';
import { translateActiveMessage as tr } from '../i18n';
import { navigate } from '../lib/router';
import { errorText, toast } from '../components/toast';
import { Command, type MeetingGlossaryStatus, type TermInput } from '../bridge/names';

export interface CorrectionPair {
  from: string;
  to: string;
  /** The misheard form; empty when the term had to be widened beyond what was changed. */
  heard: string;
}

const LIGHT = new Set([...'的得地他她它在再是事做作']);
const STOP = new Set([...'跟和與的了是在我你他們就都也很要會說談問請給把被對從向到讓叫找看想有沒不這那個一与们说谈问请给对从让没这个会']);
const NOT_IN_TERM = /[\s"，。、,.!?？！；;：:「」()（）]/u;
const ONLY_NUMBER = /^[\d\s%$.,零一二三四五六七八九十百千萬万億亿兩两]*$/u;
const isHan = (c: string) => /\p{Script=Han}/u.test(c);
const isWord = (c: string) => /^[0-9'’_-]$/u.test(c) || /^(?=\p{Script=Latin})\p{L}$/u.test(c);
const insideWord = (text: string[], k: number) => k > 0 && k < text.length && isWord(text[k - 1]) && isWord(text[k]);

export function correctionPairFromEdit(beforeText: string, afterText: string): CorrectionPair | null {
  const before = [...beforeText];
  const after = [...afterText];
  let p = 0;
  while (p < before.length && p < after.length && before[p] === after[p]) p += 1;
  let s = 0;
  while (s < before.length - p && s < after.length - p && before[before.length - 1 - s] === after[after.length - 1 - s]) s += 1;
  const changed = [...before.slice(p, before.length - s), ...after.slice(p, after.length - s)];
  if (changed.length === 0) return null;
  if (after.length - s === p && !insideWord(after, p)) return null;
  if (changed.every((c) => LIGHT.has(c) || STOP.has(c))) return null;

  while (p > 0 && (insideWord(before, p) || insideWord(after, p))) p -= 1;
  while (s > 0 && (insideWord(before, before.length - s) || insideWord(after, after.length - s))) s -= 1;
  const candidate = (text: string[]) => text.slice(p, text.length - s).join('').trim();

  let widened = false;
  if (changed.some(isHan)) {
    let tookRight = true;
    while ([...candidate(before)].length < 2 || [...candidate(after)].length < 2) {
      const usable = (c: string | undefined) => c !== undefined && isHan(c) && !STOP.has(c);
      const left = p > 0 && usable(before[p - 1]);
      const right = s > 0 && usable(before[before.length - s]);
      if (!left && !right) return null;
      if (left && (tookRight || !right)) {
        p -= 1;
        tookRight = false;
      } else {
        s -= 1;
        tookRight = true;
      }
      widened = true;
    }
  }

  const from = candidate(before);
  const to = candidate(after);
  if (!from || !to || from === to) return null;
  const han = [...from, ...to].some(isHan);
  const limit = han ? 12 : 30;
  if ([...from].length > limit || [...to].length > limit) return null;
  if (!han && [...to].length < 2) return null;
  if (NOT_IN_TERM.test(to) || ONLY_NUMBER.test(to)) return null;
  return { from, to, heard: widened ? '' : from };
}

/** Stores the pair as a glossary term of the meeting's project, or in the keyword list. */
export async function rememberCorrectionAsKeyword(pair: CorrectionPair, keywordsOnly = false): Promise<void> {
  try {
    const done = await invoke(Command.glossary_remember_correction, {
      from: pair.heard,
      to: pair.to,
      defaultName: tr('v19.keyword.listName'),
      keywordsOnly,
    });
    toast.success(tr('v19.keyword.saved', { word: pair.to, list: done.projectName ?? '' }), {
      duration: 10_000,
      action: {
        label: tr('v19.keyword.undo'),
        onClick: () => {
          invoke(Command.glossary_undo_correction, { done }).catch((error: unknown) => toast.error(errorText(error)));
        },
      },
      cancel: {
        label: tr('v215.keyword.open'),
        onClick: () => navigate(`/project?id=${encodeURIComponent(done.projectId ?? '')}`),
      },
    });
  } catch (error) {
    console.warn('Saving the keyword failed:', error);
    toast.error(tr('v19.keyword.failed'));
  }
}

/** Asks whether to keep the corrected term; a meeting whose glossary state cannot be read is left alone. */
export async function proposeGlossaryTerm(meetingId: string, pair: CorrectionPair): Promise<void> {
  let status: MeetingGlossaryStatus;
  try {
    status = await invoke(Command.glossary_meeting_status, { meetingId });
  } catch {
    return;
  }
  const projectId = status?.projectId;
  if (!projectId) {
    toast.message(tr('v19.keyword.ask', { a: pair.from, b: pair.to }), {
      duration: 10_000,
      action: { label: tr('v19.keyword.always'), onClick: () => void rememberCorrectionAsKeyword(pair, true) },
    });
    return;
  }
  toast.message(tr('editUi.x2', { a: pair.from, b: pair.to, p: status.projectName || tr('editUi.x1') }), {
    duration: 8_000,
    action: {
      label: tr('editUi.x3'),
      onClick: () => {
        const term: TermInput = { term: pair.to, misheard: pair.heard ? [pair.heard] : [], category: 'other', note: '', pinned: false };
        invoke(Command.glossary_save, { projectId, id: null, term, source: 'edit' })
          .then(() => toast.success(tr('editUi.x4', { w: pair.to })))
          .catch((error: unknown) => toast.error(errorText(error)));
      },
    },
  });
}
