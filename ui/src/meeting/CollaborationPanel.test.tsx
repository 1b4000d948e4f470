// The meeting's Bookmarks & to-dos panel from the keyboard: Escape closes it and gives the focus
// back to the button that opened it; and the recipes button beside it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { bridge } from '../bridge/fake.testkit';
import { LanguageProvider } from '../i18n';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
// The online collaboration and the recipes stand beside the panel and are left out here.
vi.mock('../collab/OnlineCollabPanel', () => ({ OnlineCollabPanel: () => null }));
vi.mock('../collab/RecipeDialog', () => ({ RecipeDialog: () => null }));
const { CollaborationPanel } = await import('./CollaborationPanel');

beforeEach(() => {
  bridge.calls = [];
  bridge.answers = { bookmarks_list: [], clips_list: [], action_items_list: [] };
});
afterEach(cleanup);

describe('the bookmarks panel', () => {
  it('closes on Escape from a field inside and gives the focus back to its button', async () => {
    render(
      <LanguageProvider>
        <CollaborationPanel meetingId="m1" position={() => null} />
      </LanguageProvider>,
    );
    const open = screen.getByTestId('collab-local-open');
    open.focus();
    fireEvent.click(open);
    const time = await screen.findByTestId('bookmark-time');
    time.focus();
    fireEvent.keyDown(time, { key: 'Escape' });
    expect(screen.queryByTestId('bookmark-time')).toBeNull();
    expect(document.activeElement).toBe(open);
  });
});

describe('the recipes button', () => {
  it.each(['de', 'zh-TW', 'ko'])('names the recipes by their one name beside the words of %s', (lang) => {
    localStorage.setItem('tovrinax.uiLanguage', lang);
    render(
      <LanguageProvider>
        <CollaborationPanel meetingId="m1" position={() => null} />
      </LanguageProvider>,
    );
    expect(screen.getByTestId('recipes-open').textContent?.trim()).toBe('Recipes');
  });
});
