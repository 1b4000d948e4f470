// The recording bar as its page file holds it before the script runs: a fresh recording (red
// pulsing dot, 0:00, an empty meter, only the show button enabled) in Traditional Chinese, so the
// bar never flashes empty when its window opens.
import zhTW from '../i18n/locales/zh-TW';

const ICON_ATTRS =
  'xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"';

const ICONS = {
  star: '<polygon points="12 2 15.09 8.26 22 9.27 17 14.14 18.18 21.02 12 17.77 5.82 21.02 7 14.14 2 9.27 8.91 8.26 12 2"/>',
  pause: '<rect x="6" y="4" width="4" height="16"/><rect x="14" y="4" width="4" height="16"/>',
  square: '<rect x="3" y="3" width="18" height="18" rx="2"/>',
  maximize: '<polyline points="15 3 21 3 21 9"/><polyline points="9 21 3 21 3 15"/><line x1="21" y1="3" x2="14" y2="10"/><line x1="3" y1="21" x2="10" y2="14"/>',
};

const BUTTON =
  'flex shrink-0 items-center rounded p-1.5 hover:bg-white/20 disabled:opacity-40 disabled:hover:bg-transparent';

function escape(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

function button(label: string, icon: keyof typeof ICONS, disabled: boolean, style = ''): string {
  const text = escape(label);
  return (
    `<button type="button" aria-label="${text}" title="${text}"${disabled ? ' disabled' : ''} class="${BUTTON}"` +
    `${style ? ` style="${style}"` : ''}><svg ${ICON_ATTRS}>${ICONS[icon]}</svg></button>`
  );
}

export function recbarStaticMarkup(): string {
  const t = (key: string) => (zhTW as Record<string, string>)[key] ?? key;
  return (
    `<div data-testid="recbar-page" class="h-full">` +
    `<div role="toolbar" aria-label="${escape(t('recbar.title'))}" class="flex h-full w-full select-none items-center gap-2 rounded-xl px-3 text-white" style="background: rgba(17, 17, 17, 0.88)">` +
    `<span role="img" aria-label="${escape(t('recbar.recording'))}" title="${escape(t('recbar.recording'))}" class="h-3 w-3 shrink-0 rounded-full animate-pulse" style="background: #c8323a"></span>` +
    `<span title="${escape(t('recbar.timeHint'))}" class="w-16 shrink-0 font-mono text-sm tabular-nums">0:00</span>` +
    `<div role="meter" aria-label="${escape(t('recbar.level'))}" title="${escape(t('recbar.level'))}" class="h-2 min-w-[48px] flex-1 overflow-hidden rounded bg-white/15">` +
    `<div class="h-full rounded" style="width: 0%; background: #94a3b8"></div></div>` +
    button(t('v19.mark.hint'), 'star', true) +
    button(t('recbar.pause'), 'pause', true) +
    button(t('recbar.stop'), 'square', true, 'padding: 4px 6px') +
    button(t('recbar.show'), 'maximize', false) +
    `</div></div>`
  );
}
