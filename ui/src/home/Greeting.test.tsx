// The home page's greeting follows the hour while the page stays open.
import { afterEach, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';

vi.mock('../bridge', () => import('../bridge/fake.testkit'));
vi.mock('../meetings/SidebarProvider', () => ({ useSidebar: () => ({ meetings: [] }) }));
const { Greeting } = await import('./StartScreen');
const { LanguageProvider } = await import('../i18n');

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  localStorage.clear();
});

it('says good afternoon once noon passes, and good evening after six, without being opened again', async () => {
  vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
  vi.setSystemTime(new Date(2026, 2, 10, 11, 59, 30));
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  render(
    <LanguageProvider>
      <Greeting />
    </LanguageProvider>,
  );
  const heading = screen.getByRole('heading');
  expect(heading.textContent).toBe('Good morning');
  await act(async () => {});
  await act(async () => vi.advanceTimersByTime(60_000));
  expect(heading.textContent).toBe('Good afternoon');
  vi.setSystemTime(new Date(2026, 2, 10, 17, 59, 30));
  await act(async () => vi.advanceTimersByTime(60_000));
  expect(heading.textContent).toBe('Good evening');
});
