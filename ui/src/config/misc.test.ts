// Asking before going on: one question through the dialog plug-in, in the page's language.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { bridge } from '../bridge/fake.testkit';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const asked = bridge.calls;
const reply = (answer: () => Promise<unknown>) => (bridge.answers = { [Command.plugin_dialog_message]: answer });

const { askBeforeGoingOn } = await import('./misc');
const { setActiveLanguage } = await import('../i18n');

afterEach(() => {
  asked.length = 0;
  setActiveLanguage('zh-TW');
});

describe('askBeforeGoingOn', () => {
  it('asks through the message dialog with OK and Cancel in the page language', async () => {
    setActiveLanguage('de');
    reply(async () => 'Ok');
    expect(await askBeforeGoingOn('Alles löschen?')).toBe(true);
    expect(asked).toEqual([
      {
        command: Command.plugin_dialog_message,
        args: { message: 'Alles löschen?', buttons: 'OkCancel', okButtonLabel: 'OK', cancelButtonLabel: 'Abbrechen' },
      },
    ]);
  });

  it.each([
    ['Cancel', async () => 'Cancel'],
    ['a failed dialog', async () => Promise.reject(new Error('command `plugin:dialog|message` not found'))],
  ])('%s does not go on', async (_case, answer) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    reply(answer);
    expect(await askBeforeGoingOn('Go on?')).toBe(false);
    if (_case !== 'Cancel') expect(warn).toHaveBeenCalledWith('Could not ask before going on', expect.any(Error));
  });
});
