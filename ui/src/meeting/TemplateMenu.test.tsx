// The summary's template menu against a table-answered back end: choosing a template, adding,
// editing and deleting a prompt of the user's own, the page's list told to read itself again after
// each change, and the failures in the user's language.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const toasts = vi.hoisted(() => ({ info: vi.fn(), success: vi.fn(), error: vi.fn(), warning: vi.fn() }));
vi.mock('../components/toast', async (original) => ({ ...(await original<typeof import('../components/toast')>()), toast: toasts }));
const { TemplateMenu } = await import('./TemplateMenu');

const templates = [
  { id: 'standard_meeting', name: 'Standard meeting', description: 'Decisions and action items', is_custom: false },
  { id: 'custom-1', name: 'Sales call', description: '', is_custom: true },
];
const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args);
const onSelect = vi.fn();
let changes = 0;
const countChange = () => (changes += 1);

function draw() {
  render(
    <LanguageProvider>
      <TemplateMenu templates={templates} selected="standard_meeting" onSelect={onSelect} />
    </LanguageProvider>,
  );
  fireEvent.click(screen.getByTestId('summary-templates'));
}
/** A menu item opens its dialog one tick after the menu closed. */
const openFromMenu = async (testId: string) => {
  fireEvent.click(screen.getByTestId(testId));
  await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
};

beforeEach(() => {
  for (const f of Object.values(toasts)) f.mockReset();
  onSelect.mockReset();
  changes = 0;
  window.addEventListener(WindowEvent.templatesChanged, countChange);
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  bridge.calls = [];
  bridge.answers = {
    api_list_custom_templates: [{ id: 'custom-1', name: 'Sales call', prompt: 'List the objections.' }],
    api_create_custom_template: ({ name }: { name: string }) => ({ id: 'custom-2', name }),
    api_update_custom_template: ({ templateId, name }: { templateId: string; name: string }) => ({ id: templateId, name }),
    api_delete_custom_template: null,
  };
});
afterEach(() => {
  window.removeEventListener(WindowEvent.templatesChanged, countChange);
  cleanup();
  localStorage.clear();
});

describe('template menu', () => {
  it('marks the chosen template and the user\'s own, and chooses another', () => {
    draw();
    expect(screen.getByTestId('summary-template-standard_meeting').getAttribute('aria-checked')).toBe('true');
    expect(screen.getByTestId('summary-template-custom-1').textContent).toContain('Mine');
    expect(screen.queryByTestId('summary-template-edit-standard_meeting')).toBeNull();
    fireEvent.click(screen.getByTestId('summary-template-custom-1'));
    expect(onSelect).toHaveBeenCalledWith('custom-1', 'Sales call');
    expect(screen.queryByTestId('summary-templates-menu')).toBeNull();
  });

  it('adds a prompt only with a name and a prompt, then chooses it and has the list read again', async () => {
    draw();
    await openFromMenu('summary-template-add');
    const save = screen.getByTestId('prompt-save') as HTMLButtonElement;
    fireEvent.change(screen.getByTestId('prompt-name'), { target: { value: '  Board review ' } });
    expect(save.disabled).toBe(true);
    fireEvent.change(screen.getByTestId('prompt-text'), { target: { value: 'Keep it to five lines.' } });
    expect(screen.getByTestId('prompt-count').textContent).toBe('22/4000');
    await act(async () => fireEvent.click(save));
    expect(calls(Command.api_create_custom_template)).toEqual([{ name: 'Board review', prompt: 'Keep it to five lines.' }]);
    expect(changes).toBe(1);
    expect(toasts.success).toHaveBeenCalledWith('Prompt added');
    expect(onSelect).toHaveBeenCalledWith('custom-2', 'Board review');
    expect(screen.queryByTestId('prompt-dialog')).toBeNull();
  });

  it('edits a prompt with its stored name and text, and keeps the dialog open when the save fails', async () => {
    bridge.answers.api_update_custom_template = () => {
      throw new Error('The name is already taken');
    };
    draw();
    await openFromMenu('summary-template-edit-custom-1');
    await waitFor(() => expect((screen.getByTestId('prompt-text') as HTMLTextAreaElement).value).toBe('List the objections.'));
    expect((screen.getByTestId('prompt-name') as HTMLInputElement).value).toBe('Sales call');
    await act(async () => fireEvent.click(screen.getByTestId('prompt-save')));
    expect(calls(Command.api_update_custom_template)).toEqual([{ templateId: 'custom-1', name: 'Sales call', prompt: 'List the objections.' }]);
    expect(toasts.error).toHaveBeenCalledWith('Could not save the prompt', { description: 'The name is already taken' });
    expect(changes).toBe(0);
    expect(screen.getByTestId('prompt-dialog')).toBeTruthy();
  });

  it('lets a stored prompt be edited only once it is read, and not at all when it cannot be', async () => {
    let answer: () => void = () => {};
    bridge.answers.api_list_custom_templates = () =>
      new Promise((resolve) => (answer = () => resolve([{ id: 'custom-1', name: 'Sales call', prompt: 'List the objections.' }])));
    draw();
    await openFromMenu('summary-template-edit-custom-1');
    const name = screen.getByTestId('prompt-name') as HTMLInputElement;
    expect(name.disabled).toBe(true);
    expect(name.placeholder).toBe('Loading…');
    expect((screen.getByTestId('prompt-save') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer());
    expect(name.disabled).toBe(false);
    expect(name.value).toBe('Sales call');
    cleanup();

    bridge.answers.api_list_custom_templates = () => Promise.reject(new Error('database busy'));
    draw();
    await openFromMenu('summary-template-edit-custom-1');
    await waitFor(() => expect(toasts.error).toHaveBeenCalledWith('Could not read your prompt', { description: 'database busy' }));
    fireEvent.change(screen.getByTestId('prompt-name'), { target: { value: 'Typed' } });
    fireEvent.change(screen.getByTestId('prompt-text'), { target: { value: 'Typed too' } });
    expect((screen.getByTestId('prompt-save') as HTMLButtonElement).disabled).toBe(true);
    cleanup();

    // Deleted meanwhile (in another window): the dialog that cannot be filled says why.
    bridge.answers.api_list_custom_templates = [];
    draw();
    await openFromMenu('summary-template-edit-custom-1');
    await waitFor(() =>
      expect(toasts.error).toHaveBeenCalledWith('Could not read your prompt', {
        description: 'This prompt no longer exists: it was deleted, perhaps in another window. Close this dialog and create it again if you need it.',
      }),
    );
    expect((screen.getByTestId('prompt-name') as HTMLInputElement).disabled).toBe(true);
  });

  it.each([
    ['a template chosen', async () => fireEvent.click(screen.getByTestId('summary-template-custom-1'))],
    ['the delete dialog cancelled', async () => {
      await openFromMenu('summary-template-delete-custom-1');
      fireEvent.keyDown(screen.getByTestId('prompt-delete-dialog'), { key: 'Escape' });
    }],
    ['the edit dialog cancelled', async () => {
      await openFromMenu('summary-template-edit-custom-1');
      fireEvent.keyDown(await screen.findByRole('dialog'), { key: 'Escape' });
    }],
  ])('gives the focus back to its button after %s from the keyboard', async (_how, step) => {
    draw();
    screen.getByTestId('summary-template-custom-1').focus();
    await step();
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.queryByTestId('summary-templates-menu')).toBeNull();
    expect(document.activeElement).toBe(screen.getByTestId('summary-templates'));
  });

  it('takes the focus to the template chosen when it opens and moves it with the arrow keys, Home and End', () => {
    draw();
    const item = (testId: string) => screen.getByTestId(testId);
    expect(document.activeElement).toBe(item('summary-template-standard_meeting'));
    const steps: [string, string][] = [
      ['ArrowDown', 'summary-template-custom-1'],
      ['ArrowDown', 'summary-template-add'],
      ['ArrowDown', 'summary-template-standard_meeting'],
      ['ArrowUp', 'summary-template-add'],
      ['Home', 'summary-template-standard_meeting'],
      ['End', 'summary-template-add'],
    ];
    for (const [key, testId] of steps) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(document.activeElement, `after ${key}`).toBe(item(testId));
    }
  });

  it('deletes a prompt after naming it in the question', async () => {
    draw();
    await openFromMenu('summary-template-delete-custom-1');
    expect(screen.getByTestId('prompt-delete-dialog').textContent).toContain('“Sales call” is deleted for good.');
    await act(async () => fireEvent.click(screen.getByTestId('prompt-delete-yes')));
    expect(calls(Command.api_delete_custom_template)).toEqual([{ templateId: 'custom-1' }]);
    expect(changes).toBe(1);
    expect(toasts.success).toHaveBeenCalledWith('Prompt deleted');
  });
});
