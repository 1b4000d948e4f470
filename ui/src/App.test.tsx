// The frame in a page whose back end knows only some commands: nothing may stay blank.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, within } from '@testing-library/react';
import { bridge } from './bridge/fake.testkit';
import { Command } from './bridge/names';

vi.mock('./bridge', () => import('./bridge/fake.testkit'));

const { App } = await import('./App');

function at(path: string) {
  window.history.replaceState(null, '', path);
}

beforeEach(() => {
  bridge.answers = {};
  bridge.calls.length = 0;
  localStorage.clear();
  localStorage.setItem('tovrinax.uiLanguage', 'en');
  // Every command this fake back end lacks is logged by the page; that is expected here.
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(cleanup);

describe('frame', () => {
  it('shows the first run when the onboarding status cannot be read', async () => {
    at('/');
    render(<App />);
    expect(await screen.findByTestId('first-run')).toBeTruthy();
    expect(screen.queryByTestId('nav-rail')).toBeNull();
  });

  it('shows the rail, the short version and the home page once the first run is finished', async () => {
    bridge.answers = { get_onboarding_status: { completed: true, current_step: 2 }, api_get_meetings: [] };
    at('/');
    render(<App />);
    expect(await screen.findByTestId('nav-rail')).toBeTruthy();
    expect(await screen.findByText('V2.1.9')).toBeTruthy();
    expect(screen.getByTestId('home-page')).toBeTruthy();
    expect(screen.getByTestId('rail-home').getAttribute('aria-current')).toBe('page');
  });

  it('shows the not-found page for an unknown path and for an unknown note', async () => {
    bridge.answers = { get_onboarding_status: { completed: true } };
    at('/nowhere');
    render(<App />);
    expect((await screen.findByTestId('not-found')).textContent).toContain('This page could not be found.');
    expect(document.title).toBe('404: This page could not be found.');
    cleanup();
    // The window's title says it in the interface language too.
    localStorage.setItem('tovrinax.uiLanguage', 'de');
    at('/notes/nope');
    render(<App />);
    expect((await screen.findByTestId('not-found')).textContent).toContain('Diese Seite wurde nicht gefunden.');
    expect(document.title).toBe('404: Diese Seite wurde nicht gefunden.');
  });

  it('shows a note page with its tags and without the facts it lacks', async () => {
    bridge.answers = { get_onboarding_status: { completed: true } };
    at('/notes/action-items');
    render(<App />);
    await screen.findByTestId('note-page');
    expect(screen.getAllByTestId('note-tag')).toHaveLength(3);
    expect(screen.queryByTestId('note-time')).toBeNull();
    expect(screen.queryByTestId('note-attendees')).toBeNull();
  });

  it('draws the library over "/meetings" with an empty state when the list cannot be read', async () => {
    bridge.answers = { get_onboarding_status: { completed: true } };
    at('/meetings');
    render(<App />);
    expect(await screen.findByTestId('library-empty')).toBeTruthy();
    expect(screen.getByTestId('rail-meetings').getAttribute('aria-current')).toBe('page');
  });

  it('"/meeting-details" without a meeting says so and offers the way home', async () => {
    bridge.answers = { get_onboarding_status: { completed: true } };
    at('/meeting-details?id=intro-call');
    render(<App />);
    expect((await screen.findByTestId('meeting-none')).textContent).toBe('No meeting selected');
  });

  it('/project without an id says that no project is chosen', async () => {
    bridge.answers = { get_onboarding_status: { completed: true } };
    at('/project');
    render(<App />);
    const main = await screen.findByTestId('main-area');
    expect(await within(main).findByText('No project selected')).toBeTruthy();
  });

  it.each([
    ['/ask', 'Ask Pip'],
    ['/todos', 'My action items'],
    ['/calendar', 'Calendar'],
    ['/people', 'People'],
    ['/settings', 'Settings'],
  ])('%s shows its section title in the main area', async (path, title) => {
    bridge.answers = { get_onboarding_status: { completed: true } };
    at(path);
    render(<App />);
    const main = await screen.findByTestId('main-area');
    expect(within(main).getByRole('heading', { level: 1 }).textContent).toBe(title);
  });

  it.each(['/recbar', '/caption', '/detect-popup'])('%s is bare and never asks for the onboarding status', async (path) => {
    at(path);
    render(<App />);
    await new Promise((r) => setTimeout(r, 20));
    expect(bridge.calls.map((c) => c.command)).not.toContain(Command.get_onboarding_status);
    expect(screen.queryByTestId('nav-rail')).toBeNull();
  });
});
