// The sharing badge: the level with its status and the reason a setting is not in force yet,
// following the network switch and whether the service accepts sharing.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { ShareLevelBadge } = await import('./ShareLevelBadge');
const { LanguageProvider } = await import('../i18n');

function show(children: React.ReactNode) {
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  render(<LanguageProvider>{children}</LanguageProvider>);
}

const badges = () => screen.getAllByTestId('share-badge');
const seen = (badge: HTMLElement) => ({ text: badge.textContent, title: badge.title, status: badge.dataset.status });
const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);

beforeEach(() => {
  bridge.calls.length = 0;
  bridge.answers = {
    net_mode_get: { online: false },
    // Until the sharing sync has answered, whether sharing is open is unknown.
    share_sync_status: () => Promise.reject(new Error('command `share_sync_status` not found')),
  };
});
afterEach(() => {
  cleanup();
  localStorage.clear();
});

// The stores of the switch and of sharing availability live as long as the window: these run in order.
describe('share level badge', () => {
  it('explains a waiting setting by what it waits for, as the switch and the service change', async () => {
    show(
      <>
        <ShareLevelBadge level={3} pending />
        <ShareLevelBadge level={1} pending compact />
        <ShareLevelBadge level={2} />
      </>,
    );
    await waitFor(() => expect(calls(Command.share_sync_status)).toEqual([{ check: false }]));
    expect(badges().map(seen)).toEqual([
      {
        text: 'Team (waiting to sync)',
        title: 'Team (waiting to sync) - Takes effect once you switch to Can sync and online sync is open.',
        status: 'waiting',
      },
      // Removing needs no word from the service; the reason is read out in the short form too.
      {
        text: 'Removing - The online copy is removed once you switch to Can sync.',
        title: 'This computer only (online copy waiting to be removed) - The online copy is removed once you switch to Can sync.',
        status: 'removing',
      },
      { text: 'Only me', title: 'Only me', status: 'set' },
    ]);

    act(() => emitEvent(AppEvent.share_sync_changed, { available: false }));
    expect(badges()[0].title).toBe('Team (waiting to sync) - Online sync is not open yet; until then this setting is only remembered.');

    bridge.answers.share_sync_status = { available: true };
    act(() => emitEvent(AppEvent.net_mode_changed, { online: true }));
    await waitFor(() => expect(badges()[0].title).toBe('Team (waiting to sync) - This setting is being sent now.'));
    expect(badges()[1].title).toBe('This computer only (online copy waiting to be removed) - The online copy is being removed now.');
    // Going online asks the service once, however many badges show.
    expect(calls(Command.share_sync_status)).toEqual([{ check: false }, { check: true }]);
  });

  it.each([
    ['a choice not stored yet shows as set', { level: 4, pending: true, still: true }, { text: 'Specific people', title: 'Specific people', status: 'set' }],
    [
      'an issue explains whatever the status',
      { level: 5, pending: false, issue: 'links_off' },
      { text: 'Anyone with link', title: 'Anyone with link - Share links are turned off for your team.', status: 'set' },
    ],
    [
      'a local meeting whose upload got no answer',
      { level: 1, pending: false, issue: 'upload_unknown', compact: true },
      {
        text: 'May be online - The last upload got no answer, so there may already be an online copy. Check the web app.',
        title: 'This computer only (an online copy may exist) - The last upload got no answer, so there may already be an online copy. Check the web app.',
        status: 'maybeCopy',
      },
    ],
    ['a level out of range counts as local', { level: 7, pending: false }, { text: 'This computer only', title: 'This computer only', status: 'set' }],
  ])('%s', (_name, props, expected) => {
    show(<ShareLevelBadge {...props} />);
    expect(seen(badges()[0])).toEqual(expected);
  });
});
