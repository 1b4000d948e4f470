// The frame's controls as a user meets them: every pop-over closes on Escape and on a press
// outside, every control has a name of its own, and no rail button is silently dead.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { bridge, emitEvent } from '../bridge/fake.testkit';
import { AppEvent, AUTO_START_RECORDING_KEY, Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));

const { App } = await import('../App');
const { writeExpertMode } = await import('../config/expertMode');

const today = new Date();
const at = (hour: number, minute: number) => new Date(today.getFullYear(), today.getMonth(), today.getDate(), hour, minute).toISOString();
const MEETINGS = [
  { id: 'meeting-1', title: 'Budget review', created_at: at(1, 46) },
  { id: 'meeting-2', title: 'Design sync', created_at: at(9, 5) },
];

async function open(path: string, language = 'en') {
  localStorage.setItem('tovrinax.uiLanguage', language);
  window.history.replaceState(null, '', path);
  render(<App />);
  await screen.findByTestId('nav-rail');
}

// Rendering the whole frame and naming every control is slow on a busy machine.
const SLOW = { timeout: 30_000 };

const outside = () => fireEvent.mouseDown(document.body);
const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });

beforeEach(() => {
  bridge.answers = {
    get_onboarding_status: { completed: true },
    check_first_launch: false,
    api_get_meetings: MEETINGS,
    project_list: [{ id: 'project-1', name: 'Finance', meetingIds: ['meeting-1'], openItems: 0, lastError: null }],
  };
  bridge.calls.length = 0;
  localStorage.clear();
  sessionStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(cleanup);

describe('pop-overs', SLOW, () => {
  it.each([
    ['Escape', escape],
    ['a press outside', outside],
  ])('%s closes the day picker and the network panel', async (_how, close) => {
    await open('/meetings');
    const picker = await screen.findByTestId('day-picker');
    fireEvent.click(picker);
    expect(screen.getByTestId('day-picker-calendar')).toBeTruthy();
    // A press inside keeps it open.
    fireEvent.mouseDown(within(screen.getByTestId('day-picker-calendar')).getByRole('button', { name: 'Next month' }));
    expect(screen.queryByTestId('day-picker-calendar')).toBeTruthy();
    picker.focus();
    close();
    expect(screen.queryByTestId('day-picker-calendar')).toBeNull();

    const network = screen.getByTestId('rail-network');
    fireEvent.click(network);
    expect(screen.getByTestId('network-panel')).toBeTruthy();
    expect(network.getAttribute('aria-expanded')).toBe('true');
    close();
    expect(screen.queryByTestId('network-panel')).toBeNull();
    expect(network.getAttribute('aria-expanded')).toBe('false');
  });

  it('the opening button toggles its pop-over instead of reopening it, and Escape gives it the focus back', async () => {
    await open('/');
    const network = screen.getByTestId('rail-network');
    fireEvent.mouseDown(network);
    fireEvent.click(network);
    expect(screen.getByTestId('network-panel')).toBeTruthy();
    fireEvent.mouseDown(network);
    fireEvent.click(network);
    expect(screen.queryByTestId('network-panel')).toBeNull();
    fireEvent.click(network);
    within(screen.getByTestId('network-panel')).getByRole('button', { name: 'Offline' }).focus();
    escape();
    expect(screen.queryByTestId('network-panel')).toBeNull();
    expect(document.activeElement).toBe(network);
  });

  // Going online asks first; the question's dialog lies over the open panel, and a no keeps the
  // panel and gives the focus back to the button pressed, however the dialog is closed.
  it.each([
    ['Escape', () => escape()],
    ['its cancel button pressed with the pointer', () => {
      const cancel = screen.getByTestId('confirm-cancel');
      fireEvent.mouseDown(cancel);
      fireEvent.click(cancel);
    }],
    ['its cancel button reached from the keyboard', () => fireEvent.click(screen.getByTestId('confirm-cancel'))],
  ])('a going online declined by %s gives the focus back to the button that asked for it', async (_how, decline) => {
    let answered: (online: boolean) => void = () => {};
    bridge.answers.net_mode_get = { online: false };
    bridge.answers.net_mode_set = () => {
      emitEvent(AppEvent.mirola_confirm, { id: 7, body: 'Go online?\n\nMeetings are synced.', yes: 'Go online', cancel: 'Stay offline', lang: 'en' });
      return new Promise((resolve) => (answered = (online) => resolve({ online })));
    };
    bridge.answers.confirm_answer = (args?: Record<string, unknown>) => {
      if (args?.seen !== true) answered(args?.yes === true);
      return { tooLate: false };
    };
    await open('/');
    fireEvent.click(screen.getByTestId('rail-network'));
    const online = within(screen.getByTestId('network-panel')).getByRole('button', { name: 'Can sync' });
    online.focus();
    fireEvent.click(online);
    await screen.findByTestId('confirm-dialog');
    await waitFor(() => expect(screen.getByTestId('confirm-dialog').contains(document.activeElement)).toBe(true));
    // Ctrl+B, which opens the library, waits while the question is open.
    fireEvent.keyDown(document.activeElement!, { key: 'b', ctrlKey: true });
    expect(window.location.pathname).toBe('/');
    act(decline);
    await waitFor(() => expect(screen.queryByTestId('confirm-dialog')).toBeNull());
    expect(screen.queryByTestId('network-panel')).toBeTruthy();
    await waitFor(() => expect(document.activeElement).toBe(online));
    // A screen reader hears which side of the switch is on, as the colours show it.
    expect(online.getAttribute('aria-pressed')).toBe('false');
    expect(within(screen.getByTestId('network-panel')).getByRole('button', { name: 'Offline', pressed: true })).toBeTruthy();
  });
});

const CONTROL_ROLES = ['button', 'link', 'textbox', 'searchbox', 'checkbox', 'radio', 'combobox', 'menuitem', 'tab'] as const;

/** The controls a user can reach that have no accessible name, as the start of their markup. */
function namelessControls(root: HTMLElement = document.body) {
  return CONTROL_ROLES.flatMap((role) => within(root).queryAllByRole(role, { name: '' })).map((e) => e.outerHTML.slice(0, 120));
}

describe('accessible names', SLOW, () => {
  it('every control of the library has a name, and each meeting row menu names its meeting', async () => {
    await open('/meetings');
    await screen.findAllByTestId('meeting-row');
    fireEvent.click(screen.getByTestId('day-picker'));
    expect(namelessControls()).toEqual([]);
    const menus = screen.getAllByRole('button', { name: /^More actions for/ });
    // The library's own menu (the trash) is named for the library, each row's for its meeting.
    expect(menus.map((m) => m.getAttribute('aria-label'))).toEqual([
      'More actions for “Meetings”',
      'More actions for “Design sync”',
      'More actions for “Budget review”',
    ]);
    expect(screen.queryByRole('button', { name: 'Rename' })).toBeNull();

    fireEvent.click(screen.getByTestId('view-project'));
    const toggle = await screen.findByRole('button', { name: 'Collapse: Finance' });
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-label')).toBe('Expand: Finance');
    expect(namelessControls()).toEqual([]);
  });

  it('the library dialogs carry a name and no React warning about descriptions', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const warnings = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await open('/meetings');
    const [row] = await screen.findAllByTestId('meeting-row');
    const menu = within(row).getByRole('button', { name: /^More actions for/ });
    fireEvent.click(menu);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Rename' }));
    const dialog = await screen.findByRole('dialog', { name: 'Rename meeting' });
    expect(namelessControls(dialog)).toEqual([]);
    const said = [...errors.mock.calls, ...warnings.mock.calls].flat().map(String).join('\n');
    expect(said).not.toMatch(/Description|aria-describedby/);
  });
});

describe('times', SLOW, () => {
  it.each([
    ['en', /^1:46\sAM$/],
    ['de', /^1:46$/],
    ['zh-CN', /^1:46$/],
  ])('the library in %s writes times like the home page does', async (language, form) => {
    await open('/meetings', language);
    const row = (await screen.findAllByTestId('meeting-row')).find((r) => r.dataset.meetingId === 'meeting-1')!;
    const time = row.querySelector('[data-testid="meeting-row-facts"]')!.textContent!.split(' · ')[0];
    expect(time).toMatch(form);
    cleanup();
    await open('/', language);
    const home = (await screen.findAllByTestId('meeting-row')).find((r) => r.dataset.meetingId === 'meeting-1')!;
    expect(home.textContent).toContain(time);
  });
});

describe('rail', SLOW, () => {
  it('every rail button changes the page, opens something, or is disabled with a tooltip', async () => {
    bridge.answers.report_page_reachable = true;
    bridge.answers.open_external_url = null;
    bridge.answers.operating_system_name = 'Debian GNU/Linux 12';
    // From a route no rail button leads to, so every move shows.
    await open('/s');
    const rail = screen.getByTestId('nav-rail');
    expect(namelessControls(rail)).toEqual([]);
    const buttons = within(rail).getAllByRole('button');
    expect(buttons.length).toBeGreaterThanOrEqual(9);
    for (const button of buttons) {
      const name = button.getAttribute('aria-label') ?? button.textContent ?? '';
      if ((button as HTMLButtonElement).disabled) {
        expect(button.title, name).toMatch(/not available in this version yet/i);
        continue;
      }
      const before = { path: window.location.pathname + window.location.search, calls: bridge.calls.length };
      await act(async () => {
        fireEvent.click(button);
        await new Promise((r) => setTimeout(r, 20));
      });
      const moved = window.location.pathname + window.location.search !== before.path;
      const opened = screen.queryByTestId('network-panel') !== null || screen.queryByRole('dialog') !== null;
      const external = bridge.calls.slice(before.calls).some((c) => c.command === Command.open_external_url);
      expect(moved || opened || external, `${name} did nothing`).toBe(true);
      if (opened) fireEvent.keyDown(document.body, { key: 'Escape' });
      act(() => {
        window.history.replaceState(null, '', '/s');
        window.dispatchEvent(new Event(WindowEvent.location));
      });
    }
  });

  it('People is on the rail in expert mode only: switched on, it appears without a reload and opens the people page', async () => {
    await open('/s');
    const rail = screen.getByTestId('nav-rail');
    expect(within(rail).queryByRole('button', { name: 'People' })).toBeNull();
    act(() => writeExpertMode(true));
    fireEvent.click(await within(rail).findByRole('button', { name: 'People' }));
    expect(window.location.pathname).toBe('/people');
    expect(within(rail).getByRole('button', { name: 'People' }).getAttribute('aria-current')).toBe('page');
    act(() => writeExpertMode(false));
    await waitFor(() => expect(within(rail).queryByRole('button', { name: 'People' })).toBeNull());
  });

  it('the about logo opens About, whose buttons open the release notes and the licences', async () => {
    bridge.answers.third_party_notices = 'whisper.cpp\nMIT License';
    await open('/');
    const about = screen.getByTestId('rail-about') as HTMLButtonElement;
    expect(about.disabled).toBe(false);
    expect(screen.getByRole('button', { name: 'About Mirola' })).toBe(about);
    fireEvent.click(about);
    const dialog = await screen.findByTestId('about-dialog');
    await waitFor(() => expect(within(dialog).getByTestId('about-version').textContent).toBe('V2.1.9'));
    expect(within(dialog).getByTestId('about-this-version').textContent).toContain('Settings within reach');

    fireEvent.click(within(dialog).getByTestId('about-licenses'));
    await waitFor(() => expect(screen.getByTestId('about-text').textContent).toContain('MIT License'));
    expect(bridge.calls.filter((call) => call.command === Command.third_party_notices)).toHaveLength(1);
    escape();
    await waitFor(() => expect(screen.queryByTestId('about-text')).toBeNull());

    fireEvent.click(within(screen.getByTestId('about-dialog')).getByTestId('about-privacy'));
    // A text the back end cannot give says so instead of staying at "loading".
    await waitFor(() => expect(screen.getByTestId('about-text').textContent).not.toContain('Loading'));
    escape();
    await waitFor(() => expect(screen.queryByTestId('about-text')).toBeNull());

    fireEvent.click(within(screen.getByTestId('about-dialog')).getByTestId('about-release-notes'));
    const notes = await screen.findByTestId('release-notes');
    const running = within(notes).getAllByTestId('release-entry').find((entry) => entry.dataset.version === '2.1.9')!;
    expect(running.dataset.open).toBe('true');
    expect(running.textContent).toContain('Current');
  });

  it('"New recording" opens the home page with the start request the home page takes on arrival', async () => {
    await open('/meetings');
    fireEvent.click(screen.getByTestId('rail-new-recording'));
    await screen.findByTestId('home-page');
    expect(window.location.pathname).toBe('/');
    expect(JSON.parse(localStorage.getItem('tovrinax.recordingSession')!)).toEqual({ mode: 'online', expected: '' });
    // The home page took the flag; without a speech model it starts nothing and asks for one.
    expect(sessionStorage.getItem(AUTO_START_RECORDING_KEY)).toBeNull();
    await screen.findByTestId('no-speech-model');
    expect(bridge.calls.some((c) => c.command.startsWith(Command.start_recording))).toBe(false);
  });

  it('"New recording" on the home page tells the open page instead of reloading it', async () => {
    await open('/');
    const heard = vi.fn();
    window.addEventListener(WindowEvent.startRecordingFromSidebar, heard);
    fireEvent.click(screen.getByTestId('rail-new-recording'));
    window.removeEventListener(WindowEvent.startRecordingFromSidebar, heard);
    expect(heard).toHaveBeenCalledTimes(1);
    expect(sessionStorage.getItem(AUTO_START_RECORDING_KEY)).toBeNull();
  });

  it('the report names the real system, never Windows', async () => {
    bridge.answers.report_page_reachable = true;
    bridge.answers.open_external_url = null;
    bridge.answers.operating_system_name = 'Debian GNU/Linux 12';
    await open('/');
    fireEvent.click(screen.getByTestId('rail-report'));
    await waitFor(() => expect(bridge.calls.some((c) => c.command === Command.open_external_url)).toBe(true));
    const url = new URL(String(bridge.calls.find((c) => c.command === Command.open_external_url)!.args!.url));
    expect(url.searchParams.get('os')).toBe('Debian GNU/Linux 12');
  });
});
