// The routes of the web UI: which page a path shows, and which page files the build writes so
// that every route can be opened (and reloaded) directly.

export const NOTE_IDS = ['action-items', 'product-review', 'project-ideas', 'team-sync-dec-26'] as const;

export type Route =
  | { kind: 'home' }
  | { kind: 'meetings' }
  | { kind: 'meeting-details' }
  | { kind: 'project' }
  | { kind: 'ask' }
  | { kind: 'todos' }
  | { kind: 'calendar' }
  | { kind: 'people' }
  | { kind: 'settings' }
  | { kind: 'caption' }
  | { kind: 'recbar' }
  | { kind: 'detect-popup' }
  | { kind: 'empty' }
  | { kind: 'note'; id: string }
  | { kind: 'not-found' };

const SIMPLE: Record<string, Route['kind']> = {
  '/': 'home',
  '/meetings': 'meetings',
  '/meeting-details': 'meeting-details',
  '/project': 'project',
  '/ask': 'ask',
  '/todos': 'todos',
  '/calendar': 'calendar',
  '/people': 'people',
  '/settings': 'settings',
  '/caption': 'caption',
  '/recbar': 'recbar',
  '/detect-popup': 'detect-popup',
  '/s': 'empty',
  '/auth/callback': 'empty',
  '/unsubscribe': 'empty',
};

/** "/index.html" → "/", "/meetings.html" → "/meetings", "/meetings/" → "/meetings". */
export function normalizePath(pathname: string): string {
  let path = pathname || '/';
  if (path.endsWith('.html')) path = path.slice(0, -'.html'.length);
  if (path === '/index' || path.endsWith('/index')) path = path.slice(0, -'index'.length);
  if (path.length > 1 && path.endsWith('/')) path = path.slice(0, -1);
  return path || '/';
}

export function matchRoute(pathname: string): Route {
  const path = normalizePath(pathname);
  const kind = SIMPLE[path];
  if (kind) return { kind } as Route;
  if (path.startsWith('/notes/')) {
    const id = decodeURIComponent(path.slice('/notes/'.length));
    if ((NOTE_IDS as readonly string[]).includes(id)) return { kind: 'note', id };
  }
  return { kind: 'not-found' };
}

/**
 * A time into a recording as the meeting page's address carries it (`t`): seconds to the
 * hundredth, rounded down, never below 0. A line is found again by its start: in whole seconds a
 * line that starts at 9.7 s was taken for the line before it.
 */
export function addressTime(seconds: number): string {
  return String(Math.max(0, Math.floor(seconds * 100 + 1e-6) / 100));
}

/** The windows whose pages get the bare layout: no frame, no frame services. */
export const BARE_ROUTES = ['caption', 'recbar', 'detect-popup'] as const;
export const isBareRoute = (route: Route): boolean => (BARE_ROUTES as readonly string[]).includes(route.kind);

export interface PageFile {
  file: string; // relative to the output folder
  lang: string;
  bodyClass?: string;
  title?: string;
}

export const NOT_FOUND_CODE = '404';
export const NOT_FOUND_TITLE = `${NOT_FOUND_CODE}: This page could not be found.`;

/** Every page file besides "index.html"; each loads the same scripts. */
export function pageFiles(): PageFile[] {
  const files: PageFile[] = [];
  for (const [path, kind] of Object.entries(SIMPLE)) {
    if (path === '/') continue;
    const bare = (BARE_ROUTES as readonly string[]).includes(kind);
    files.push({
      file: `${path.slice(1)}.html`,
      lang: bare ? 'zh-Hant' : 'en',
      bodyClass: kind === 'caption' || kind === 'recbar' ? 'caption-window' : undefined,
    });
  }
  for (const id of NOTE_IDS) files.push({ file: `notes/${id}.html`, lang: 'en' });
  files.push({ file: '404.html', lang: 'en', title: NOT_FOUND_TITLE });
  return files;
}
