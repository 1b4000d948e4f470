// The start screen: greeting, the three ways to begin, the fields of the recording about to start,
// the failure of the last start, the recent meetings, the open to-dos and the ask bar.
import { Globe, Loader2, Mic, Send, Upload, X } from 'lucide-react';
import { useEffect, useMemo, useState, type FormEvent } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { useConfig } from '../config/ConfigContext';
import { useCloud } from '../cloud/CloudProvider';
import { useImportDialog } from '../importing/ImportDialogContext';
import { useLanguage } from '../i18n';
import { navigate } from '../lib/router';
import { readSession, writeLocal, writeSession } from '../lib/storage';
import { errorText, toast } from '../components/toast';
import { cn } from '../lib/utils';
import { MeetingListItem } from '../meetings/MeetingListItem';
import { buildMeetingRows } from '../meetings/rows';
import { useSidebar } from '../meetings/SidebarProvider';
import { LanguageButton } from '../recording/LanguageChoice';
import { useRecordingState } from '../recording/RecordingState';
import { ReadinessBanner } from './ReadinessBanner';
import type { DeviceCheck } from './deviceCheck';
import {
  HOME_MODE_KEY,
  SPEAKER_HINT_KEY,
  START_ERROR_KEYS,
  expectedParticipantsValid,
  greetingKey,
  parseMeetingLink,
  startErrorKind,
  storedStartMode,
} from './logic';
import { readRecordingSession, writeRecordingSession } from '../recording/startRequest';
import { openBatchImport } from '../importing/BatchImportDialog';
import { logFailure } from '../lib/failure';
import { useChosen } from '../lib/useChosen';
import { useLocalClock } from '../lib/useLocalDay';
import { Command } from '../bridge/names';

export interface StartError {
  text: string;
  /** The kind the failure carried ("microphoneFailed", …), "other" for none. */
  kind?: string;
}

type Mode = 'in_person' | 'online';

export function StartErrorPanel({ error, onClose }: { error: StartError; onClose: () => void }) {
  const { t } = useLanguage();
  const keys = START_ERROR_KEYS[startErrorKind(error.text, error.kind)];
  return (
    <div data-testid="home-start-error" role="alert" className="rounded-xl border border-red-200 bg-red-50 p-4 text-sm text-red-900">
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <p className="font-semibold">⚠ {t(keys.title)}</p>
          {t(keys.body)
            .split('\n')
            .map((line, index) => (
              <p key={index} className={cn('mt-1', index > 0 && 'pl-4')}>
                {line}
              </p>
            ))}
          <details className="mt-2 text-xs">
            <summary className="cursor-pointer">{t('v187.details')}</summary>
            <pre className="mt-1 whitespace-pre-wrap break-all">{error.text}</pre>
          </details>
        </div>
        <Button variant="ghost" size="sm" onClick={onClose} data-testid="home-start-error-close">
          {t('up.RecordingControls.x1')}
        </Button>
      </div>
    </div>
  );
}

export function StartScreen(props: {
  devices: DeviceCheck & { recheck: () => Promise<void> };
  onStart: () => Promise<StartError | null | 'no'>;
  blocked: boolean;
}) {
  const { devices, onStart, blocked } = props;
  const { t } = useLanguage();
  const recording = useRecordingState();
  const { selectedDevices, setSelectedDevices } = useConfig();
  const { openImportDialog } = useImportDialog();
  // A mode the user picked while the preferences were read stands.
  const { value: mode, choose: setMode, fill: fillMode } = useChosen<Mode>(() => storedStartMode() ?? 'in_person');
  const [expected, setExpected] = useState(() => readRecordingSession()?.expected ?? '');
  const [link, setLink] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<StartError | null>(null);
  const [speaker, setSpeaker] = useState(false);
  const [hintClosed, setHintClosed] = useState(() => readSession(SPEAKER_HINT_KEY) === '1');

  // The stored mode wins; without one the recording preferences may ask for online.
  useEffect(() => {
    if (storedStartMode() !== null) return;
    let live = true;
    invoke(Command.get_recording_preferences)
      // Nor one another window stored meanwhile.
      .then((p) => live && storedStartMode() === null && p?.meeting_mode_default === 'online' && fillMode('online'))
      .catch(logFailure(Command.get_recording_preferences));
    return () => {
      live = false;
    };
  }, [fillMode]);

  useEffect(() => {
    if (mode !== 'online') return;
    let live = true;
    invoke(Command.get_active_audio_output)
      .catch(logFailure(Command.get_active_audio_output, null))
      .then((out) => live && setSpeaker(out?.device_type === 'speaker' && out.is_bluetooth !== true));
    return () => {
      live = false;
    };
  }, [mode]);

  const chooseMode = (next: Mode | 'upload') => {
    writeLocal(HOME_MODE_KEY, next);
    setError(null);
    if (next !== 'upload') setMode(next);
  };

  const parsedLink = useMemo(() => parseMeetingLink(link), [link]);
  const linkInvalid = link.trim() !== '' && parsedLink === null;
  const starting = busy || recording.status === 'starting';
  // A press while the devices are still being listed is kept and starts once a microphone is
  // found, instead of being lost on a tile that looks ready.
  const [startAfterCheck, setStartAfterCheck] = useState(false);
  const tileDisabled = (!devices.checking && !devices.hasMicrophone) || blocked || starting;

  const start = async (startMode: Mode) => {
    if (starting || blocked || (startMode === 'online' && linkInvalid)) return;
    setError(null);
    setBusy(true);
    writeRecordingSession({ mode: startMode, expected: startMode === 'in_person' ? expected : '' });
    try {
      const result = await onStart();
      if (result === null && startMode === 'online' && parsedLink) {
        invoke(Command.meeting_link_open, { url: parsedLink.url }).catch((e) => toast.error(t('v187.home.linkFailed'), { description: errorText(e) }));
      } else if (result && result !== 'no') {
        setError(result);
      }
    } finally {
      setBusy(false);
    }
  };

  useEffect(() => {
    if (!startAfterCheck || devices.checking) return;
    setStartAfterCheck(false);
    if (devices.hasMicrophone) void start('in_person');
    // Only the end of the check decides; `start` is a new function on every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [startAfterCheck, devices.checking, devices.hasMicrophone]);

  const chooseMicrophone = async (name: string | null) => {
    const previous = selectedDevices;
    setSelectedDevices({ ...selectedDevices, micDevice: name });
    try {
      const preferences = await invoke(Command.get_recording_preferences);
      const version = Array.isArray(preferences?.device_selection_version) ? preferences.device_selection_version : [];
      await invoke(Command.set_recording_preferences, {
        preferences: { ...preferences, preferred_mic_device: name, device_selection_version: [1, typeof version[1] === 'number' ? version[1] : 0] },
      });
    } catch (e) {
      setSelectedDevices(previous);
      toast.error(t('up.RecordingSettings.x5'), { description: errorText(e) });
    }
  };

  return (
    <div data-testid="home-start" className="mx-auto flex h-full max-w-3xl flex-col gap-6 overflow-y-auto px-8 py-10 animate-fade-in">
      <Greeting />
      <div className="grid grid-cols-3 gap-3">
        <Tile
          testId="home-record"
          icon={(starting || startAfterCheck) && mode === 'in_person' ? <Loader2 className="h-6 w-6 animate-spin" /> : <Mic className="h-6 w-6" />}
          title={t('v20.home.record')}
          sub={t('v20.home.recordSub')}
          disabled={tileDisabled}
          onClick={() => {
            chooseMode('in_person');
            if (devices.checking) setStartAfterCheck(true);
            else void start('in_person');
          }}
          active={mode === 'in_person'}
        />
        <Tile
          testId="home-online"
          icon={<Globe className="h-6 w-6" />}
          title={t('v20.home.online')}
          sub={t('v20.home.onlineSub')}
          onClick={() => chooseMode(mode === 'online' ? 'in_person' : 'online')}
          active={mode === 'online'}
        />
        <Tile
          testId="home-upload"
          icon={<Upload className="h-6 w-6" />}
          title={t('v20.home.upload')}
          sub={t('v20.home.uploadSub')}
          onClick={() => {
            chooseMode('upload');
            openImportDialog();
          }}
        />
      </div>
      <button type="button" className="-mt-3 self-start text-sm text-navy underline-offset-4 hover:underline" onClick={() => openBatchImport()}>
        {t('v187.home.batch')}
      </button>

      {!devices.checking && !devices.hasMicrophone ? (
        <div data-testid="home-no-microphone" className="rounded-xl border border-amber-200 bg-amber-50 p-4 text-sm">
          <p>{t('v187.home.noMicrophone')}</p>
          <div className="mt-3 flex gap-2">
            <Button variant="outline" size="sm" onClick={() => void devices.recheck()}>
              {t('v187.home.recheck')}
            </Button>
            <Button
              variant="outline"
              size="sm"
              onClick={() => invoke(Command.open_microphone_settings).catch((e) => toast.error(t('v187.home.micSettings'), { description: errorText(e) }))}
            >
              {t('v187.home.micSettings')}
            </Button>
          </div>
        </div>
      ) : (
        <section className="space-y-3">
          {mode === 'online' && (
            <form
              className="flex flex-wrap items-start gap-2"
              onSubmit={(event: FormEvent) => {
                event.preventDefault();
                void start('online');
              }}
            >
              <div className="min-w-0 flex-1">
                <input
                  data-testid="home-link"
                  aria-label={t('v187.home.linkPlaceholder')}
                  placeholder={t('v187.home.linkPlaceholder')}
                  value={link}
                  onChange={(e) => setLink(e.target.value)}
                  aria-invalid={linkInvalid}
                  className={cn('h-9 w-full rounded-md border bg-white px-3 text-sm', linkInvalid ? 'border-red-500' : 'border-input')}
                />
                {linkInvalid && <p className="mt-1 text-xs text-red-600">⚠ {t('v187.home.linkInvalid')}</p>}
              </div>
              <Button type="submit" data-testid="home-online-start" disabled={starting || blocked || devices.checking || linkInvalid}>
                {parsedLink ? t('v187.home.openAndStart') : t('v187.home.start')}
              </Button>
            </form>
          )}
          <div className="flex flex-wrap items-end gap-4 text-sm">
            <label className="flex flex-col gap-1">
              <span className="text-xs text-muted-foreground">{t('v187.home.language')}</span>
              <LanguageButton />
            </label>
            <label className="flex flex-col gap-1">
              <span className="text-xs text-muted-foreground">{t('v187.home.microphone')}</span>
              <select
                data-testid="home-microphone"
                className="h-8 max-w-[16rem] rounded-md border border-input bg-white px-2"
                value={selectedDevices.micDevice ?? ''}
                onChange={(e) => void chooseMicrophone(e.target.value || null)}
              >
                <option value="">{t('v187.home.defaultMicrophone')}</option>
                {devices.inputs.map((d) => (
                  <option key={d.name} value={d.name}>
                    {d.label}
                  </option>
                ))}
              </select>
            </label>
            {mode === 'in_person' && (
              <label className="flex flex-col gap-1">
                <span className="text-xs text-muted-foreground">{t('v187.home.expected')}</span>
                <input
                  data-testid="home-expected"
                  value={expected}
                  placeholder={t('short.expected')}
                  title={t('session.s4')}
                  onChange={(e) => setExpected(e.target.value)}
                  aria-invalid={!expectedParticipantsValid(expected)}
                  className={cn('h-8 w-40 rounded-md border bg-white px-2', expectedParticipantsValid(expected) ? 'border-input' : 'border-red-500')}
                />
              </label>
            )}
          </div>
          <ReadinessBanner />
          <p className="text-xs text-muted-foreground">{mode === 'online' ? t('v187.home.linkNote') : t('v187.home.consent')}</p>
          {mode === 'online' && (
            <button type="button" className="text-xs text-navy underline-offset-4 hover:underline" onClick={() => navigate('/calendar')}>
              {t('v187.home.calendar')}
            </button>
          )}
          {mode === 'online' && speaker && !hintClosed && (
            <div data-testid="home-speaker-hint" className="flex items-start gap-2 rounded-lg bg-amber-50 p-3 text-xs">
              <p className="flex-1">{t('session.s6')}</p>
              <button
                type="button"
                aria-label={t('session.s7')}
                title={t('session.s7')}
                onClick={() => {
                  writeSession(SPEAKER_HINT_KEY, '1');
                  setHintClosed(true);
                }}
              >
                <X className="h-4 w-4" />
              </button>
            </div>
          )}
          {error && <StartErrorPanel error={error} onClose={() => setError(null)} />}
        </section>
      )}
      <RecentMeetings />
    </div>
  );
}

export function Greeting() {
  const { t } = useLanguage();
  const { meetings } = useSidebar();
  const hasRecent = meetings.some((m) => !m.id.startsWith('intro-call'));
  // Looked at again as the hours pass: a home page left open from morning says good afternoon.
  const greeting = useLocalClock((now) => greetingKey(now.getHours()));
  return (
    <div>
      <h1 className="text-3xl font-bold text-navy">{t(greeting)}</h1>
      {hasRecent && <p className="mt-1 text-sm text-muted-foreground">{t('v187.home.slogan')}</p>}
    </div>
  );
}

function Tile(props: { testId: string; icon: React.ReactNode; title: string; sub: string; onClick: () => void; disabled?: boolean; active?: boolean }) {
  return (
    <button
      type="button"
      data-testid={props.testId}
      disabled={props.disabled}
      aria-pressed={props.active}
      onClick={props.onClick}
      className={cn(
        'flex flex-col items-start gap-2 rounded-2xl border bg-white p-5 text-left shadow-sm transition hover:shadow disabled:cursor-not-allowed disabled:opacity-50',
        props.active && 'border-navy ring-1 ring-navy',
      )}
    >
      {props.icon}
      <span className="text-base font-semibold">{props.title}</span>
      <span className="text-xs text-muted-foreground">{props.sub}</span>
    </button>
  );
}

interface TodoItem {
  id: string | number;
  text?: string;
  title?: string;
}

function RecentMeetings() {
  const { t } = useLanguage();
  const { meetings, setCurrentMeeting } = useSidebar();
  const { onlineIds } = useCloud();
  const { modelConfig } = useConfig();
  const [durations, setDurations] = useState<Record<string, number> | null>(null);
  const [work, setWork] = useState<Record<string, unknown>>({});
  const [todos, setTodos] = useState<TodoItem[]>([]);
  const [question, setQuestion] = useState('');
  const [askNeedsModel, setAskNeedsModel] = useState(false);

  useEffect(() => {
    let live = true;
    invoke(Command.meeting_durations)
      .then((d) => live && setDurations(d ?? {}))
      .catch((e) => console.warn('Could not read the meeting durations', e));
    invoke(Command.meeting_work_status)
      .then((w) => live && setWork(w ?? {}))
      .catch((e) => console.warn('Could not read the meeting work states', e));
    invoke(Command.action_items_list, { meetingId: null, status: 'open' })
      .then((items) => live && setTodos(Array.isArray(items) ? items : []))
      .catch((e) => console.warn('Could not read the to-dos', e));
    return () => {
      live = false;
    };
  }, [meetings]);

  useEffect(() => {
    let live = true;
    const builtIn = !modelConfig.provider || modelConfig.provider === 'builtin-ai';
    if (!builtIn) {
      setAskNeedsModel(false);
      return;
    }
    if (!modelConfig.model) {
      setAskNeedsModel(true);
      return;
    }
    invoke(Command.builtin_ai_get_model_info, { modelName: modelConfig.model })
      .catch(logFailure(Command.builtin_ai_get_model_info, null))
      .then((info) => live && setAskNeedsModel(info?.status?.type !== 'available'));
    return () => {
      live = false;
    };
  }, [modelConfig.provider, modelConfig.model]);

  const rows = buildMeetingRows(
    [...meetings].sort((a, b) => (b.created_at ?? '').localeCompare(a.created_at ?? '')),
    { t, durations, workStatusOf: (id) => work[id], onlineIds },
  ).slice(0, 5);

  if (rows.length === 0) {
    return (
      <section data-testid="home-empty" className="flex flex-col items-center gap-3 py-6 text-center text-sm text-muted-foreground">
        <img src="/logo-collapsed.png" alt="" width={112} height={112} />
        <p>{t('v187.home.empty')}</p>
        <p>{t('v187.home.slogan')}</p>
      </section>
    );
  }
  const ask = (text: string) => {
    const q = text.trim();
    if (q) navigate(`/ask?q=${encodeURIComponent(q)}`);
  };
  return (
    <>
      <section className="space-y-2" data-testid="home-recent">
        <div className="flex items-center justify-between">
          <h2 className="font-semibold">{t('v187.home.recent')}</h2>
          <Button variant="link" size="sm" onClick={() => navigate('/meetings')}>
            {t('v187.home.seeAll')}
          </Button>
        </div>
        <div className="space-y-1 rounded-xl border bg-white p-2">
          {rows.map((row) => (
            <MeetingListItem
              key={row.id}
              meeting={row}
              withDate
              onOpen={() => {
                setCurrentMeeting({ id: row.id, title: row.title });
                navigate(`/meeting-details?id=${row.id}`);
              }}
            />
          ))}
        </div>
      </section>
      {todos.length > 0 && (
        <section className="space-y-2" data-testid="home-todos">
          <div className="flex items-center justify-between">
            <h2 className="font-semibold">{t('v20.home.myTodos')}</h2>
            <Button variant="link" size="sm" onClick={() => navigate('/todos')}>
              {t('v187.home.seeAll')}
            </Button>
          </div>
          <ul className="space-y-1 rounded-xl border bg-white p-3 text-sm">
            {todos.slice(0, 5).map((item) => (
              <li key={item.id}>{item.text ?? item.title ?? ''}</li>
            ))}
          </ul>
        </section>
      )}
      <section className="space-y-2" data-testid="home-ask">
        <form
          className="flex items-center gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            ask(question);
          }}
        >
          <input
            value={question}
            onChange={(e) => setQuestion(e.target.value)}
            placeholder={t('v20.home.ask')}
            aria-label={t('v20.home.ask')}
            className="h-10 min-w-0 flex-1 rounded-xl border border-input bg-white px-4 text-sm"
          />
          <Button type="submit" data-testid="home-ask-send" disabled={!question.trim()} aria-label={t('v187.home.askSend')} title={t('v187.home.askSend')} className="h-10 rounded-xl">
            <Send className="h-4 w-4" />
          </Button>
        </form>
        <div className="flex flex-wrap gap-2">
          {['v20.home.chip1', 'v20.home.chip2', 'v20.home.chip3'].map((key) => (
            <button key={key} type="button" className="rounded-full border bg-white px-3 py-1 text-xs" onClick={() => ask(t(key))}>
              {t(key)}
            </button>
          ))}
        </div>
        {askNeedsModel && (
          <p className="flex items-center gap-2 text-xs text-muted-foreground">
            {t('v187.home.askNeedsModel')}
            <Button variant="link" size="sm" onClick={() => navigate('/settings?tab=summaryModels')}>
              {t('v187.home.goSettings')}
            </Button>
          </p>
        )}
      </section>
    </>
  );
}
