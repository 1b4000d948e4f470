// The refusals of the parts, resume and merge commands as the pages show them: a refusal that is
// a known message key reads as its interface text, any other error as it is.
import { getActiveLanguage, joinList, translateActiveMessage } from '../i18n';
import { errorText } from '../components/toast';

const ERROR_KEYS: Record<string, string> = {
  'resume.unavailable.recording': 'resume.reason.recording',
  'resume.unavailable.trash': 'resume.reason.trash',
  'resume.unavailable.notLocal': 'resume.reason.notLocal',
  'resume.unavailable.noFolder': 'resume.reason.noFolder',
  'resume.unavailable.missing': 'resume.reason.missing',
  'resume.unavailable.partFiles': 'resume.reason.partFiles',
  'resume.unavailable.unsavedPart': 'resume.reason.unsavedPart',
  'merge.recording': 'resume.reason.recording',
  'merge.trash': 'merge.err.trash',
  'merge.noFolder': 'resume.reason.noFolder',
  'merge.noRecording': 'merge.err.noRecording',
  'merge.missing': 'resume.reason.missing',
  'merge.needTwo': 'merge.err.needTwo',
  'merge.sameMeeting': 'merge.err.needTwo',
  'merge.changedSince': 'merge.err.changedSince',
  'merge.notLatest': 'merge.err.changedSince',
  'merge.alreadyUndone': 'merge.err.alreadyUndone',
  'merge.expired': 'merge.err.expired',
};

const LOST_WORK = 'merge.lostWork:';

/** The kinds of work a merge's undo would take back, as one interface text ("speaker names, summaries"). */
export function lostWorkText(kinds: readonly string[]): string {
  const changes = joinList(kinds.map((kind) => translateActiveMessage(`merge.kind.${kind}`)), getActiveLanguage());
  return translateActiveMessage('merge.lostWork', { changes });
}

/** The text shown for a failed parts, resume or merge command. */
export function partsErrorText(error: unknown): string {
  const text = errorText(error);
  if (text.startsWith(LOST_WORK)) return lostWorkText(text.slice(LOST_WORK.length).split(',').filter(Boolean));
  const key = ERROR_KEYS[text];
  return key ? translateActiveMessage(key) : text;
}
