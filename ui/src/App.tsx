import { BareLayout, MainFrame } from './frame/Frame';
import { isBareRoute, matchRoute } from './lib/routes';

export function App() {
  // The window a page lives in never changes, so the layout is chosen once.
  const route = matchRoute(window.location.pathname);
  return isBareRoute(route) ? <BareLayout route={route} /> : <MainFrame />;
}
