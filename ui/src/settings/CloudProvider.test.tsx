// The online account as the pages see it: the settings tab signed out and in, the browser sign-in
// with its dialog and cancel, the consent before the first online summary, and summary outcomes.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { forgetSharedAnswers } from '../bridge/shared';
import { AppEvent, Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const toasts: string[] = [];
const actions: { label: string; onClick: () => void }[] = [];
// The toasts still on screen: one with an id replaces the one of the same id, and leaves when dismissed.
const onScreen: { id?: string | number; text: string }[] = [];
vi.mock('../components/toast', () => ({
  toast: {
    error: (m: string, options?: { id?: string | number; action?: { label: string; onClick: () => void } }) => {
      toasts.push(m);
      if (options?.action) actions.push(options.action);
      const same = options?.id === undefined ? -1 : onScreen.findIndex((shown) => shown.id === options.id);
      if (same >= 0) onScreen.splice(same, 1);
      onScreen.push({ id: options?.id, text: m });
    },
    success: (m: string) => toasts.push(m),
    dismiss: (id?: string | number) => {
      for (let i = onScreen.length - 1; i >= 0; i -= 1) if (id === undefined || onScreen[i].id === id) onScreen.splice(i, 1);
    },
  },
  errorText: (error: unknown) => (error instanceof Error ? error.message : String(error)),
}));

const { CloudProvider, useCloud } = await import('../cloud/CloudProvider');
const { AccountTab } = await import('./AccountTab');
const { LanguageProvider } = await import('../i18n');

const VERSION = 'cloud-summary-2026-11-27';
let account: { email: string } | null;
let consented: boolean;
let online: boolean;
let login: { resolve: (value: unknown) => void; reject: (error: Error) => void } | null;

let cloud: ReturnType<typeof useCloud>;
function Probe() {
  cloud = useCloud();
  return <p data-testid="outcomes">{JSON.stringify([...cloud.outcomes.values()])}</p>;
}

function mount() {
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  render(
    <LanguageProvider>
      <CloudProvider>
        <AccountTab />
        <Probe />
      </CloudProvider>
    </LanguageProvider>,
  );
}

const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args ?? {});
// Starts an online summary outside any pending act, so the page can be clicked while it runs.
function startSummary(meetingId = 'm1'): Promise<void> {
  let run: Promise<void> = Promise.resolve();
  act(() => {
    run = cloud.summarize({ meetingId, title: 'Weekly', prepare });
  });
  return run;
}
const finished = (run: Promise<void>) => act(async () => void (await run));

const prepare = async () => ({ speakerNames: { s1: 'Ana' }, summaryLanguage: null, templateId: 'standard', customPrompt: 'short' });

beforeEach(() => {
  account = null;
  consented = true;
  online = true;
  login = null;
  bridge.calls.length = 0;
  forgetSharedAnswers();
  bridge.answers = {
    cloud_status: () => ({ account, consented, consent_version: VERSION }),
    cloud_summary_meetings: ['m0'],
    net_mode_get: () => ({ online }),
    cloud_login: () =>
      new Promise((resolve, reject) => {
        login = { resolve, reject };
      }),
    cloud_cancel_login: () => {
      login?.reject(new Error('cloud.login.cancelled'));
      return null;
    },
    cloud_logout: () => {
      account = null;
      return null;
    },
    cloud_accept_consent: () => {
      consented = true;
      return null;
    },
    cloud_summarize: null,
    open_external_url: null,
    net_mode_set: (args: { online: boolean }) => {
      online = args.online;
      return { online };
    },
  };
});
afterEach(() => {
  cleanup();
  localStorage.clear();
  toasts.length = 0;
  actions.length = 0;
  onScreen.length = 0;
  window.history.replaceState(null, '', '/');
});

describe('meetings summarised online', () => {
  it.each([
    ['the library exists', false],
    ['the library is not made yet', true],
  ])('are asked for once the library exists: %s', async (_case, first) => {
    bridge.answers.check_first_launch = first;
    mount();
    await waitFor(() => expect(calls(Command.check_first_launch)).toHaveLength(1));
    if (first) {
      await act(async () => {});
      expect(calls(Command.cloud_summary_meetings)).toHaveLength(0);
      act(() => emitEvent(AppEvent.database_initialized, null));
    }
    await waitFor(() => expect(cloud.onlineIds.has('m0')).toBe(true));
  });
});

describe('account tab', () => {
  it('signs in through the browser, showing the waiting dialog until the sign-in answers', async () => {
    mount();
    await screen.findByTestId('account-signed-out');
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    const dialog = await screen.findByTestId('sign-in-dialog');
    expect(dialog.textContent).toContain('Sign in in your browser');
    await waitFor(() => expect(login).not.toBeNull());
    account = { email: 'ana@example.com' };
    await act(async () => login!.resolve(account));
    expect((await screen.findByTestId('account-email')).textContent).toBe('ana@example.com');
    expect(screen.queryByTestId('sign-in-dialog')).toBeNull();

    fireEvent.click(screen.getByRole('button', { name: 'Open the web app' }));
    await waitFor(() => expect(calls(Command.open_external_url)).toEqual([{ url: 'https://mirola.app' }]));
    fireEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await screen.findByTestId('account-signed-out');
    expect(calls(Command.cloud_logout)).toHaveLength(1);
    expect(toasts).toEqual([]);
  });

  it('shows a sign-out under way while the sign-in server is slow to hear of it, and sends it once', async () => {
    account = { email: 'ana@example.com' };
    let told: (() => void) | null = null;
    bridge.answers.cloud_logout = () => {
      account = null;
      return new Promise((resolve) => {
        told = () => resolve(null);
      });
    };
    mount();
    const button = await screen.findByRole('button', { name: 'Sign out' });
    fireEvent.click(button);
    await waitFor(() => expect(told).not.toBeNull());
    expect(button).toHaveProperty('disabled', true);
    expect(button.getAttribute('aria-busy')).toBe('true');
    fireEvent.click(button);
    expect(calls(Command.cloud_logout)).toHaveLength(1);

    await act(async () => told!());
    await screen.findByTestId('account-signed-out');
    expect(toasts).toEqual([]);
  });

  it.each([
    ['the cancel button', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel sign-in' }))],
    ['the Escape key', () => fireEvent.keyDown(screen.getByTestId('sign-in-dialog'), { key: 'Escape' })],
  ])('%s ends a waiting sign-in quietly and stays signed out', async (_name, cancel) => {
    mount();
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in' }));
    await screen.findByTestId('sign-in-dialog');
    await waitFor(() => expect(login).not.toBeNull());
    await act(async () => cancel());
    await waitFor(() => expect(screen.queryByTestId('sign-in-dialog')).toBeNull());
    expect(calls(Command.cloud_cancel_login)).toHaveLength(1);
    expect(screen.getByTestId('account-signed-out')).toBeTruthy();
    expect(toasts).toEqual([]);
  });

  it('names a locked keyring with its Unlock button, and only opening the tab or the button asks to unlock it', async () => {
    let locked = true;
    bridge.answers.cloud_status = () =>
      locked
        ? { account: null, consented, consent_version: VERSION, keyring_locked: true }
        : { account: { email: 'ana@example.com' }, consented, consent_version: VERSION, keyring_locked: false };
    const asking = () => calls(Command.cloud_status).filter((args) => (args as { unlock?: boolean }).unlock === true);
    mount();
    const panel = await screen.findByTestId('account-keyring-locked');
    expect(panel.textContent).toContain('The keyring is locked');
    expect(panel.textContent).toContain('Press Unlock');
    expect(screen.queryByTestId('account-signed-out')).toBeNull();
    await waitFor(() => expect(asking()).toHaveLength(1));

    // The reads that come back by themselves (here the window's focus) never ask again.
    const before = calls(Command.cloud_status).length;
    act(() => void window.dispatchEvent(new Event('focus')));
    await waitFor(() => expect(calls(Command.cloud_status).length).toBe(before + 1));
    expect(asking()).toHaveLength(1);
    expect(screen.getByTestId('account-keyring-locked')).toBeTruthy();

    locked = false;
    fireEvent.click(screen.getByRole('button', { name: 'Unlock' }));
    expect((await screen.findByTestId('account-email')).textContent).toBe('ana@example.com');
    expect(asking()).toHaveLength(2);
    expect(screen.queryByTestId('account-keyring-locked')).toBeNull();
  });

  it('refuses to sign in while offline, and shows a failed sign-in once', async () => {
    online = false;
    mount();
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in' }));
    await waitFor(() => expect(toasts).toEqual(['You cannot sign in while offline. Switch to Can sync first.']));
    expect(calls(Command.cloud_login)).toEqual([]);

    online = true;
    toasts.length = 0;
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await waitFor(() => expect(login).not.toBeNull());
    await act(async () => login!.reject(new Error('cloud.login.timeout')));
    await waitFor(() => expect(toasts).toEqual(['The sign-in took too long and was stopped. Please try again.']));
    expect(screen.getByTestId('account-signed-out')).toBeTruthy();
  });

  it('takes back its offline refusal once the switch goes online elsewhere, and says it once for repeated clicks', async () => {
    online = false;
    mount();
    const offline = 'You cannot sign in while offline. Switch to Can sync first.';
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in' }));
    await waitFor(() => expect(toasts).toEqual([offline]));
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await waitFor(() => expect(toasts).toEqual([offline, offline]));
    expect(onScreen.map((shown) => shown.text)).toEqual([offline]);

    // The network panel of the rail, not the toast's own button, turns the switch.
    online = true;
    act(() => emitEvent(AppEvent.net_mode_changed, { online: true }));
    expect(onScreen).toEqual([]);

    // Shown again and still there when the user signs in without the event having come: gone as the sign-in starts.
    online = false;
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await waitFor(() => expect(onScreen.map((shown) => shown.text)).toEqual([offline]));
    online = true;
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await screen.findByTestId('sign-in-dialog');
    expect(onScreen).toEqual([]);
  });

  it('offers the switch when offline, signs in once switched, and says what to check when no browser opened', async () => {
    online = false;
    mount();
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in' }));
    await waitFor(() => expect(actions.map((action) => action.label)).toEqual(['Switch to Can sync']));
    await act(async () => actions[0].onClick());
    await waitFor(() => expect(login).not.toBeNull());
    expect(calls(Command.net_mode_set)).toEqual([{ online: true }]);
    await screen.findByTestId('sign-in-dialog');

    toasts.length = 0;
    await act(async () => login!.reject(new Error('cloud.login.failed')));
    await waitFor(() =>
      expect(toasts).toEqual(['The sign-in did not succeed. If no browser window opened, set a default web browser on this computer, then try again.']),
    );
    expect(screen.queryByTestId('sign-in-dialog')).toBeNull();
  });
});

describe('online summaries', () => {
  it('asks for consent first: declining sends nothing, agreeing accepts the reported version and summarises', async () => {
    account = { email: 'ana@example.com' };
    consented = false;
    mount();
    await screen.findByTestId('account-signed-in');

    let run = startSummary();
    fireEvent.click(await screen.findByRole('button', { name: 'Not now' }));
    await finished(run);
    expect(calls(Command.cloud_accept_consent)).toEqual([]);
    expect(calls(Command.cloud_summarize)).toEqual([]);
    expect(screen.getByTestId('outcomes').textContent).toBe('[]');

    run = startSummary();
    fireEvent.click(await screen.findByRole('button', { name: 'Agree and summarise' }));
    await finished(run);
    await waitFor(() => expect(calls(Command.cloud_summarize)).toHaveLength(1));
    expect(calls(Command.cloud_accept_consent)).toEqual([{ version: VERSION }]);
    expect(calls(Command.cloud_summarize)[0]).toEqual({
      meetingId: 'm1',
      speakerNames: { s1: 'Ana' },
      summaryLanguage: null,
      templateId: 'standard',
      customPrompt: 'short',
    });
    await waitFor(() => expect(JSON.parse(screen.getByTestId('outcomes').textContent!)).toEqual([{ meetingId: 'm1', seq: 1, failure: null }]));
  });

  it('signs in first when signed out; a cancelled sign-in records no outcome', async () => {
    mount();
    await screen.findByTestId('account-signed-out');
    const run = startSummary();
    await waitFor(() => expect(login).not.toBeNull());
    fireEvent.click(screen.getByRole('button', { name: 'Cancel sign-in' }));
    await finished(run);
    expect(calls(Command.cloud_summarize)).toEqual([]);
    expect(screen.getByTestId('outcomes').textContent).toBe('[]');
    expect(toasts).toEqual([]);
  });

  it('asks a locked keyring to unlock rather than signing in, and says how to unlock it when it stays locked', async () => {
    bridge.answers.cloud_status = () => ({ account: null, consented, consent_version: VERSION, keyring_locked: true });
    mount();
    await screen.findByTestId('account-keyring-locked');
    const asked = calls(Command.cloud_status).length;
    await finished(startSummary());
    expect(calls(Command.cloud_status).slice(asked)).toEqual([{ unlock: true }, {}]);
    expect(calls(Command.cloud_login)).toEqual([]);
    expect(calls(Command.cloud_summarize)).toEqual([]);
    expect(JSON.parse(screen.getByTestId('outcomes').textContent ?? '[]')).toEqual([
      { meetingId: 'm1', seq: 1, failure: { code: 'cloud.locked' } },
    ]);
    expect(toasts).toEqual(['The system keyring is locked, so your online account cannot be read. Open Settings, Online account, and press Unlock.']);
  });

  it('runs once for two quick clicks and shows a failure only away from the meeting page', async () => {
    account = { email: 'ana@example.com' };
    let finish: (value: unknown) => void = () => {};
    bridge.answers.cloud_summarize = () => new Promise((_resolve, reject) => (finish = () => reject(new Error('{"code":"cloud.busy","upgradeUrl":null,"retryAfter":61}'))));
    mount();
    await screen.findByTestId('account-signed-in');
    const first = startSummary();
    await waitFor(() => expect(calls(Command.cloud_summarize)).toHaveLength(1));
    expect(cloud.sending).toEqual({ meetingId: 'm1', title: 'Weekly' });
    await finished(startSummary());
    finish(null);
    await finished(first);
    expect(calls(Command.cloud_summarize)).toHaveLength(1);
    expect(cloud.sending).toBeNull();
    expect(JSON.parse(screen.getByTestId('outcomes').textContent!)).toEqual([
      { meetingId: 'm1', seq: 1, failure: { code: 'cloud.busy', upgradeUrl: null, retryAfter: 61 } },
    ]);
    expect(toasts).toEqual(['The online service is busy. Please try again in 2 minutes.']);

    // On the meeting's own page the page shows the failure; the outcome still counts up.
    toasts.length = 0;
    window.history.replaceState(null, '', '/meeting-details?id=m1');
    bridge.answers.cloud_summarize = () => Promise.reject(new Error('cloud.localonly'));
    await finished(startSummary());
    expect(JSON.parse(screen.getByTestId('outcomes').textContent!)).toEqual([{ meetingId: 'm1', seq: 2, failure: { code: 'cloud.localonly' } }]);
    expect(toasts).toEqual([]);
  });
});
