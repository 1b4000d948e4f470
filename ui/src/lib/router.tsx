// Navigation inside the window without reloading the page. Every route also has a page file of
// its own, so a reload or a direct link lands on the same page.
import { useSyncExternalStore } from 'react';
import { WindowEvent } from './windowEvents';


function subscribe(callback: () => void): () => void {
  window.addEventListener('popstate', callback);
  window.addEventListener(WindowEvent.location, callback);
  return () => {
    window.removeEventListener('popstate', callback);
    window.removeEventListener(WindowEvent.location, callback);
  };
}

const snapshot = () => window.location.pathname + window.location.search;

export function navigate(to: string, options: { replace?: boolean } = {}): void {
  if (options.replace) window.history.replaceState(null, '', to);
  else window.history.pushState(null, '', to);
  window.dispatchEvent(new Event(WindowEvent.location));
}

export interface Location {
  pathname: string;
  search: URLSearchParams;
}

export function useLocation(): Location {
  const current = useSyncExternalStore(subscribe, snapshot, snapshot);
  const url = new URL(current, 'http://page.invalid');
  return { pathname: url.pathname, search: url.searchParams };
}
