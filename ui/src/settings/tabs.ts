// The settings page's tabs, their order and the names an address may use to open one.

export type TabId =
  | 'language'
  | 'account'
  | 'notifications'
  | 'calendar'
  | 'phone'
  | 'recording'
  | 'summaryModels'
  | 'liveTranslation'
  | 'liveCopilot'
  | 'voiceprints'
  | 'data'
  | 'other';

export interface TabEntry {
  id: TabId;
  label: string;
  group: 1 | 2 | 3;
  expertOnly?: boolean;
}

export const TABS: readonly TabEntry[] = [
  { id: 'language', label: 'v189.settings.cat.language', group: 1 },
  { id: 'account', label: 'v1810.account.tab', group: 1 },
  { id: 'notifications', label: 'v189.settings.cat.notifications', group: 1 },
  { id: 'calendar', label: 'settings.tab.calendar', group: 1 },
  { id: 'phone', label: 'v19.phone.tab', group: 1 },
  { id: 'recording', label: 'v189.settings.cat.recording', group: 2 },
  { id: 'summaryModels', label: 'settings.tab.summary', group: 2 },
  { id: 'liveTranslation', label: 'settings.tab.liveTranslation', group: 2 },
  { id: 'liveCopilot', label: 'settings.tab.liveCopilot', group: 2 },
  { id: 'voiceprints', label: 'settings.tab.voiceprints', group: 2 },
  { id: 'data', label: 'v189.settings.cat.data', group: 3 },
  { id: 'other', label: 'v189.settings.cat.advanced', group: 3, expertOnly: true },
];


const DEEP_LINKS: Record<string, { tab: TabId; section: string | null }> = {
  general: { tab: 'language', section: null },
  Transcriptionmodels: { tab: 'recording', section: 'settings-transcription' },
  performance: { tab: 'other', section: null },
  watchFolder: { tab: 'other', section: 'settings-watch-folder' },
  gpuRuntime: { tab: 'other', section: 'settings-gpu-runtime' },
  mcp: { tab: 'summaryModels', section: 'settings-mcp' },
  summaryModel: { tab: 'summaryModels', section: 'settings-model-form' },
};

export const isTabShown = (id: TabId, expert: boolean): boolean =>
  TABS.some((tab) => tab.id === id && (!tab.expertOnly || expert));

/** The tab and section an address's "tab" value opens; the Language tab for anything not shown. */
export function resolveDeepLink(value: string | null, expert: boolean): { tab: TabId; section: string | null } {
  const linked = value ? DEEP_LINKS[value] ?? (TABS.some((t) => t.id === value) ? { tab: value as TabId, section: null } : null) : null;
  if (!linked || !isTabShown(linked.tab, expert)) return { tab: 'language', section: null };
  return linked;
}
