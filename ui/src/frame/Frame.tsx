// The frame of the main window: its contexts in order, the first-run flow or the rail with the
// main area, the library panel on "/meetings", and the application-wide listeners.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Toaster } from 'sonner';
import { appVersion, invoke } from '../bridge';
import { ConfigProvider } from '../config/ConfigContext';
import { LanguageProvider, useLanguage } from '../i18n';
import { LibraryPanel } from '../library/LibraryPanel';
import { PackageImportHost } from '../library/PackageDialogs';
import { MeetingDetailsPage } from '../meeting/MeetingDetailsPage';
import { navigate, useLocation } from '../lib/router';
import { toast } from '../components/toast';
import { useWindowEvent } from '../bridge/useBridgeEvent';
import { useDismiss } from '../lib/useDismiss';
import { RAIL_WIDTH, SidebarProvider, useSidebar } from '../meetings/SidebarProvider';
import { FirstRunFlow } from '../onboarding/FirstRunFlow';
import { OnboardingProvider, useOnboarding } from '../onboarding/OnboardingProvider';
import { HomePage, NotFoundPage, NotePage } from '../pages/Pages';
import { ModelDownloadNotices } from '../models/ModelDownloads';
import { AboutHost, WhatsNewNotice } from './About';
import { DownloadProgressToasts, LmStudioMigrationNotice, RetiredModelNotice, SwapNotices } from './ModelNotices';
import { CaptionPage } from '../caption/CaptionPage';
import { RecbarPage } from '../recbar/RecbarPage';
import { SettingsPage } from '../settings/SettingsPage';
import { ProjectPage } from '../project/ProjectPage';
import { PeoplePage } from '../people/PeoplePage';
import { MeetingLanguageGate } from '../recording/LanguageChoice';
import { TranscriptProvider } from '../recording/TranscriptProvider';
import {
  AccountProvider,
  AnalyticsConsentProvider,
  OllamaDownloadProvider,
  RecordingStateProvider,
  UpdateProvider,
  useNetMode,
} from './contexts';
import { ImportDialogProvider } from '../importing/ImportDialogContext';
import { ConfirmDialog } from './ConfirmDialog';
import { registerDesktopSlots } from './desktopSlots';
import { PhonePairPrompt } from './PhonePairPrompt';
import { PackNotices } from './PackNotices';
import { FilePrompt } from './FilePrompt';
import { NavRail } from './NavRail';
import { NetworkPanel } from './NetworkPanel';
import { ImportAudioDialog } from '../importing/ImportAudioDialog';
import { BatchImportHost } from '../importing/BatchImportDialog';
import { TrashHost } from '../cleanup/cleanup';
import { ImportDrop } from '../importing/ImportDrop';
import { ProgramGone } from './ProgramGone';
import { CaptionWindowNotices, LoadGuard, MeetingPrompts, RecordingPostProcessing, RecordingStorageNotices } from './RecordingPrompts';
import { RecordingStopService } from '../recording/useRecordingStop';
import { feedbackUrl, webViewSystem, BUILD_STAMP, FEEDBACK_PAGE } from './reportProblem';
import { DetectPopupPage } from '../detect/DetectPopupPage';
import { CalendarPage } from '../calendar/CalendarPage';
import { AskPage } from '../ask/AskPage';
import { TodosPage } from '../collab/TodosPage';
import { matchRoute, type Route } from '../lib/routes';
import { logFailure } from '../lib/failure';
import { Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

registerDesktopSlots();

type FrameState = 'checking' | 'first-run' | 'main';

function isTextField(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

function MainPage({ route }: { route: Route }) {
  switch (route.kind) {
    case 'home':
      return <HomePage />;
    case 'meetings':
    case 'empty':
      return null;
    case 'note':
      return <NotePage id={route.id} />;
    case 'meeting-details':
      return <MeetingDetailsPage />;
    case 'settings':
      return <SettingsPage />;
    case 'project':
      return <ProjectPage />;
    case 'calendar':
      return <CalendarPage />;
    case 'ask':
      return <AskPage />;
    case 'todos':
      return <TodosPage />;
    case 'people':
      return <PeoplePage />;
  }
  return <NotFoundPage />;
}

type AgentData = { platform?: string; getHighEntropyValues?: (hints: string[]) => Promise<{ platformVersion?: string }> };

/** The operating system's name and version as the back end reads them, else what the web view offers. */
async function systemName(): Promise<string> {
  const named = await invoke(Command.operating_system_name).catch(logFailure(Command.operating_system_name, null));
  if (typeof named === 'string' && named.trim()) return named;
  const agent = (navigator as { userAgentData?: AgentData }).userAgentData;
  const version = await agent?.getHighEntropyValues?.(['platformVersion']).then((v) => v.platformVersion ?? null, () => null);
  return webViewSystem(agent?.platform, version);
}

function useReportProblem() {
  const { lang, t } = useLanguage();
  const running = useRef(false);
  return useCallback(async () => {
    if (running.current) return;
    running.current = true;
    try {
      const version = await appVersion().catch(logFailure('appVersion', ''));
      const url = feedbackUrl({ version, build: BUILD_STAMP, os: await systemName(), lang });
      const reachable = await invoke(Command.report_page_reachable).catch(logFailure(Command.report_page_reachable, false));
      if (reachable === true) {
        await invoke(Command.open_external_url, { url });
        return;
      }
      toast.error(t('v187.shell.reportFailed'), {
        duration: 15_000,
        description: FEEDBACK_PAGE,
        action: {
          label: t('v187.shell.copyLink'),
          onClick: () => void navigator.clipboard?.writeText(url).then(() => toast.success(t('v187.shell.linkCopied'))),
        },
      });
    } finally {
      running.current = false;
    }
  }, [lang, t]);
}

function FrameBody() {
  const { pathname } = useLocation();
  const route = matchRoute(pathname);
  const online = useNetMode();
  const [state, setState] = useState<FrameState>('checking');
  // Whether this page load showed the first run: what's new is not told right after it.
  const firstRunShown = useRef(false);
  if (state === 'first-run') firstRunShown.current = true;
  const [networkOpen, setNetworkOpen] = useState(false);
  const networkBox = useRef<HTMLDivElement>(null);
  const networkButton = useRef<HTMLButtonElement>(null);
  useDismiss({ open: networkOpen, close: () => setNetworkOpen(false), inside: [networkBox, networkButton], trigger: networkButton });
  const reportProblem = useReportProblem();

  useEffect(() => {
    let live = true;
    invoke(Command.get_onboarding_status)
      .then((status) => live && setState(status?.completed === true ? 'main' : 'first-run'))
      .catch((error) => {
        console.warn('Could not read the onboarding status', error);
        if (live) setState('first-run');
      });
    return () => {
      live = false;
    };
  }, []);

  // Ctrl+B opens the library, unless a dialog is open or the user is typing.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey) || event.shiftKey || event.altKey || event.key.toLowerCase() !== 'b') return;
      if (isTextField(event.target) || document.querySelector('[role="dialog"][aria-modal="true"], [role="alertdialog"]')) return;
      event.preventDefault();
      event.stopPropagation();
      navigate('/meetings');
    };
    const noMenu = (event: Event) => event.preventDefault();
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('contextmenu', noMenu);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('contextmenu', noMenu);
    };
  }, []);

  useWindowEvent(WindowEvent.reportProblem, () => void reportProblem());

  const network = <NetworkPanel online={online} />;
  return (
    <>
      <MeetingLanguageGate />
      <ModelDownloadNotices />
      <ProgramGone />
      <MeetingPrompts enabled={state !== 'first-run'} />
      <RecordingStopService />
      <RecordingPostProcessing />
      <RecordingStorageNotices />
      <CaptionWindowNotices />
      <LoadGuard />
      <PackNotices enabled={state === 'main'} />
      <WhatsNewNotice enabled={state === 'main'} firstRunShown={firstRunShown.current} />
      <DownloadProgressToasts />
      <SwapNotices />
      <RetiredModelNotice />
      <LmStudioMigrationNotice />
      <ImportDrop enabled={state !== 'first-run'} onOpen={openImport} />
      {state === 'checking' ? null : state === 'first-run' ? (
        <>
          <FirstRunFlow online={online} />
          <div className="fixed bottom-4 left-4 z-30 w-64">{network}</div>
        </>
      ) : (
        <>
          <NavRail online={online} networkOpen={networkOpen} networkButton={networkButton} onToggleNetwork={() => setNetworkOpen((o) => !o)} />
          {networkOpen && (
            <div ref={networkBox} className="fixed bottom-4 z-40 w-64" style={{ left: RAIL_WIDTH + 8 }}>
              {network}
            </div>
          )}
          <main data-testid="main-area" className="h-full overflow-y-auto overflow-x-hidden" style={{ marginLeft: RAIL_WIDTH }}>
            <MainPage route={route} />
          </main>
          {route.kind === 'meetings' && <LibraryPanel />}
        </>
      )}
    </>
  );
}

const openImport = (path?: string) => window.dispatchEvent(new CustomEvent(WindowEvent.openImport, { detail: { path } }));

/** The meetings list, read once the library exists: on a first launch the first run makes it. */
function LibrarySidebar({ children }: { children: ReactNode }) {
  const { databaseExists } = useOnboarding();
  return <SidebarProvider enabled={databaseExists}>{children}</SidebarProvider>;
}

/** The trash dialog, which names the meeting of the library that a merged one went into. */
function LibraryTrash() {
  const { meetings, meetingsLoaded } = useSidebar();
  return <TrashHost live={meetingsLoaded ? meetings : null} />;
}

/** Every context of the main window, outermost first. */
export function MainFrame({ children }: { children?: ReactNode }) {
  return (
    <>
      <LanguageProvider>
        <AccountProvider>
          <AnalyticsConsentProvider>
            <RecordingStateProvider>
              <TranscriptProvider>
                <ConfigProvider>
                  <OllamaDownloadProvider>
                    <OnboardingProvider>
                      <UpdateProvider>
                        <LibrarySidebar>
                          <ImportDialogProvider onOpen={openImport}>
                              <FrameBody />
                              <ConfirmDialog />
                              <PhonePairPrompt />
                              <ImportAudioDialog />
                              <PackageImportHost />
                              <BatchImportHost />
                              <LibraryTrash />
                              <AboutHost />
                              <FilePrompt />
                              {children}
                          </ImportDialogProvider>
                        </LibrarySidebar>
                      </UpdateProvider>
                    </OnboardingProvider>
                  </OllamaDownloadProvider>
                </ConfigProvider>
              </TranscriptProvider>
            </RecordingStateProvider>
          </AnalyticsConsentProvider>
        </AccountProvider>
        <FrameToaster />
      </LanguageProvider>
    </>
  );
}

/** The bare pages of the floating windows: no frame, no frame services. */
export function BareLayout({ route }: { route: Route }) {
  useEffect(() => {
    if (route.kind !== 'detect-popup') return;
    document.documentElement.style.background = 'transparent';
    document.body.style.background = 'transparent';
  }, [route.kind]);
  const page = (
    <div data-testid={`${route.kind}-page`} className="h-full">
      {route.kind === 'recbar' && <RecbarPage />}
      {route.kind === 'caption' && <CaptionPage />}
      {route.kind === 'detect-popup' && <DetectPopupPage />}
    </div>
  );
  return <LanguageProvider>{page}</LanguageProvider>;
}

/** The toasts' corner, its region and close buttons named in the interface language. */
function FrameToaster() {
  const { t } = useLanguage();
  const closeLabel = t('frame.closeNotice');
  // This toaster names each close button itself, in English, and takes no name for it: the name is
  // set on each button as it appears.
  useEffect(() => {
    const name = () =>
      document.querySelectorAll('[data-sonner-toaster] [data-close-button]').forEach((button) => {
        if (button.getAttribute('aria-label') !== closeLabel) button.setAttribute('aria-label', closeLabel);
      });
    name();
    const observer = new MutationObserver(name);
    observer.observe(document.body, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, [closeLabel]);
  return (
    // The toaster's own sheet sets a system font stack; the toasts speak in the page's font.
    <Toaster position="bottom-right" closeButton richColors className="font-sans" containerAriaLabel={t('frame.notifications')} />
  );
}
