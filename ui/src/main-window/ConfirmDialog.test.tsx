// The back end's yes/no question in the main window: shown on the event, answered exactly once.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { AppEvent } from '../bridge/names';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
const handlers = bridge.handlers;
// The answers the dialog sent, and the acknowledgements that it was seen.
const answers: unknown[] = [];
const acknowledged: unknown[] = [];

const { App } = await import('../App');

const BODY = 'Switch to “Can sync”?\n\nThe app will start connecting.\n\nSwitching back stops connections.';

async function openMain() {
  window.history.replaceState(null, '', '/');
  render(<App />);
  await screen.findByTestId('nav-rail');
  await waitFor(() => expect(handlers.get(AppEvent.mirola_confirm)?.size).toBe(1));
}

function ask(payload: unknown) {
  act(() => handlers.get(AppEvent.mirola_confirm)?.forEach((handler) => handler(payload)));
}

/** Lets the dialog's outside-click listener attach (it waits a tick after opening). */
const tick = () => act(() => new Promise((r) => setTimeout(r, 10)));

beforeEach(() => {
  handlers.clear();
  bridge.stores = {};
  bridge.answers = {
    confirm_answer: (args?: Record<string, unknown>) => {
      (args && 'seen' in args ? acknowledged : answers).push(args);
      return null;
    },
    get_onboarding_status: { completed: true },
  };
  answers.length = 0;
  acknowledged.length = 0;
  localStorage.clear();
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(cleanup);

describe('confirmation dialog', () => {
  it('shows the first paragraph as the title, the rest as text, and the labels of the request', async () => {
    await openMain();
    ask({ id: 1, body: BODY, yes: 'Switch', cancel: 'Cancel' });
    const dialog = await screen.findByRole('dialog');
    expect(acknowledged).toEqual([{ id: 1, seen: true }]);
    expect(screen.getByRole('heading').textContent).toBe('Switch to “Can sync”?');
    expect(dialog.textContent).toContain('The app will start connecting.\n\nSwitching back stops connections.');
    const buttons = [screen.getByTestId('confirm-cancel'), screen.getByTestId('confirm-yes')];
    expect(buttons.map((b) => b.textContent)).toEqual(['Cancel', 'Switch']);
    // The safe answer has the focus, so Enter on a fresh dialog does not agree.
    expect(document.activeElement).toBe(buttons[0]);
  });

  it('shows markup in the body as plain text', async () => {
    await openMain();
    ask({ id: 2, body: '<b>Share?</b>\n\n<img src=x onerror="alert(1)">', yes: '<i>Yes</i>', cancel: 'No' });
    const dialog = await screen.findByRole('dialog');
    expect(dialog.querySelector('b, img, i')).toBeNull();
    expect(dialog.textContent).toContain('<img src=x onerror="alert(1)">');
    expect(screen.getByTestId('confirm-yes').textContent).toBe('<i>Yes</i>');
  });

  it('a body without a blank line is a title only', async () => {
    await openMain();
    ask({ id: 3, body: 'Go online?', yes: 'Yes', cancel: 'No' });
    const dialog = await screen.findByRole('dialog');
    expect(screen.getByRole('heading').textContent).toBe('Go online?');
    expect(dialog.getAttribute('aria-describedby')).toBeNull();
  });

  it('yes answers true once and removes the dialog', async () => {
    await openMain();
    ask({ id: 7, body: BODY, yes: 'Switch', cancel: 'Cancel' });
    const yes = await screen.findByTestId('confirm-yes');
    fireEvent.click(yes);
    fireEvent.click(yes);
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(answers).toEqual([{ id: 7, yes: true }]));
  });

  it.each([
    ['the cancel button', () => fireEvent.click(screen.getByTestId('confirm-cancel'))],
    ['Escape', () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' })],
    ['the close control', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
    ['a click outside', () => fireEvent.pointerDown(document.body)],
  ])('%s answers false once', async (_way, close) => {
    await openMain();
    ask({ id: 9, body: BODY, yes: 'Switch', cancel: 'Cancel' });
    await screen.findByRole('dialog');
    await tick();
    close();
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    await tick();
    expect(answers).toEqual([{ id: 9, yes: false }]);
  });

  it('goes away without an answer of its own once another page answered it, and only then', async () => {
    await openMain();
    ask({ id: 11, body: BODY, yes: 'Switch', cancel: 'Cancel' });
    await screen.findByRole('dialog');
    const answered = (id: unknown) => act(() => handlers.get(AppEvent.mirola_confirm_answered)?.forEach((handler) => handler({ id })));
    answered(10);
    expect(screen.getByRole('dialog')).toBeTruthy();
    answered(11);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    await tick();
    expect(answers).toEqual([]);
  });

  it.each([
    ['de', null, 'Die Frage war schon geschlossen'],
    ['de', 'en', 'The question had already closed'],
  ])('an answer that came after the wait ended is told so (page %s, question %s)', async (page, lang, told) => {
    localStorage.setItem('tovrinax.uiLanguage', page);
    bridge.answers.confirm_answer = (args?: Record<string, unknown>) => {
      if (args && 'seen' in args) return null;
      answers.push(args);
      return { tooLate: args?.id !== 20 };
    };
    await openMain();
    ask({ id: 20, body: 'Weiter?', yes: 'Ja', cancel: 'Nein', lang });
    fireEvent.click(await screen.findByTestId('confirm-yes'));
    await waitFor(() => expect(answers).toEqual([{ id: 20, yes: true }]));
    await tick();
    expect(screen.queryByText(new RegExp(told))).toBeNull();

    ask({ id: 21, body: 'Weiter?', yes: 'Ja', cancel: 'Nein', lang });
    fireEvent.click(await screen.findByTestId('confirm-yes'));
    expect(await screen.findByText(new RegExp(told))).toBeTruthy();

    // A message with one button asked for nothing: its late OK needs no word.
    ask({ id: 22, body: 'Gespeichert.', yes: 'OK', cancel: null, lang });
    fireEvent.click(await screen.findByTestId('confirm-yes'));
    await waitFor(() => expect(answers).toHaveLength(3));
    await tick();
    expect(screen.getAllByText(new RegExp(told))).toHaveLength(1);
  });

  it('a newer request replaces the one on display and is the one answered', async () => {
    await openMain();
    ask({ id: 4, body: 'Old question?', yes: 'Old yes', cancel: 'Old no' });
    await screen.findByText('Old question?');
    ask({ id: 5, body: 'New question?\n\nWhy.', yes: 'New yes', cancel: 'New no' });
    await screen.findByText('New question?');
    expect(screen.queryByText('Old question?')).toBeNull();
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    fireEvent.click(screen.getByTestId('confirm-yes'));
    await tick();
    expect(answers).toEqual([{ id: 5, yes: true }]);
  });

  it('names its close control in the language of its texts, else in the page\'s', async () => {
    localStorage.setItem('tovrinax.uiLanguage', 'de');
    await openMain();
    ask({ id: 11, body: BODY, yes: 'Switch', cancel: 'Cancel', lang: 'en' });
    await screen.findByRole('dialog');
    expect(screen.getByRole('button', { name: 'Close' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Schließen' })).toBeNull();
    ask({ id: 12, body: 'Weiter?', yes: 'OK', cancel: 'Abbrechen' });
    await screen.findByText('Weiter?');
    expect(screen.getByRole('button', { name: 'Schließen' })).toBeTruthy();
  });

  it('a message with one button shows only that button; closing it still answers', async () => {
    await openMain();
    ask({ id: 13, body: 'Saved.', yes: 'OK', cancel: null });
    await screen.findByRole('dialog');
    expect(screen.queryByTestId('confirm-cancel')).toBeNull();
    fireEvent.click(screen.getByTestId('confirm-yes'));
    await tick();
    ask({ id: 14, body: 'Saved again.', yes: 'OK', cancel: null });
    await screen.findByRole('dialog');
    await tick();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    await tick();
    expect(answers).toEqual([
      { id: 13, yes: true },
      { id: 14, yes: false },
    ]);
  });

  it('ignores a request it cannot answer', async () => {
    await openMain();
    for (const payload of [null, 'ask', { id: -1, body: 'x', yes: 'y', cancel: 'n' }, { id: 1.5, body: 'x', yes: 'y', cancel: 'n' }, { id: 1, body: 'x' }, { id: 1, body: 'x', yes: 'y', cancel: 3 }]) ask(payload);
    await tick();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(answers).toEqual([]);
  });

  it.each(['/recbar', '/caption', '/detect-popup'])('%s does not listen for questions', async (path) => {
    window.history.replaceState(null, '', path);
    render(<App />);
    await tick();
    expect(handlers.get(AppEvent.mirola_confirm)?.size ?? 0).toBe(0);
  });
});
