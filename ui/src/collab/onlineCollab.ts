// The online collaboration of a shared meeting as the panel reads it: every call goes through the
// program (`cloud_collab_request`), which holds the account's token and knows the meeting's online
// id; the service's answers are read here into the panel's records, and its refusals into texts.
import { invoke } from '../bridge';
import { cloudFailureSentence } from '../cloud/errors';
import type { Translate } from '../i18n';
import { errorText } from '../components/toast';
import { Command } from '../bridge/names';

type Method = 'GET' | 'POST' | 'PATCH' | 'DELETE';

/** A refusal of the online service, with the code its answer carried (empty without one). */
export class CollabRefusal extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
  ) {
    super(code || `status ${status}`);
  }
}

/**
 * One call of the collaboration: `route` as "/meetings/{m}/comments", the program fills in the
 * meeting's online id and `id`. The answer's body on success; a CollabRefusal otherwise.
 */
export async function collabCall<T = unknown>(
  meetingId: string,
  method: Method,
  route: string,
  extra: { id?: string; status?: string; body?: Record<string, unknown> } = {},
): Promise<T> {
  const answer = await invoke(Command.cloud_collab_request, { request: { meetingId, method, route, ...extra } });
  if (answer.status >= 200 && answer.status <= 299) return answer.body as T;
  throw new CollabRefusal(answer.status, refusalCode(answer.body));
}

function refusalCode(body: unknown): string {
  if (!body || typeof body !== 'object') return '';
  const { detail, code } = body as { detail?: unknown; code?: unknown };
  if (detail && typeof detail === 'object' && typeof (detail as { code?: unknown }).code === 'string') return (detail as { code: string }).code;
  return typeof code === 'string' ? code : '';
}

const REFUSAL_KEYS: Record<string, string> = {
  email_not_verified: 'collab.err.emailNotVerified',
  bad_assignee: 'collab.err.badAssignee',
  bad_clip_length: 'collab.err.clipLength',
  too_many_jobs: 'collab.err.tooManyJobs',
  upstream_error: 'collab.err.upstream',
};

/**
 * The text of a failed call: the service's known refusals by their code, the program's account and
 * network failures by theirs, the program's own texts (a meeting not shared yet) as they come, and
 * "collab.err.generic" for everything else.
 */
export function collabErrorText(t: Translate, failure: unknown): string {
  if (failure instanceof CollabRefusal) return t(REFUSAL_KEYS[failure.code] ?? 'collab.err.generic');
  const text = errorText(failure);
  if (text.startsWith('cloud.')) return cloudFailureSentence(text, t) ?? t('collab.err.generic');
  // The program's own refusals (a meeting not shared yet) are already in the interface language.
  return text || t('collab.err.generic');
}

/** A list answer: an array, or an object holding one under "items". */
export function listOf<T>(body: unknown): T[] {
  if (Array.isArray(body)) return body as T[];
  const items = body && typeof body === 'object' ? (body as { items?: unknown }).items : undefined;
  return Array.isArray(items) ? (items as T[]) : [];
}

export interface Member {
  id: string;
  name: string;
  email?: string | null;
  is_self?: boolean;
}

export interface OnlineComment {
  id: string;
  body: string;
  start_ms?: number | null;
  parent_id?: string | null;
  resolved?: boolean;
  author?: { id?: string; name?: string | null } | null;
}

/** Top-level comments in the order received, each followed by its replies. */
export function threadComments(comments: OnlineComment[]): { comment: OnlineComment; replies: OnlineComment[] }[] {
  const tops = comments.filter((c) => !c.parent_id);
  return tops.map((comment) => ({ comment, replies: comments.filter((c) => c.parent_id === comment.id) }));
}

/** The word after a final "@" that the member list completes, or null when the text does not end so. */
export function mentionQuery(text: string): string | null {
  const match = /(?:^|\s)@([^\s@]*)$/.exec(text);
  return match ? match[1] : null;
}

/** The text with its final "@word" replaced by "@Name ". */
export function insertMention(text: string, name: string): string {
  return text.replace(/@[^\s@]*$/, `@${name} `);
}

/** The ids of the chosen members whose "@Name" is still in the text. */
export function mentionedIds(text: string, chosen: Member[]): string[] {
  const ids: string[] = [];
  for (const member of chosen) if (text.includes(`@${member.name}`) && !ids.includes(member.id)) ids.push(member.id);
  return ids;
}

export interface AskCitation {
  meeting_id: string;
  /** The meeting's id on this computer, added by the program where it holds the meeting. */
  local_meeting_id?: string | null;
  title?: string | null;
}

export interface AskAnswer {
  thread_id?: string | null;
  content?: string | null;
  no_context?: boolean;
  withheld?: boolean;
  citations?: AskCitation[];
}

/** An answer's content without its " [M1]" markers. */
export const withoutMarkers = (content: string): string => content.replace(/ \[M\d+\]/g, '');
