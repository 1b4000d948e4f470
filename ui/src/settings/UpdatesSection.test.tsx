// The software updates section with the back end answered by a table.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { UpdatesSection } = await import('./UpdatesSection');

const calls = (command: string) => bridge.calls.filter((c) => c.command === command);
const show = () => {
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  render(
    <LanguageProvider>
      <UpdatesSection />
    </LanguageProvider>,
  );
};
const check = (extra: Record<string, unknown>) => ({ configured: true, available: false, currentVersion: '2.1.9', version: null, ...extra });

beforeEach(() => {
  bridge.calls = [];
  bridge.answers = { update_config_get: { startupCheckOff: true }, update_startup_check_set: null };
});
afterEach(cleanup);

describe('the updates section', () => {
  it.each([
    [check({ configured: false }), 'Updates are not set up in this build.'],
    [check({}), 'You have the latest version (2.1.9).'],
    [check({ available: true, version: '2.2.0' }), 'Version 2.2.0 is available.'],
  ])('answers a check with %j', async (answer, text) => {
    bridge.answers.update_check = answer;
    show();
    fireEvent.click(screen.getByTestId('update-check'));
    expect((await screen.findByTestId('update-answer')).textContent).toBe(text);
    expect(calls(Command.update_check)[0].args).toEqual({ startup: false });
    expect(screen.queryByTestId('update-install') !== null).toBe(answer.available);
  });

  it('installs only after a check found a release, and switches the start-up check', async () => {
    bridge.answers.update_check = check({ available: true, version: '2.2.0' });
    bridge.answers.update_install = () => Promise.reject(new Error('Stop the recording before installing the update.'));
    show();
    const startup = (await screen.findByTestId('update-startup')) as HTMLInputElement;
    expect(startup.checked).toBe(false);
    fireEvent.click(startup);
    await waitFor(() => expect(calls(Command.update_startup_check_set)).toEqual([{ command: Command.update_startup_check_set, args: { on: true } }]));
    fireEvent.click(screen.getByTestId('update-check'));
    fireEvent.click(await screen.findByTestId('update-install'));
    await waitFor(() => expect(calls(Command.update_install)).toHaveLength(1));
    await waitFor(() => expect((screen.getByTestId('update-install') as HTMLButtonElement).disabled).toBe(false));
  });
});
