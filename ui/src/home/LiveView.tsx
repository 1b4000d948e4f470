// The live view: toolbar, banners and the live transcript with copying, corrections and line focus.
import { Check, Copy, Pencil, RotateCcw } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { Button } from '../components/ui/button';
import { useLanguage } from '../i18n';
import { errorText, toast } from '../lib/toast';
import { useBridgeEvent, useWindowEvent } from '../lib/useBridgeEvent';
import { cn } from '../lib/utils';
import { useRecordingState } from '../recording/RecordingState';
import type { DeviceCheck } from './deviceCheck';
import { LiveTranslationBanner, TargetLanguageChoice, useLineTranslations } from './LivePanels';
import type { LiveLine, LiveTranscripts } from './liveData';
import { SEEK_EVENT, elapsedText, focusLineIndex } from './logic';

interface TranslatorSettings {
  enabled?: boolean;
  autoShow?: boolean;
}

function isLinux(): boolean {
  return /linux/i.test(navigator.userAgent);
}

export function LiveView({ devices, live }: { devices: DeviceCheck & { recheck: () => Promise<void> }; live: LiveTranscripts }) {
  const { t } = useLanguage();
  const recording = useRecordingState();
  const { isRecording, status } = recording;
  const [recordOnly, setRecordOnly] = useState(false);
  const [translation, setTranslation] = useState(false);
  const [panel, setPanel] = useState(true);
  const [focus, setFocus] = useState<{ index: number; count: number } | null>(null);
  const translations = useLineTranslations();
  const ownList = useRef<HTMLDivElement>(null);
  const list = live.transcriptContainerRef ?? ownList;

  useEffect(() => {
    let alive = true;
    invoke<{ active?: boolean }>('record_only_state')
      .then((s) => alive && setRecordOnly(s?.active === true))
      .catch((e) => console.warn('Could not read the record-only state', e));
    invoke<TranslatorSettings>('translator_get_settings')
      .then((s) => {
        if (!alive) return;
        setTranslation(s?.enabled === true);
        setPanel(s?.autoShow !== false);
      })
      .catch((e) => console.warn('Could not read the translator settings', e));
    return () => {
      alive = false;
    };
  }, []);
  useBridgeEvent<{ active?: boolean }>('record-only-changed', (p) => setRecordOnly(p?.active === true));
  useBridgeEvent<TranslatorSettings>('translator-settings-changed', (s) => {
    setTranslation(s?.enabled === true);
    setPanel(s?.autoShow !== false);
  });

  const lines = live.transcripts;
  useWindowEvent<{ time?: number }>(SEEK_EVENT, (detail) => {
    const index = focusLineIndex(
      lines.map((l) => l.audio_start_time ?? 0),
      Number(detail?.time ?? 0),
    );
    if (index >= 0) setFocus((f) => ({ index, count: (f?.count ?? 0) + 1 }));
  });
  useEffect(() => {
    if (!focus) return;
    list.current?.querySelector(`[data-line-index="${focus.index}"]`)?.scrollIntoView({ block: 'center', behavior: 'smooth' });
  }, [focus]);


  const toggleTranslation = async () => {
    try {
      setTranslation((await invoke<boolean>('caption_window_set', { visible: !translation })) === true);
    } catch (error) {
      toast.error(t('caption.toggleFailed'), { description: errorText(error) });
    }
  };
  const togglePanel = async () => {
    try {
      setPanel((await invoke<boolean>('caption_panel_set', { visible: !panel })) === true);
    } catch (error) {
      toast.error(t('v19.caption.openFailed'), { description: errorText(error) });
    }
  };

  const editable = isRecording && status !== 'stopping' && status !== 'processing';
  const showPermission = !isRecording && !devices.checking && !isLinux() && (!devices.hasMicrophone || !devices.hasSystemAudio);

  return (
    <div data-testid="live-view" className="flex h-full flex-col px-8 pb-28 pt-6">
      <div className="mb-3 flex flex-wrap items-center gap-2">
        <h1 data-testid="live-title" className="mr-auto truncate text-xl font-semibold text-navy">
          {live.meetingTitle}
        </h1>
        {lines.length > 0 && (
          <Button variant="outline" size="sm" title={t('up.TranscriptPanel.x1')} data-testid="live-copy" onClick={() => void live.copyTranscript()}>
            <Copy /> {t('x151.copy')}
          </Button>
        )}
        {(translations.size > 0 || isRecording) && (
          <Button variant="outline" size="sm" title={t('layout.liveTranslationToggle')} onClick={() => void toggleTranslation()}>
            {translation ? t('layout.liveTranslationOn') : t('layout.liveTranslationOff')}
          </Button>
        )}
        {translation && (
          <>
            <Button variant="outline" size="sm" title={t('v19.caption.panelHint')} onClick={() => void togglePanel()}>
              {panel ? t('v19.caption.panelOn') : t('v19.caption.panelOff')}
            </Button>
            <TargetLanguageChoice />
          </>
        )}
      </div>
      {isRecording && <LiveTranslationBanner />}
      {isRecording && recordOnly && (
        <div data-testid="record-only-banner" className="mb-3 rounded-lg bg-amber-50 px-4 py-2 text-sm text-amber-900">
          {t('v19.record.banner')}
        </div>
      )}
      {showPermission && <PermissionWarning devices={devices} />}
      <div
        ref={list}
        data-testid="live-transcript"
        className="min-h-0 flex-1 space-y-2 overflow-y-auto rounded-xl border bg-white p-4"
      >
        {lines.map((line, index) => (
          <LiveLineRow
            key={line.id}
            line={line}
            index={index}
            focused={focus?.index === index}
            translation={translation ? translations.get(line.sequence_id ?? -1) : undefined}
            editable={editable}
            onSave={async (text) => {
              const ok = await live.editTranscript(line.id, text);
              if (!ok) toast.error(t('editUi.x5'), { description: '' });
              return ok;
            }}
          />
        ))}
      </div>
    </div>
  );
}

function LiveLineRow(props: { line: LiveLine; index: number; focused: boolean; translation?: string; editable: boolean; onSave: (text: string) => Promise<boolean> }) {
  const { line } = props;
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(line.text);
  const save = async (text: string) => {
    if (await props.onSave(text)) setEditing(false);
  };
  return (
    <div data-line-index={props.index} data-testid="live-line" className={cn('group flex gap-3 rounded-md px-2 py-1 text-sm', props.focused && 'bg-navy-soft')}>
      <span className="w-12 shrink-0 font-mono text-xs text-muted-foreground">
        {line.audio_start_time != null ? elapsedText(line.audio_start_time) : '--:--'}
      </span>
      <div className="min-w-0 flex-1">
        {editing ? (
          <form
            className="flex gap-2"
            onSubmit={(e) => {
              e.preventDefault();
              void save(draft);
            }}
          >
            <input value={draft} onChange={(e) => setDraft(e.target.value)} className="h-8 flex-1 rounded border px-2" autoFocus />
            <button type="submit" aria-label="save">
              <Check className="h-4 w-4" />
            </button>
          </form>
        ) : (
          <p className={cn(line.is_partial && 'text-muted-foreground')}>{line.text}</p>
        )}
        {props.translation && <p className="text-xs text-navy">{props.translation}</p>}
      </div>
      {props.editable && !editing && (
        <span className="flex shrink-0 gap-1 opacity-0 group-hover:opacity-100">
          <button type="button" onClick={() => (setDraft(line.text), setEditing(true))}>
            <Pencil className="h-3.5 w-3.5" />
          </button>
          {line.original_text && line.original_text !== line.text && (
            <button type="button" onClick={() => void save(line.original_text as string)}>
              <RotateCcw className="h-3.5 w-3.5" />
            </button>
          )}
        </span>
      )}
    </div>
  );
}

function PermissionWarning({ devices }: { devices: DeviceCheck & { recheck: () => Promise<void> } }) {
  const { t } = useLanguage();
  const [checking, setChecking] = useState(false);
  const noMic = !devices.hasMicrophone;
  const noSystem = !devices.hasSystemAudio;
  const title = noMic && noSystem ? 'Permissions Required' : noMic ? 'Microphone Permission Required' : 'System Audio Permission Required';
  return (
    <div data-testid="permission-warning" className="mb-3 rounded-xl border border-amber-200 bg-amber-50 p-4 text-sm">
      <div className="flex items-center justify-between">
        <p className="font-semibold">{title}</p>
        <Button
          size="sm"
          variant="outline"
          onClick={async () => {
            setChecking(true);
            await devices.recheck();
            setChecking(false);
          }}
        >
          <RotateCcw className={cn(checking && 'animate-spin')} /> {t('x151.recheck')}
        </Button>
      </div>
      {noMic && (
        <>
          <p className="mt-2">{t('up.PermissionWarning.x1')}</p>
          <p className="mt-1">{t('up.PermissionWarning.x8')}</p>
          <ul className="ml-5 list-disc">
            <li>{t('up.PermissionWarning.x9')}</li>
            <li>{t('up.PermissionWarning.x2')}</li>
            <li>{t('up.PermissionWarning.x10')}</li>
          </ul>
        </>
      )}
      {noSystem && (
        <p className="mt-2">
          {devices.hasMicrophone
            ? "System audio capture is not available. You can still record with your microphone, but computer audio won't be captured."
            : 'System audio capture is also not available.'}
        </p>
      )}
    </div>
  );
}
