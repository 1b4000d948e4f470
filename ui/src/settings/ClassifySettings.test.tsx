// The classification widgets with the back end answered by a table: the tag manager's rename and
// delete, and the type templates.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { bridge } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { TagManager, TypeTemplates } = await import('./ClassifySettings');

const calls = (command: string) => bridge.calls.filter((c) => c.command === command);
const show = (node: ReactNode) => {
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  render(<LanguageProvider>{node}</LanguageProvider>);
};

beforeEach(() => {
  bridge.calls = [];
  bridge.answers = {
    tag_list_all: [{ name: 'design', count: 2 }, { name: 'ux', count: 0 }],
    tag_rename: null,
    tag_delete: null,
    classify_list_types: [{ id: 'general', name: '一般會議', templateId: 'standard_meeting' }, { id: 'retro', name: '回顧會議', templateId: null }],
    api_list_templates: [{ id: 'standard_meeting', name: 'Standard' }, { id: 'retrospective', name: 'Retro' }],
    classify_set_type_template: null,
  };
});
afterEach(cleanup);

describe('the tag manager', () => {
  it('renames only to a different, non-blank name and reads the list again either way', async () => {
    show(<TagManager />);
    fireEvent.click((await screen.findAllByText('Rename'))[0]);
    const input = screen.getByLabelText('Rename');
    fireEvent.change(input, { target: { value: '  design ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await waitFor(() => expect(calls(Command.tag_list_all)).toHaveLength(2));
    expect(calls(Command.tag_rename)).toHaveLength(0);

    fireEvent.click(screen.getAllByText('Rename')[1]);
    fireEvent.change(screen.getByLabelText('Rename'), { target: { value: ' Design ' } });
    fireEvent.blur(screen.getByLabelText('Rename'));
    await waitFor(() => expect(calls(Command.tag_rename)).toEqual([{ command: Command.tag_rename, args: { old: 'ux', new: 'Design' } }]));
  });

  it('deletes a tag only after the question', async () => {
    show(<TagManager />);
    fireEvent.click((await screen.findAllByText('Delete'))[0]);
    expect(screen.getByText('Delete the tag "design"? Meetings are not deleted.')).toBeTruthy();
    fireEvent.click(screen.getByText('Yes'));
    await waitFor(() => expect(calls(Command.tag_delete)).toEqual([{ command: Command.tag_delete, args: { name: 'design' } }]));
  });
});

it('binds a template to a type and sends an empty id for the keep choice', async () => {
  show(<TypeTemplates />);
  const retro = (await screen.findByTestId('classify-type-retro')) as HTMLSelectElement;
  expect(retro.value).toBe('');
  fireEvent.change(retro, { target: { value: 'retrospective' } });
  fireEvent.change(screen.getByTestId('classify-type-general'), { target: { value: '' } });
  expect(calls(Command.classify_set_type_template).map((c) => c.args)).toEqual([
    { typeId: 'retro', templateId: 'retrospective' },
    { typeId: 'general', templateId: '' },
  ]);
});
