// The settings page: the tab list on the left, the chosen tab on the right, expert mode in the
// header. The page keeps no setting of its own: each tab reads and writes through the commands
// of the part of the program that owns the setting.
import {
  ArrowLeft,
  Bell,
  Calendar,
  Cpu,
  FileText,
  Fingerprint,
  Globe,
  Languages,
  Mic,
  Shield,
  Smartphone,
  Sparkles,
  UserCircle,
} from 'lucide-react';
import { Fragment, useEffect, useRef, useState, type ReactNode } from 'react';
import { useLanguage } from '../i18n';
import { useLocation } from '../lib/router';
import { useWindowEvent } from '../bridge/useBridgeEvent';
import { cn } from '../lib/utils';
import { useExpertMode, writeExpertMode } from '../config/expertMode';
import { LanguageTab } from './LanguageTab';
import { RecordingTab } from './RecordingTab';
import { SummaryTab } from './SummaryTab';
import { isTabShown, resolveDeepLink, TABS, type TabId } from './tabs';
import { CalendarTab } from './CalendarTab';
import { ClassifySettings } from './ClassifySettings';
import { PhoneTab } from './PhoneTab';
import { NotificationsTab } from './NotificationsTab';
import { LiveCopilotTab } from './LiveCopilotTab';
import { LiveTranslationTab } from './LiveTranslationTab';
import { DataTab } from './DataTab';
import { AccountTab } from './AccountTab';
import { VoiceprintsTab } from './VoiceprintsTab';
import { WatchFolderSection } from './WatchFolderSection';
import { UpdatesSection } from './UpdatesSection';
import { GpuRuntimeSection } from './GpuRuntimeSection';
import { WindowEvent } from '../lib/windowEvents';

const ICONS: Record<TabId, ReactNode> = {
  language: <Languages className="h-4 w-4" />,
  account: <UserCircle className="h-4 w-4" />,
  notifications: <Bell className="h-4 w-4" />,
  calendar: <Calendar className="h-4 w-4" />,
  phone: <Smartphone className="h-4 w-4" />,
  recording: <Mic className="h-4 w-4" />,
  summaryModels: <FileText className="h-4 w-4" />,
  liveTranslation: <Globe className="h-4 w-4" />,
  liveCopilot: <Sparkles className="h-4 w-4" />,
  voiceprints: <Fingerprint className="h-4 w-4" />,
  data: <Shield className="h-4 w-4" />,
  other: <Cpu className="h-4 w-4" />,
};

const SCROLL_WATCH_MS = 3000;

/**
 * Keeps a deep-linked section at the top while the sections above it fill in, for at most 3
 * seconds; the user's first wheel, pointer or key ends it early.
 */
function useScrollToSection(content: React.RefObject<HTMLElement>, section: string | null) {
  useEffect(() => {
    if (!section || !content.current) return;
    let done = false;
    const scroll = () => {
      if (!done) document.getElementById(section)?.scrollIntoView({ block: 'start' });
    };
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(scroll) : null;
    observer?.observe(content.current);
    scroll();
    const stop = () => {
      done = true;
      observer?.disconnect();
    };
    const timer = setTimeout(stop, SCROLL_WATCH_MS);
    const events = ['wheel', 'pointerdown', 'keydown'] as const;
    for (const event of events) window.addEventListener(event, stop, { once: true });
    return () => {
      clearTimeout(timer);
      stop();
      for (const event of events) window.removeEventListener(event, stop);
    };
  }, [content, section]);
}

export function SettingsPage() {
  const { t } = useLanguage();
  const tabParam = useLocation().search.get('tab');
  const expert = useExpertMode();
  const content = useRef<HTMLDivElement>(null);
  const [{ tab, section }, setChoice] = useState(() => resolveDeepLink(tabParam, expert));

  useEffect(() => {
    setChoice(resolveDeepLink(tabParam, expert));
    // Only a new address chooses again; expert mode has its own rule below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tabParam]);

  useEffect(() => {
    if (!isTabShown(tab, expert)) setChoice({ tab: 'language', section: null });
  }, [expert, tab]);

  useWindowEvent<string>(WindowEvent.settingsTab, (detail) => {
    if (TABS.some((entry) => entry.id === detail)) setChoice({ tab: detail as TabId, section: null });
  });

  useScrollToSection(content, section);

  const shown = TABS.filter((entry) => !entry.expertOnly || expert);
  const label = TABS.find((entry) => entry.id === tab)?.label ?? 'v189.settings.cat.language';

  return (
    <div data-testid="settings-page" className="flex h-full min-h-0 flex-col">
      <header className="flex items-center gap-3 border-b px-6 py-3">
        <button
          type="button"
          data-testid="settings-back"
          aria-label={t('up.settingsPage.x1')}
          title={t('up.settingsPage.x1')}
          className="rounded-md p-1.5 hover:bg-accent"
          onClick={() => window.history.back()}
        >
          <ArrowLeft className="h-4 w-4" />
        </button>
        <h1 className="flex-1 text-xl font-bold text-navy">{t('up.settingsPage.x2')}</h1>
        <label className="flex items-center gap-2 text-sm" title={t('v186.expert.hint')}>
          <input type="checkbox" role="switch" data-testid="settings-expert" checked={expert} onChange={(e) => writeExpertMode(e.target.checked)} />
          {t('v186.expert.label')}
        </label>
      </header>
      <div className="flex min-h-0 flex-1">
        <nav aria-label={t('up.settingsPage.x2')} className="w-56 shrink-0 overflow-y-auto border-r px-2 py-4">
          {shown.map((entry, index) => (
            <Fragment key={entry.id}>
              {index > 0 && shown[index - 1].group !== entry.group && <hr className="my-2" />}
              <button
                type="button"
                data-testid={`settings-tab-${entry.id}`}
                aria-current={entry.id === tab ? 'page' : undefined}
                onClick={() => setChoice({ tab: entry.id, section: null })}
                className={cn(
                  'flex w-full items-center gap-2 rounded-md px-3 py-2 text-left text-sm hover:bg-accent',
                  entry.id === tab && 'bg-navy-soft font-medium text-navy',
                )}
              >
                {ICONS[entry.id]}
                <span className="flex-1">{t(entry.label)}</span>
                {entry.id === 'account' && <span aria-hidden className="h-2 w-2 rounded-full bg-online" />}
              </button>
            </Fragment>
          ))}
        </nav>
        <div ref={content} data-testid="settings-content" data-tab={tab} className="min-h-0 flex-1 overflow-y-auto px-8 py-6">
          <h2 className="mb-4 text-lg font-semibold text-navy">{t(label)}</h2>
          {tab === 'language' && <LanguageTab />}
          {tab === 'account' && <AccountTab />}
          {tab === 'recording' && <RecordingTab expert={expert} />}
          {tab === 'summaryModels' && <SummaryTab expert={expert} />}
          {tab === 'data' && <DataTab expert={expert} />}
          {tab === 'other' && <ClassifySettings />}
          {tab === 'other' && <WatchFolderSection />}
          {tab === 'other' && <GpuRuntimeSection />}
          {tab === 'other' && <UpdatesSection />}
          {tab === 'voiceprints' && <VoiceprintsTab expert={expert} />}
          {tab === 'calendar' && <CalendarTab />}
          {tab === 'liveTranslation' && <LiveTranslationTab />}
          {tab === 'liveCopilot' && <LiveCopilotTab expert={expert} />}
          {tab === 'phone' && <PhoneTab />}
          {tab === 'notifications' && <NotificationsTab />}
        </div>
      </div>
    </div>
  );
}
