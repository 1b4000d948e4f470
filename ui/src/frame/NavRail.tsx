// The navigation rail at the left edge of the main window.
import { Bug, CalendarDays, CheckSquare, Home, List, MessageCircleQuestion, Plus, Settings, Users, Wifi, WifiOff } from 'lucide-react';
import { useEffect, useState, type ReactNode, type RefObject } from 'react';
import { appVersion, invoke } from '../bridge';
import { useT } from '../i18n';
import { badgeText, shortVersion } from '../lib/format';
import { navigate, useLocation } from '../lib/router';
import { readLocal } from '../lib/storage';
import { useWindowEvent } from '../bridge/useBridgeEvent';
import { cn } from '../lib/utils';
import { NEW_CALL, useSidebar } from '../meetings/SidebarProvider';
import { requestRecordingStart } from '../recording/startRequest';
import { useCloud, useRecordingState } from './contexts';
import { openAbout } from './About';
import { logFailure } from '../lib/failure';
import { Command } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';

const EXPERT_KEY = 'tovrinax.expertMode';

function RailItem(props: {
  label: string;
  /** The tooltip, when it says more than the label. */
  title?: string;
  icon: ReactNode;
  current?: boolean;
  onClick: () => void;
  badge?: string | null;
  tone?: 'red' | 'plain';
  testId?: string;
}) {
  return (
    <button
      type="button"
      data-testid={props.testId}
      aria-current={props.current ? 'page' : undefined}
      title={props.title ?? props.label}
      onClick={props.onClick}
      className={cn(
        'relative flex w-[79px] flex-col items-center gap-1 rounded-lg px-1 py-2 text-[11px] font-medium leading-tight transition-colors',
        props.tone === 'red' ? 'bg-brand text-white hover:bg-brand-text' : 'text-offline-ink hover:bg-navy-soft hover:text-navy',
        props.current && 'bg-navy-soft text-navy',
      )}
    >
      <span className="[&_svg]:h-5 [&_svg]:w-5">{props.icon}</span>
      <span className="line-clamp-2 text-center">{props.label}</span>
      {props.badge && (
        <span className="absolute right-2 top-1 min-w-[18px] rounded-full bg-brand px-1 text-center text-[10px] font-bold leading-[18px] text-white">
          {props.badge}
        </span>
      )}
    </button>
  );
}

export function NavRail({
  online,
  networkOpen,
  onToggleNetwork,
  networkButton,
}: {
  online: boolean;
  networkOpen: boolean;
  onToggleNetwork: () => void;
  networkButton?: RefObject<HTMLButtonElement>;
}) {
  const t = useT();
  const { pathname } = useLocation();
  const { isRecording } = useRecordingState();
  const { sending } = useCloud();
  const { setCurrentMeeting, meetings } = useSidebar();
  const [version, setVersion] = useState('');
  const [openItems, setOpenItems] = useState(0);
  const [expert, setExpert] = useState(() => readLocal(EXPERT_KEY) === '1');

  useEffect(() => {
    appVersion().then(setVersion, () => {});
  }, []);

  // The badge follows the route and the meeting list, and every 30 s.
  useEffect(() => {
    let live = true;
    const read = () =>
      invoke(Command.action_items_list, { meetingId: null, status: 'open' })
        .then((items) => live && Array.isArray(items) && setOpenItems(items.length))
        .catch(logFailure(Command.action_items_list));
    read();
    const timer = setInterval(read, 30_000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [pathname, meetings]);

  // Expert mode is switched on the settings page, maybe in another window.
  useEffect(() => {
    const check = () => setExpert(readLocal(EXPERT_KEY) === '1');
    window.addEventListener('storage', check);
    const timer = setInterval(check, 1000);
    return () => {
      window.removeEventListener('storage', check);
      clearInterval(timer);
    };
  }, []);
  useWindowEvent(WindowEvent.expertMode, () => setExpert(readLocal(EXPERT_KEY) === '1'));

  const goHome = () => {
    setCurrentMeeting(NEW_CALL);
    navigate('/');
  };
  const onHome = pathname === '/' || pathname === '/index.html';

  return (
    <nav
      data-testid="nav-rail"
      className="fixed inset-y-0 left-0 z-30 flex w-[91px] flex-col items-center gap-1 overflow-y-auto border-r bg-white py-3"
    >
      <button
        type="button"
        data-testid="rail-about"
        aria-label={t('x151.about_quorvane')}
        title={t('x151.about_quorvane')}
        className="mb-2 shrink-0 rounded-xl"
        onClick={openAbout}
      >
        <img src="/logo-collapsed.png" alt="" width={48} height={48} className="rounded-xl" />
      </button>
      {!isRecording && (
        <RailItem
          tone="red"
          testId="rail-new-recording"
          label={t('v212.rail.newRecording')}
          icon={<Plus />}
          onClick={() => requestRecordingStart('online', onHome)}
        />
      )}
      <RailItem testId="rail-home" label={t('sidebar.home')} icon={<Home />} current={onHome} onClick={goHome} />
      <RailItem
        testId="rail-meetings"
        label={t('v20.rail.meetings')}
        icon={<List />}
        current={pathname.startsWith('/meetings') || pathname.startsWith('/meeting-details')}
        onClick={() => navigate('/meetings')}
      />
      <RailItem label={t('v20.rail.ask')} icon={<MessageCircleQuestion />} current={pathname.startsWith('/ask')} onClick={() => navigate('/ask')} />
      <RailItem
        label={t('collabLocal.sidebar.todos')}
        icon={<CheckSquare />}
        badge={badgeText(openItems)}
        current={pathname.startsWith('/todos')}
        onClick={() => navigate('/todos')}
      />
      <RailItem label={t('sidebar.calendar')} icon={<CalendarDays />} current={pathname.startsWith('/calendar')} onClick={() => navigate('/calendar')} />
      {expert && <RailItem label={t('v187.shell.people')} icon={<Users />} current={pathname.startsWith('/people')} onClick={() => navigate('/people')} />}
      {isRecording && (
        <button type="button" title={t('v187.shell.recording')} onClick={goHome} className="flex flex-col items-center gap-1 py-2 text-[11px] text-brand-text">
          <span className="h-3 w-3 animate-pulse rounded-full bg-brand" />
          {t('v187.shell.recording')}
        </button>
      )}
      <div className="flex-1" />
      <RailItem testId="rail-report" label={t('short.report')} title={t('v187.shell.report')} icon={<Bug />} onClick={() => window.dispatchEvent(new Event(WindowEvent.reportProblem))} />
      <RailItem testId="rail-settings" label={t('sidebar.settings')} icon={<Settings />} current={pathname.startsWith('/settings')} onClick={() => navigate('/settings')} />
      <button
        ref={networkButton}
        type="button"
        data-testid="rail-network"
        aria-expanded={networkOpen}
        title={t('v1811.net.switchHint')}
        onClick={onToggleNetwork}
        className={cn(
          'mt-1 flex w-[79px] flex-col items-center gap-1 rounded-lg border px-1 py-1.5 text-[11px] font-semibold',
          online || sending ? 'border-online-line bg-online-soft text-online-ink' : 'border-offline-line bg-offline-soft text-offline-ink',
        )}
      >
        {online ? <Wifi className="h-4 w-4" /> : <WifiOff className="h-4 w-4" />}
        {sending ? t('v1810.net.online') : online ? t('v20.rail.online') : t('v20.rail.offline')}
      </button>
      <span data-testid="rail-version" className="mt-1 text-[10px] text-muted-foreground">
        {version ? shortVersion(version) : ''}
      </span>
    </nav>
  );
}
