// The online collaboration panel on the bridge fake: the program's `cloud_collab_request` answered
// by a small table of the service's routes, so each test sees what the panel asks and shows.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { OnlineCollabPanel } = await import('./OnlineCollabPanel');

interface Sent {
  meetingId: string;
  method: string;
  route: string;
  id?: string;
  body?: Record<string, unknown>;
}
type Answer = { status: number; body: unknown } | ((request: Sent) => { status: number; body: unknown });

let routes: Record<string, Answer>;
let level: number;
const sent = (route: string) =>
  bridge.calls.filter((c) => c.command === Command.cloud_collab_request).map((c) => c.args?.request as Sent).filter((r) => `${r.method} ${r.route}` === route);
const ok = (body: unknown) => ({ status: 200, body });

beforeEach(() => {
  bridge.calls = [];
  level = 3;
  routes = {
    'GET /meetings/{m}/comments': ok([]),
    'GET /meetings/{m}/mentionable': ok([
      { id: 'u-me', name: 'Ana', email: 'ana@example.com' },
      { id: 'u-ann', name: 'Ann', email: 'ann@example.com' },
      { id: 'u-bo', name: 'Bo', email: 'bo@example.com' },
    ]),
    'POST /meetings/{m}/comments': ok({ id: 'new' }),
  };
  bridge.answers = {
    meeting_share_get: () => ({ level, emails: [], syncedAt: null, onServer: level > 1, pending: false, issue: null, link: null, linkExpires: null }),
    cloud_status: { account: { email: 'ana@example.com' } },
    cloud_collab_request: (args?: { request: Sent }) => {
      const request = args!.request;
      const answer = routes[`${request.method} ${request.route}`];
      if (!answer) throw new Error(`no route ${request.method} ${request.route}`);
      return typeof answer === 'function' ? answer(request) : answer;
    },
  };
  localStorage.setItem('tovrinax.uiLanguage', 'en');
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

async function openPanel(tab?: string) {
  render(
    <LanguageProvider>
      <OnlineCollabPanel meetingId="m1" />
    </LanguageProvider>,
  );
  fireEvent.click(await screen.findByTestId('collab-online-open'));
  if (tab) fireEvent.click(screen.getByTestId(`collab-online-tab-${tab}`));
  await act(async () => {});
}

describe('the online collaboration panel', () => {
  it('is offered only on a meeting shared online, and names its button after what it does', async () => {
    level = 1;
    const { unmount } = render(
      <LanguageProvider>
        <OnlineCollabPanel meetingId="m1" />
      </LanguageProvider>,
    );
    await act(async () => {});
    expect(screen.queryByTestId('collab-online-open')).toBeNull();
    unmount();

    level = 2;
    await openPanel();
    expect(screen.getByTestId('collab-online-open').textContent).toBe('Hide');
    expect(screen.getAllByRole('tab').map((tab) => tab.textContent)).toEqual(['Comments', 'Bookmarks', 'Clips', 'Action items', 'Ask']);
    expect(sent('GET /meetings/{m}/comments')[0]).toMatchObject({ meetingId: 'm1' });
    fireEvent.click(screen.getByTestId('collab-online-open'));
    expect(screen.getByTestId('collab-online-open').textContent).toBe('Collaborate');
  });

  it('mentions members other than the user, sends the time of a comment and never of a reply', async () => {
    routes['GET /meetings/{m}/comments'] = ok([
      { id: 'c1', body: 'Ship it?', start_ms: 65_000, author: { id: 'u-bo', name: 'Bo' } },
      { id: 'r1', body: 'Yes', parent_id: 'c1', author: null },
    ]);
    await openPanel();
    expect(screen.getByTestId('collab-online-comment').textContent).toContain('1:05');
    expect(screen.getByTestId('collab-online-reply').textContent).toContain('Removed member');

    const text = screen.getByTestId('collab-online-comment-text');
    fireEvent.change(text, { target: { value: 'hi @' } });
    await waitFor(() => expect(screen.getByTestId('collab-online-mentions').textContent).toBe('AnnBo'));
    fireEvent.change(text, { target: { value: 'hi @an' } });
    fireEvent.click(screen.getByRole('option', { name: 'Ann' }));
    expect((text as HTMLTextAreaElement).value).toBe('hi @Ann ');

    // A time that cannot be read sends nothing.
    fireEvent.change(screen.getByTestId('collab-online-comment-time'), { target: { value: '1:-2' } });
    fireEvent.click(screen.getByTestId('collab-online-comment-post'));
    expect(await screen.findByTestId('collab-online-error')).toBeTruthy();
    expect(sent('POST /meetings/{m}/comments')).toHaveLength(0);

    fireEvent.change(screen.getByTestId('collab-online-comment-time'), { target: { value: '1:30' } });
    fireEvent.change(text, { target: { value: 'hi @Ann see this' } });
    fireEvent.click(screen.getByTestId('collab-online-comment-post'));
    await waitFor(() => expect(sent('POST /meetings/{m}/comments')).toHaveLength(1));
    expect(sent('POST /meetings/{m}/comments')[0].body).toEqual({ body: 'hi @Ann see this', start_ms: 90_000, mentions: ['u-ann'] });
    await waitFor(() => expect((text as HTMLTextAreaElement).value).toBe(''));

    // A reply: no time field, the "×" drops its target, and what is posted carries none.
    fireEvent.click(screen.getByRole('button', { name: 'Reply' }));
    expect(screen.queryByTestId('collab-online-comment-time')).toBeNull();
    expect(screen.getByTestId('collab-online-reply-target').textContent).toContain('Bo');
    fireEvent.click(screen.getByTestId('collab-online-reply-drop'));
    expect(screen.queryByTestId('collab-online-reply-target')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Reply' }));
    fireEvent.change(text, { target: { value: 'agreed' } });
    fireEvent.click(screen.getByTestId('collab-online-comment-post'));
    await waitFor(() => expect(sent('POST /meetings/{m}/comments')).toHaveLength(2));
    expect(sent('POST /meetings/{m}/comments')[1].body).toEqual({ body: 'agreed', mentions: [], parent_id: 'c1' });
  });

  it("shows the service's refusal in its own words, and the program's text for a meeting not synced yet", async () => {
    routes['POST /meetings/{m}/comments'] = { status: 403, body: { detail: { code: 'email_not_verified' } } };
    await openPanel();
    fireEvent.change(screen.getByTestId('collab-online-comment-text'), { target: { value: 'hello' } });
    fireEvent.click(screen.getByTestId('collab-online-comment-post'));
    await waitFor(() => expect(screen.getByTestId('collab-online-error').textContent).toBe('Verify your email address first.'));
    cleanup();

    routes['GET /meetings/{m}/bookmarks'] = () => {
      throw new Error('This meeting is not shared online yet.');
    };
    await openPanel('bookmarks');
    await waitFor(() => expect(screen.getByTestId('collab-online-error').textContent).toBe('This meeting is not shared online yet.'));
  });

  it('loads clips again every 4 seconds while one is being made, and shares a ready one by its link', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    let reads = 0;
    routes['GET /meetings/{m}/clips'] = () => {
      reads += 1;
      return ok([
        { id: 'k1', start_ms: 0, end_ms: 5000, title: 'Intro', status: reads < 3 ? 'pending' : 'ready' },
        { id: 'k2', start_ms: 0, end_ms: 5000, title: 'Broken', status: 'failed' },
      ]);
    };
    routes['POST /clips/{id}/shares'] = ok({ url: 'https://share.example/c/k1' });
    const copied: string[] = [];
    Object.assign(navigator, { clipboard: { writeText: async (text: string) => void copied.push(text) } });
    await openPanel('clips');
    expect(reads).toBe(1);
    expect(screen.queryAllByTestId('collab-online-clip-share')).toHaveLength(0);
    await act(async () => void (await vi.advanceTimersByTimeAsync(4000)));
    expect(reads).toBe(2);
    await act(async () => void (await vi.advanceTimersByTimeAsync(4000)));
    expect(reads).toBe(3);
    await act(async () => void (await vi.advanceTimersByTimeAsync(8000)));
    expect(reads).toBe(3);

    const shares = screen.getAllByTestId('collab-online-clip-share');
    expect(shares).toHaveLength(1);
    fireEvent.click(shares[0]);
    await waitFor(() => expect(screen.getByTestId('collab-online-notice').textContent).toContain('Link copied'));
    expect(copied).toEqual(['https://share.example/c/k1']);
    expect(sent('POST /clips/{id}/shares')[0].id).toBe('k1');

    // Making a clip needs both times.
    fireEvent.change(screen.getByTestId('collab-online-clip-start'), { target: { value: '0:10' } });
    fireEvent.click(screen.getByTestId('collab-online-clip-make'));
    expect(sent('POST /meetings/{m}/clips')).toHaveLength(0);
  });

  it('completes, assigns and clears action items, and adds those of the summary', async () => {
    routes['GET /meetings/{m}/action-items'] = ok({ items: [{ id: 'a1', text: 'Write tests', status: 'open', assignee_user_id: 'u-bo', due_date: '2027-01-04' }] });
    routes['PATCH /action-items/{id}'] = ok({});
    routes['POST /meetings/{m}/action-items/from-summary'] = ok({ added: 2 });
    await openPanel('actions');
    await screen.findByTestId('collab-online-action');
    fireEvent.click(screen.getByTestId('collab-online-action-done'));
    const owner = screen.getByTestId('collab-online-action-owner');
    await waitFor(() => expect((owner as HTMLSelectElement).value).toBe('u-bo'));
    expect([...(owner as HTMLSelectElement).options].map((o) => o.textContent)).toEqual(['Unassigned', 'Ann', 'Bo']);
    fireEvent.change(owner, { target: { value: '' } });
    fireEvent.change(owner, { target: { value: 'u-ann' } });
    await waitFor(() => expect(sent('PATCH /action-items/{id}')).toHaveLength(3));
    expect(sent('PATCH /action-items/{id}').map((r) => [r.id, r.body])).toEqual([
      ['a1', { status: 'done' }],
      ['a1', { clear_assignee: true }],
      ['a1', { assignee_user_id: 'u-ann' }],
    ]);
    fireEvent.click(screen.getByTestId('collab-online-action-import'));
    await waitFor(() => expect(screen.getByTestId('collab-online-notice').textContent).toBe('Added 2 action items from the summary'));
  });

  it('keeps the thread of its questions and shows answers without their markers, with their sources', async () => {
    const answers = [
      { thread_id: 't-1', content: 'Friday [M1], after tests [M2].', citations: [{ meeting_id: 'srv-1', local_meeting_id: 'm 1', title: 'Planning' }, { meeting_id: 'srv-2' }] },
      { thread_id: 't-1', no_context: true },
      { thread_id: 't-1', withheld: true },
    ];
    routes['POST /ask/meetings/{m}'] = () => ok(answers.shift());
    await openPanel('ask');
    const ask = async (question: string, count: number) => {
      fireEvent.change(screen.getByTestId('collab-online-ask'), { target: { value: question } });
      fireEvent.keyDown(screen.getByTestId('collab-online-ask'), { key: 'Enter' });
      await waitFor(() => expect(screen.getAllByTestId('collab-online-exchange')).toHaveLength(count));
    };
    await ask('When do we ship?', 1);
    await ask('Who tests?', 2);
    await ask('Salaries?', 3);
    expect(sent('POST /ask/meetings/{m}').map((r) => r.body)).toEqual([
      { question: 'When do we ship?', thread_id: null },
      { question: 'Who tests?', thread_id: 't-1' },
      { question: 'Salaries?', thread_id: 't-1' },
    ]);
    const [first, second, third] = screen.getAllByTestId('collab-online-exchange');
    expect(first.textContent).toContain('Friday, after tests.');
    // A cited meeting this computer holds links to its page here; one it does not is named only.
    expect([...first.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')])).toEqual([['Planning', '/meeting-details?id=m%201']]);
    expect(first.textContent).toContain('#2');
    expect(second.textContent).toContain('This meeting holds nothing that answers that.');
    expect(third.textContent).toContain('The answer was withheld.');
  });
});
