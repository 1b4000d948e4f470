import { describe, expect, it } from 'vitest';
import { matchRoute, normalizePath, pageFiles } from './routes';

describe('routes', () => {
  it.each([
    ['/', 'home'],
    ['/index.html', 'home'],
    ['/meetings', 'meetings'],
    ['/meetings.html', 'meetings'],
    ['/meetings/', 'meetings'],
    ['/meeting-details', 'meeting-details'],
    ['/settings', 'settings'],
    ['/recbar', 'recbar'],
    ['/detect-popup', 'detect-popup'],
    ['/auth/callback', 'empty'],
    ['/s', 'empty'],
    ['/notes/action-items', 'note'],
    ['/notes/unknown', 'not-found'],
    ['/notes/', 'not-found'],
    ['/no/such/page', 'not-found'],
    ['/settingsx', 'not-found'],
  ])('%s shows %s', (path, kind) => {
    expect(matchRoute(path).kind).toBe(kind);
  });

  it('normalises the page file names back to their routes', () => {
    expect(normalizePath('/notes/index.html')).toBe('/notes');
    expect(normalizePath('')).toBe('/');
  });

  it('writes a page file per route; bare windows get zh-Hant and the floating ones a transparent body', () => {
    const files = Object.fromEntries(pageFiles().map((f) => [f.file, f]));
    expect(files['recbar.html']).toEqual({ file: 'recbar.html', lang: 'zh-Hant', bodyClass: 'caption-window' });
    expect(files['detect-popup.html']).toMatchObject({ lang: 'zh-Hant', bodyClass: undefined });
    expect(files['auth/callback.html'].lang).toBe('en');
    expect(files['notes/team-sync-dec-26.html']).toBeDefined();
    expect(files['404.html'].title).toBe('404: This page could not be found.');
  });
});
