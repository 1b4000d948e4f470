// The online collaboration of a shared meeting: comments with replies and mentions, the shared
// bookmarks, clips and action items, and questions to the meeting, with the people it is shared
// with. Shown only on a meeting shared online; every call goes through the program's
// `cloud_collab_request`, so the page never holds the account's token.
import { Loader2, Share2, Trash2, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { signedInAccount } from '../cloud/account';
import { useMeetingShare } from '../cloud/meetingShare';
import { Button } from '../components/ui/button';
import { useT } from '../i18n';
import { navigate } from '../lib/router';
import { PanelTabs } from './PanelTabs';
import { formatClockTime, parseClockTime } from './collabText';
import {
  collabCall,
  collabErrorText,
  insertMention,
  listOf,
  mentionQuery,
  mentionedIds,
  threadComments,
  withoutMarkers,
  type AskAnswer,
  type Member,
  type OnlineComment,
} from './onlineCollab';
import { WindowEvent } from '../lib/windowEvents';
import { logFailure } from '../lib/failure';
import { DateField } from '../components/DateField';

const TABS = ['comments', 'bookmarks', 'clips', 'actions', 'ask'] as const;
const KINDS = ['highlight', 'action', 'question', 'note'] as const;
const PENDING_RELOAD_MS = 4000;

const seek = (ms: number) => window.dispatchEvent(new CustomEvent(WindowEvent.seek, { detail: { time: ms / 1000 } }));
const field = 'rounded border px-2 py-1 text-xs';

interface OnlineBookmark {
  id: string;
  start_ms: number;
  kind: string;
  label: string;
  is_private?: boolean;
  is_mine?: boolean;
}

interface OnlineClip {
  id: string;
  start_ms: number;
  end_ms: number;
  title: string;
  status: string;
}

interface OnlineActionItem {
  id: string;
  text: string;
  status: string;
  assignee_user_id?: string | null;
  due_date?: string | null;
}

/** A typed time: none when blank, NaN when invalid (more than three parts, a part that is no number or negative). */
const typedTime = (text: string) => parseClockTime(text);
const invalid = (ms: number | null) => ms !== null && Number.isNaN(ms);

/**
 * One list of the service, loaded when its tab is shown; `act` runs an action, shows its failure
 * above the list, and loads the list again after a success.
 */
function useOnlineList<T>(meetingId: string, route: string) {
  const t = useT();
  const [rows, setRows] = useState<T[]>([]);
  const [error, setError] = useState<string | null>(null);
  const load = useCallback(() => {
    collabCall(meetingId, 'GET', route).then(
      (body) => setRows(listOf<T>(body)),
      (failure) => setError(collabErrorText(t, failure)),
    );
  }, [meetingId, route, t]);
  useEffect(load, [load]);
  const act = async (work: () => Promise<void>): Promise<boolean> => {
    try {
      await work();
      setError(null);
      load();
      return true;
    } catch (failure) {
      setError(collabErrorText(t, failure));
      return false;
    }
  };
  return { rows, error, setError, load, act };
}

/** The people the meeting is shared with who can be mentioned or assigned, without the user. */
function useMembers(meetingId: string): Member[] {
  const [members, setMembers] = useState<Member[]>([]);
  useEffect(() => {
    let gone = false;
    void Promise.all([collabCall(meetingId, 'GET', '/meetings/{m}/mentionable').catch(logFailure('Reading who can be mentioned', [])), signedInAccount()]).then(([body, account]) => {
      if (gone) return;
      const me = account?.email.toLowerCase();
      setMembers(listOf<Member>(body).filter((m) => !m.is_self && !(me && m.email?.toLowerCase() === me)));
    });
    return () => {
      gone = true;
    };
  }, [meetingId]);
  return members;
}

function ErrorLine({ text }: { text: string | null }) {
  return text ? <p data-testid="collab-online-error" className="text-xs text-red-600">{text}</p> : null;
}

function Empty({ show, text }: { show: boolean; text: string }) {
  const t = useT();
  return show ? <p className="text-xs text-muted-foreground">{t(text)}</p> : null;
}

function TimeButton({ ms }: { ms: number }) {
  return (
    <button type="button" className="tabular-nums text-navy hover:underline" onClick={() => seek(ms)}>
      {formatClockTime(ms)}
    </button>
  );
}

function DeleteButton({ onClick }: { onClick: () => void }) {
  const t = useT();
  return (
    <button type="button" title={t('collab.delete')} aria-label={t('collab.delete')} data-testid="collab-online-delete" onClick={onClick}>
      <Trash2 className="h-3.5 w-3.5" />
    </button>
  );
}

function CommentsTab({ meetingId }: { meetingId: string }) {
  const t = useT();
  const { rows, error, setError, act } = useOnlineList<OnlineComment>(meetingId, '/meetings/{m}/comments');
  const members = useMembers(meetingId);
  const [text, setText] = useState('');
  const [time, setTime] = useState('');
  const [replyTo, setReplyTo] = useState<OnlineComment | null>(null);
  const [chosen, setChosen] = useState<Member[]>([]);
  const query = mentionQuery(text);
  const matches = query === null ? [] : members.filter((m) => m.name.toLowerCase().startsWith(query.toLowerCase()));
  const authorName = (comment: OnlineComment) => comment.author?.name || t('collab.comment.removedAuthor');

  const post = async () => {
    if (!text.trim()) return;
    const startMs = replyTo ? null : typedTime(time);
    if (invalid(startMs)) {
      setError(t('collabLocal.err.badTime'));
      return;
    }
    const body: Record<string, unknown> = { body: text, mentions: mentionedIds(text, chosen) };
    if (replyTo) body.parent_id = replyTo.id;
    else if (startMs !== null) body.start_ms = startMs;
    const sent = await act(async () => {
      await collabCall(meetingId, 'POST', '/meetings/{m}/comments', { body });
    });
    if (!sent) return;
    setText('');
    setTime('');
    setReplyTo(null);
    setChosen([]);
  };

  const row = (comment: OnlineComment, reply: boolean) => (
    <div key={comment.id} data-testid={reply ? 'collab-online-reply' : 'collab-online-comment'} className={`flex flex-col gap-0.5 text-xs ${reply ? 'ml-5 border-l pl-2' : ''}`}>
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-medium">{authorName(comment)}</span>
        {typeof comment.start_ms === 'number' && <TimeButton ms={comment.start_ms} />}
        {comment.resolved && <span className="rounded bg-muted px-1">{t('collab.comment.resolved')}</span>}
      </div>
      <p className="whitespace-pre-wrap">{comment.body}</p>
      <div className="flex gap-3 text-[11px] text-navy">
        {!reply && (
          <>
            <button type="button" className="hover:underline" onClick={() => setReplyTo(comment)}>
              {t('collab.comment.reply')}
            </button>
            <button
              type="button"
              data-testid="collab-online-resolve"
              className="hover:underline"
              onClick={() => void act(async () => void (await collabCall(meetingId, 'PATCH', '/comments/{id}', { id: comment.id, body: { resolved: !comment.resolved } })))}
            >
              {t(comment.resolved ? 'collab.comment.reopen' : 'collab.comment.resolve')}
            </button>
          </>
        )}
        <DeleteButton onClick={() => void act(async () => void (await collabCall(meetingId, 'DELETE', '/comments/{id}', { id: comment.id })))} />
      </div>
    </div>
  );

  return (
    <div className="flex flex-col gap-2">
      <ErrorLine text={error} />
      <Empty show={rows.length === 0} text="collab.comment.empty" />
      {threadComments(rows).map(({ comment, replies }) => (
        <div key={comment.id} className="flex flex-col gap-1 border-b pb-2">
          {row(comment, false)}
          {replies.map((r) => row(r, true))}
        </div>
      ))}
      {replyTo && (
        <p data-testid="collab-online-reply-target" className="flex items-center gap-1 text-xs text-muted-foreground">
          {t('collab.comment.replyingTo', { name: authorName(replyTo) })}
          <button type="button" aria-label={t('collab.comment.cancelReply')} data-testid="collab-online-reply-drop" onClick={() => setReplyTo(null)}>
            <X className="h-3 w-3" />
          </button>
        </p>
      )}
      <div className="relative flex flex-col gap-1">
        <textarea
          data-testid="collab-online-comment-text"
          value={text}
          maxLength={4000}
          rows={2}
          onChange={(e) => setText(e.target.value)}
          placeholder={t('collab.comment.placeholder')}
          className={`${field} resize-y`}
        />
        {matches.length > 0 && (
          <ul data-testid="collab-online-mentions" role="listbox" className="absolute bottom-full left-0 z-10 mb-1 max-h-40 w-56 overflow-y-auto rounded border bg-white shadow">
            {matches.map((member) => (
              <li key={member.id}>
                <button
                  type="button"
                  role="option"
                  aria-selected={false}
                  className="w-full px-2 py-1 text-left text-xs hover:bg-accent"
                  onClick={() => {
                    setText(insertMention(text, member.name));
                    setChosen((old) => (old.some((m) => m.id === member.id) ? old : [...old, member]));
                  }}
                >
                  {member.name}
                </button>
              </li>
            ))}
          </ul>
        )}
        <div className="flex items-center gap-1">
          {!replyTo && (
            <input data-testid="collab-online-comment-time" value={time} onChange={(e) => setTime(e.target.value)} placeholder={t('collab.timeHint')} className={`${field} w-24`} />
          )}
          <Button size="sm" data-testid="collab-online-comment-post" className="ml-auto" onClick={() => void post()}>
            {t('collab.comment.send')}
          </Button>
        </div>
      </div>
    </div>
  );
}

function BookmarksTab({ meetingId }: { meetingId: string }) {
  const t = useT();
  const { rows, error, setError, act } = useOnlineList<OnlineBookmark>(meetingId, '/meetings/{m}/bookmarks');
  const [time, setTime] = useState('');
  const [kind, setKind] = useState<string>('highlight');
  const [label, setLabel] = useState('');
  const [onlyMe, setOnlyMe] = useState(false);

  const add = async () => {
    const startMs = typedTime(time);
    if (invalid(startMs)) {
      setError(t('collabLocal.err.badTime'));
      return;
    }
    const sent = await act(async () => {
      await collabCall(meetingId, 'POST', '/meetings/{m}/bookmarks', { body: { start_ms: startMs ?? 0, kind, label, is_private: onlyMe } });
    });
    if (sent) {
      setTime('');
      setLabel('');
      setOnlyMe(false);
    }
  };

  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-1">
        <input data-testid="collab-online-bookmark-time" value={time} onChange={(e) => setTime(e.target.value)} placeholder={t('collab.timeHint')} className={`${field} w-20`} />
        <select value={kind} aria-label={t('collab.bookmark.kind')} onChange={(e) => setKind(e.target.value)} className="rounded border px-1 py-1 text-xs">
          {KINDS.map((k) => (
            <option key={k} value={k}>
              {t(`collab.bookmark.${k}`)}
            </option>
          ))}
        </select>
        <input value={label} maxLength={300} onChange={(e) => setLabel(e.target.value)} placeholder={t('collab.bookmark.label')} className={`${field} min-w-0 flex-1`} />
        <label className="flex items-center gap-1 text-xs">
          <input type="checkbox" data-testid="collab-online-bookmark-private" checked={onlyMe} onChange={(e) => setOnlyMe(e.target.checked)} />
          {t('collab.bookmark.private')}
        </label>
        <Button size="sm" data-testid="collab-online-bookmark-add" onClick={() => void add()}>
          {t('collab.bookmark.add')}
        </Button>
      </div>
      <ErrorLine text={error} />
      <Empty show={rows.length === 0} text="collab.bookmark.empty" />
      {rows.map((bookmark) => (
        <div key={bookmark.id} data-testid="collab-online-bookmark" className="flex items-center gap-2 text-xs">
          <TimeButton ms={bookmark.start_ms} />
          <span className="rounded bg-muted px-1">{t(`collab.bookmark.${KINDS.includes(bookmark.kind as never) ? bookmark.kind : 'highlight'}`)}</span>
          <span className="min-w-0 flex-1 truncate">{bookmark.label}</span>
          {bookmark.is_private && <span className="text-muted-foreground">{t('collab.bookmark.private')}</span>}
          {bookmark.is_mine && <DeleteButton onClick={() => void act(async () => void (await collabCall(meetingId, 'DELETE', '/bookmarks/{id}', { id: bookmark.id })))} />}
        </div>
      ))}
    </div>
  );
}

function ClipsTab({ meetingId }: { meetingId: string }) {
  const t = useT();
  const { rows, error, setError, load, act } = useOnlineList<OnlineClip>(meetingId, '/meetings/{m}/clips');
  const [start, setStart] = useState('');
  const [end, setEnd] = useState('');
  const [title, setTitle] = useState('');
  const [notice, setNotice] = useState<string | null>(null);
  const pending = rows.some((clip) => clip.status === 'pending');
  useEffect(() => {
    if (!pending) return;
    const timer = setTimeout(load, PENDING_RELOAD_MS);
    return () => clearTimeout(timer);
  }, [pending, rows, load]);

  const make = async () => {
    const startMs = typedTime(start);
    const endMs = typedTime(end);
    if (startMs === null || endMs === null || invalid(startMs) || invalid(endMs)) {
      setError(t('collabLocal.err.badTime'));
      return;
    }
    const sent = await act(async () => {
      await collabCall(meetingId, 'POST', '/meetings/{m}/clips', { body: { start_ms: startMs, end_ms: endMs, title } });
    });
    if (sent) {
      setStart('');
      setEnd('');
      setTitle('');
    }
  };

  const share = (clip: OnlineClip) =>
    act(async () => {
      const answer = await collabCall<{ url?: string }>(meetingId, 'POST', '/clips/{id}/shares', { id: clip.id, body: {} });
      if (answer?.url) await navigator.clipboard?.writeText(answer.url);
      setNotice(t('collab.clip.copied'));
    });

  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-1">
        <input data-testid="collab-online-clip-start" value={start} onChange={(e) => setStart(e.target.value)} placeholder={t('collab.clip.start')} className={`${field} w-20`} />
        <input data-testid="collab-online-clip-end" value={end} onChange={(e) => setEnd(e.target.value)} placeholder={t('collab.clip.end')} className={`${field} w-20`} />
        <input value={title} maxLength={300} onChange={(e) => setTitle(e.target.value)} placeholder={t('collab.clip.title')} className={`${field} min-w-0 flex-1`} />
        <Button size="sm" data-testid="collab-online-clip-make" onClick={() => void make()}>
          {t('collab.clip.create')}
        </Button>
      </div>
      {notice && <p data-testid="collab-online-notice" className="text-xs text-muted-foreground">{notice}</p>}
      <ErrorLine text={error} />
      <Empty show={rows.length === 0} text="collab.clip.empty" />
      {rows.map((clip) => (
        <div key={clip.id} data-testid="collab-online-clip" data-status={clip.status} className="flex items-center gap-2 text-xs">
          <button type="button" className="tabular-nums text-navy hover:underline" onClick={() => seek(clip.start_ms)}>
            {formatClockTime(clip.start_ms)}–{formatClockTime(clip.end_ms)}
          </button>
          <span className="min-w-0 flex-1 truncate font-medium">{clip.title}</span>
          <span className="rounded bg-muted px-1">{t(`collab.clip.${clip.status === 'text_only' || clip.status === 'ready' || clip.status === 'failed' ? clip.status : 'pending'}`)}</span>
          {clip.status !== 'pending' && clip.status !== 'failed' && (
            <button type="button" title={t('collab.clip.share')} aria-label={t('collab.clip.share')} data-testid="collab-online-clip-share" onClick={() => void share(clip)}>
              <Share2 className="h-3.5 w-3.5" />
            </button>
          )}
          <DeleteButton onClick={() => void act(async () => void (await collabCall(meetingId, 'DELETE', '/clips/{id}', { id: clip.id })))} />
        </div>
      ))}
    </div>
  );
}

function AssigneeChoice({ members, value, onChange, testId }: { members: Member[]; value: string; onChange: (id: string) => void; testId: string }) {
  const t = useT();
  return (
    <select data-testid={testId} aria-label={t('collab.action.assignTo')} value={value} onChange={(e) => onChange(e.target.value)} className="max-w-[8rem] rounded border px-1 py-1 text-xs">
      <option value="">{t('collab.action.unassigned')}</option>
      {members.map((m) => (
        <option key={m.id} value={m.id}>
          {m.name}
        </option>
      ))}
    </select>
  );
}

function ActionsTab({ meetingId }: { meetingId: string }) {
  const t = useT();
  const { rows, error, act } = useOnlineList<OnlineActionItem>(meetingId, '/meetings/{m}/action-items');
  const members = useMembers(meetingId);
  const [text, setText] = useState('');
  const [assignee, setAssignee] = useState('');
  const [due, setDue] = useState('');
  const [notice, setNotice] = useState<string | null>(null);

  const add = async () => {
    if (!text.trim()) return;
    const body: Record<string, unknown> = { text };
    if (assignee) body.assignee_user_id = assignee;
    if (due) body.due_date = due;
    const sent = await act(async () => {
      await collabCall(meetingId, 'POST', '/meetings/{m}/action-items', { body });
    });
    if (sent) {
      setText('');
      setAssignee('');
      setDue('');
    }
  };
  const change = (item: OnlineActionItem, body: Record<string, unknown>) =>
    act(async () => {
      await collabCall(meetingId, 'PATCH', '/action-items/{id}', { id: item.id, body });
    });
  const importSummary = () =>
    act(async () => {
      const answer = await collabCall<{ added?: number }>(meetingId, 'POST', '/meetings/{m}/action-items/from-summary', { body: {} });
      setNotice(t('collab.action.imported', { n: typeof answer?.added === 'number' ? answer.added : 0 }));
    });

  return (
    <div className="flex flex-col gap-2">
      <div className="flex flex-wrap items-center gap-1">
        <input
          data-testid="collab-online-action-text"
          value={text}
          maxLength={2000}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && !e.nativeEvent.isComposing && void add()}
          placeholder={t('collab.action.placeholder')}
          className={`${field} min-w-0 flex-1`}
        />
        <AssigneeChoice members={members} value={assignee} onChange={setAssignee} testId="collab-online-action-assignee" />
        <span className="text-xs">
          <DateField value={due} onChange={setDue} label={t('collab.action.due')} testId="collab-online-action-due" />
        </span>
        <Button size="sm" data-testid="collab-online-action-add" onClick={() => void add()}>
          {t('collab.action.add')}
        </Button>
      </div>
      <div>
        <button type="button" data-testid="collab-online-action-import" className="text-xs text-navy hover:underline" onClick={() => void importSummary()}>
          {t('collab.action.import')}
        </button>
      </div>
      {notice && <p data-testid="collab-online-notice" className="text-xs text-muted-foreground">{notice}</p>}
      <ErrorLine text={error} />
      <Empty show={rows.length === 0} text="collab.action.empty" />
      {rows.map((item) => (
        <div key={item.id} data-testid="collab-online-action" className="flex items-center gap-2 text-xs">
          <input
            type="checkbox"
            data-testid="collab-online-action-done"
            aria-label={t(item.status === 'done' ? 'collabLocal.action.reopen' : 'collabLocal.action.complete')}
            checked={item.status === 'done'}
            onChange={() => void change(item, { status: item.status === 'done' ? 'open' : 'done' })}
          />
          <span className={`min-w-0 flex-1 ${item.status === 'done' ? 'text-muted-foreground line-through' : ''}`}>{item.text}</span>
          <AssigneeChoice
            members={members}
            value={item.assignee_user_id ?? ''}
            onChange={(id) => void change(item, id ? { assignee_user_id: id } : { clear_assignee: true })}
            testId="collab-online-action-owner"
          />
          {item.due_date && <span className="tabular-nums">{item.due_date}</span>}
          <DeleteButton onClick={() => void act(async () => void (await collabCall(meetingId, 'DELETE', '/action-items/{id}', { id: item.id })))} />
        </div>
      ))}
    </div>
  );
}

interface Exchange {
  question: string;
  answer: AskAnswer | null;
  error: string | null;
}

function AskMeeting({ meetingId }: { meetingId: string }) {
  const t = useT();
  const [question, setQuestion] = useState('');
  const [exchanges, setExchanges] = useState<Exchange[]>([]);
  const [thinking, setThinking] = useState(false);
  const thread = useRef<string | null>(null);

  const send = async () => {
    const text = question.trim();
    if (!text || thinking) return;
    setThinking(true);
    setQuestion('');
    let exchange: Exchange;
    try {
      const answer = await collabCall<AskAnswer>(meetingId, 'POST', '/ask/meetings/{m}', { body: { question: text, thread_id: thread.current } });
      if (answer?.thread_id && !thread.current) thread.current = answer.thread_id;
      exchange = { question: text, answer: answer ?? {}, error: null };
    } catch (failure) {
      exchange = { question: text, answer: null, error: collabErrorText(t, failure) };
    }
    setExchanges((old) => [...old, exchange]);
    setThinking(false);
  };

  const reply = (answer: AskAnswer): ReactNode => {
    if (answer.no_context) return t('collab.ask.noContext');
    if (answer.withheld) return t('collab.ask.withheld');
    const sources = answer.citations ?? [];
    return (
      <>
        <p className="whitespace-pre-wrap">{withoutMarkers(answer.content ?? '')}</p>
        {sources.length > 0 && (
          <p className="flex flex-wrap gap-x-2 text-muted-foreground">
            {t('collab.ask.sources')}
            {sources.map((source, index) =>
              source.local_meeting_id ? (
                <a
                  key={index}
                  className="text-navy hover:underline"
                  href={`/meeting-details?id=${encodeURIComponent(source.local_meeting_id)}`}
                  onClick={(event) => {
                    event.preventDefault();
                    navigate(`/meeting-details?id=${encodeURIComponent(source.local_meeting_id ?? '')}`);
                  }}
                >
                  {source.title || `#${index + 1}`}
                </a>
              ) : (
                <span key={index}>{source.title || `#${index + 1}`}</span>
              ),
            )}
          </p>
        )}
      </>
    );
  };

  return (
    <div className="flex flex-col gap-2">
      {exchanges.map((exchange, index) => (
        <div key={index} data-testid="collab-online-exchange" className="flex flex-col gap-0.5 text-xs">
          <p className="font-medium">{exchange.question}</p>
          {exchange.error ? <p className="text-red-600">{exchange.error}</p> : exchange.answer && reply(exchange.answer)}
        </div>
      ))}
      <div className="flex items-center gap-1">
        <input
          data-testid="collab-online-ask"
          value={question}
          maxLength={2000}
          onChange={(e) => setQuestion(e.target.value)}
          onKeyDown={(e) => e.key === 'Enter' && !e.nativeEvent.isComposing && void send()}
          placeholder={t('collab.ask.placeholder')}
          className={`${field} min-w-0 flex-1`}
        />
        <Button size="sm" data-testid="collab-online-ask-send" disabled={thinking} onClick={() => void send()}>
          {thinking && <Loader2 className="animate-spin" />}
          {t(thinking ? 'collab.ask.thinking' : 'collab.ask.send')}
        </Button>
      </div>
    </div>
  );
}

/** The button and panel of a meeting shared online; nothing for a meeting kept on this computer. */
export function OnlineCollabPanel({ meetingId }: { meetingId: string }) {
  const t = useT();
  const { state } = useMeetingShare(meetingId);
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<(typeof TABS)[number]>('comments');
  if (!state || state.level < 2) return null;
  return (
    <div className="relative shrink-0">
      <button
        type="button"
        data-testid="collab-online-open"
        aria-expanded={open}
        className="flex shrink-0 items-center gap-1 whitespace-nowrap rounded-md border px-2 py-1 text-xs hover:bg-accent"
        onClick={() => setOpen(!open)}
      >
        {t(open ? 'collab.close' : 'collab.open')}
      </button>
      {open && (
        <div data-testid="collab-online-panel" className="absolute right-0 top-full z-30 mt-1 flex w-[28rem] flex-col gap-2 rounded-lg border bg-white p-3 shadow-lg">
          <PanelTabs names={TABS} current={tab} onChange={setTab} label={(name) => t(`collab.tab.${name}`)} testIdPrefix="collab-online-tab-" />
          <div className="max-h-[28rem] overflow-y-auto">
            {tab === 'comments' && <CommentsTab meetingId={meetingId} />}
            {tab === 'bookmarks' && <BookmarksTab meetingId={meetingId} />}
            {tab === 'clips' && <ClipsTab meetingId={meetingId} />}
            {tab === 'actions' && <ActionsTab meetingId={meetingId} />}
            {tab === 'ask' && <AskMeeting meetingId={meetingId} />}
          </div>
        </div>
      )}
    </div>
  );
}
