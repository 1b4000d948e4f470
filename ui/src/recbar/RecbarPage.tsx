// The floating recording bar's page: one row with the state dot, the recording time, the input
// meter and four buttons. It learns everything by asking the back end four times a second.
import { Maximize2, Pause, Play, Square, Star } from 'lucide-react';
import { useCallback, useEffect, useRef, useState, type CSSProperties, type MouseEvent, type ReactNode } from 'react';
import { invoke } from '../bridge';
import { useT } from '../i18n';
import {
  BUSY_AFTER_MS,
  MARKED_MS,
  POLL_MS,
  formatRecordingClock,
  importantMarkerText,
  meterPercent,
  nextShownLevel,
  stopClick,
  totalSeconds,
} from './recbarLogic';
import { logFailure } from '../lib/failure';
import { Command, type RecbarState } from '../bridge/names';

type Action = 'pause' | 'resume' | 'stop' | 'show';

const ICON = { width: 16, height: 16, strokeWidth: 2, strokeLinecap: 'round', strokeLinejoin: 'round' } as const;

function BarButton(props: {
  label: string;
  title: string;
  disabled?: boolean;
  onClick: () => void;
  className?: string;
  style?: CSSProperties;
  testId: string;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      data-testid={props.testId}
      aria-label={props.label}
      title={props.title}
      disabled={props.disabled}
      onClick={props.onClick}
      style={props.style}
      className={`flex shrink-0 items-center rounded p-1.5 hover:bg-white/20 disabled:opacity-40 disabled:hover:bg-transparent ${props.className ?? ''}`}
    >
      {props.children}
    </button>
  );
}

export function RecbarPage() {
  const t = useT();
  const [state, setState] = useState<RecbarState | null>(null);
  const [shown, setShown] = useState(0);
  const [armed, setArmed] = useState(false);
  const [busy, setBusy] = useState(false);
  const [marked, setMarked] = useState(false);
  const busyRef = useRef(false);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    const ask = () =>
      invoke(Command.recbar_state).then(
        (answer) => {
          if (!live.current || !answer) return;
          setState(answer);
          setShown((level) => nextShownLevel(level, answer.level));
        },
        () => {},
      );
    void ask();
    const timer = setInterval(ask, POLL_MS);
    return () => {
      live.current = false;
      clearInterval(timer);
    };
  }, []);

  const send = useCallback((action: Action) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    invoke(Command.recbar_action, { action })
      .catch((error) => console.error('recbar action failed', error))
      .finally(() =>
        setTimeout(() => {
          busyRef.current = false;
          if (live.current) setBusy(false);
        }, BUSY_AFTER_MS),
      );
  }, []);

  // The confirmation stays under the pointer until it is answered or the pointer leaves the bar:
  // lapsing on a timer put Pause back where the pointer waited, and the click meant for the
  // confirmation paused the recording.
  const onStop = () => {
    const next = stopClick(armed);
    setArmed(next.armed);
    if (next.send) send('stop');
  };

  const onMark = () => {
    invoke(Command.recording_add_marker, { text: importantMarkerText(t('v19.mark.line')) }).then(
      () => {
        if (!live.current) return;
        setMarked(true);
        setTimeout(() => live.current && setMarked(false), MARKED_MS);
      },
      (error) => console.error('marker failed', error),
    );
  };

  // A press anywhere but on a button moves the window.
  const onMouseDown = (event: MouseEvent) => {
    if (event.button !== 0) return;
    if (event.target instanceof Element && event.target.closest('button')) return;
    invoke(Command.plugin_window_start_dragging).catch(logFailure(Command.plugin_window_start_dragging));
  };

  const paused = state?.paused === true;
  const recording = state?.recording === true;
  const stateText = paused ? t('recbar.paused') : t('recbar.recording');

  return (
    <div
      role="toolbar"
      aria-label={t('recbar.title')}
      data-testid="recbar-row"
      onMouseDown={onMouseDown}
      onMouseLeave={() => setArmed(false)}
      className="flex h-full w-full select-none items-center gap-2 rounded-xl px-3 text-white"
      style={{ background: 'rgba(17, 17, 17, 0.88)' }}
    >
      <span
        data-testid="recbar-dot"
        role="img"
        aria-label={stateText}
        title={stateText}
        className={`h-3 w-3 shrink-0 rounded-full ${paused ? '' : 'animate-pulse'}`}
        style={{ background: paused ? '#fbbf24' : '#c8323a' }}
      />
      <span
        data-testid="recbar-time"
        aria-live="off"
        title={t('recbar.timeHint')}
        className="w-16 shrink-0 font-mono text-sm tabular-nums"
      >
        {formatRecordingClock(totalSeconds(state))}
      </span>
      <div
        role="meter"
        aria-label={t('recbar.level')}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={meterPercent(shown, paused)}
        title={t('recbar.level')}
        className="h-2 min-w-[48px] flex-1 overflow-hidden rounded bg-white/15"
      >
        <div
          data-testid="recbar-meter-fill"
          className="h-full rounded transition-[width] duration-150"
          style={{ width: `${meterPercent(shown, paused)}%`, background: '#94a3b8' }}
        />
      </div>
      <BarButton
        testId="recbar-mark"
        label={t('v19.mark.hint')}
        title={marked ? t('v19.mark.done') : t('v19.mark.hint')}
        disabled={!recording}
        onClick={onMark}
      >
        <Star {...ICON} fill={marked ? '#fcd34d' : 'none'} color={marked ? '#fcd34d' : 'currentColor'} />
      </BarButton>
      <BarButton
        testId="recbar-pause"
        label={paused ? t('recbar.resume') : t('recbar.pause')}
        title={paused ? t('recbar.resume') : t('recbar.pause')}
        disabled={busy || !recording}
        onClick={() => send(paused ? 'resume' : 'pause')}
      >
        {paused ? <Play {...ICON} /> : <Pause {...ICON} />}
      </BarButton>
      <BarButton
        testId="recbar-stop"
        label={armed ? t('recbar.confirmStop') : t('recbar.stop')}
        title={t('recbar.stop')}
        disabled={busy || !recording}
        onClick={onStop}
        className={`gap-1 ${armed ? 'bg-white hover:bg-white' : ''}`}
        style={{ padding: '4px 6px', color: armed ? '#c8323a' : undefined }}
      >
        <Square {...ICON} />
        {armed && <span className="whitespace-nowrap text-xs">{t('recbar.confirmStop')}</span>}
      </BarButton>
      <BarButton testId="recbar-show" label={t('recbar.show')} title={t('recbar.show')} onClick={() => send('show')}>
        <Maximize2 {...ICON} />
      </BarButton>
    </div>
  );
}
