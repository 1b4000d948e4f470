// The to-do page left open overnight: an item due today turns overdue once the day is over,
// without the list being read again. The due date is written in the interface language. A due
// that a summary gave in words, kept in the item's note, is shown with the item.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';
import { Command } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const { TodosPage } = await import('./TodosPage');

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

describe('the to-do page', () => {
  it('marks an item overdue when midnight passes while it is open', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(new Date(2026, 2, 10, 23, 59, 30));
    bridge.calls = [];
    bridge.answers = {
      action_items_list: [
        { id: 'a', meetingId: 'm', text: 'Send the budget', source: 'manual', status: 'open', ownerName: null, dueDate: '2026-03-10',
          note: null, createdAt: '', updatedAt: '', meetingTitle: 'Budget review' },
      ],
    };
    localStorage.setItem('tovrinax.uiLanguage', 'zh-TW');
    render(
      <LanguageProvider>
        <TodosPage />
      </LanguageProvider>,
    );
    const due = await screen.findByTestId('action-item-due');
    expect(due.textContent).toBe('期限：2026年3月10日');
    // The row's minute check is set up once the row's effects have run.
    await act(async () => {});
    await act(async () => vi.advanceTimersByTime(60_000));
    expect(due.textContent).toBe('期限：2026年3月10日（已逾期）');
    expect(bridge.calls.filter((c) => c.command === Command.action_items_list)).toHaveLength(1);
  });

  it.each([
    ['a due in words', 'Fällig: bis Freitag', 'Fällig: bis Freitag'],
    ['no note', null, null],
    ['a blank note', '  ', null],
  ])('shows the note of an item with %s', async (_case, note, shown) => {
    bridge.answers = {
      action_items_list: [
        { id: 'a', meetingId: 'm', text: 'Testergebnisse schicken', source: 'ai', status: 'open', ownerName: 'Jürgen Weiß', dueDate: null,
          note, createdAt: '', updatedAt: '', meetingTitle: 'Kundenportal' },
      ],
    };
    localStorage.setItem('tovrinax.uiLanguage', 'de');
    render(
      <LanguageProvider>
        <TodosPage />
      </LanguageProvider>,
    );
    const row = await screen.findByTestId('action-item');
    expect(row.textContent).toContain('Verantwortlich: Jürgen Weiß');
    expect(screen.queryByTestId('action-item-note')?.textContent ?? null).toBe(shown);
  });
});
