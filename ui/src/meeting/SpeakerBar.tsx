// The speaker-analysis bar under the statistics: how many people are expected to speak, whether
// the meeting was in one room or online, and the analysis itself with its progress.
import { Settings2 } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { joinList, useLanguage, useT } from '../i18n';
import { formatPercent } from '../i18n/numbers';
import { errorText, toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { readFailure } from '../i18n/failure';
import { navigate } from '../lib/router';
import { logFailure } from '../lib/failure';
import { AppEvent, Command, type MeetingSpeakerSettings } from '../bridge/names';

/** The count as typed: empty without bounds, one number when both are equal, else "min-max". */
export function expectedText(min: number | null | undefined, max: number | null | undefined): string {
  if (!min && !max) return '';
  if (min && (!max || min === max)) return String(min);
  if (!min) return String(max);
  return `${min}-${max}`;
}

/** The count typed by the user: both bounds (null when empty), or null when it cannot be read. */
export function parseExpected(text: string): { min: number | null; max: number | null } | null {
  const trimmed = text.trim();
  if (!trimmed) return { min: null, max: null };
  const match = /^(\d{1,2})(?:\s*[-~～–到至]\s*(\d{1,2}))?$/.exec(trimmed);
  if (!match) return null;
  const min = Number(match[1]);
  const max = match[2] !== undefined ? Number(match[2]) : min;
  if (min < 1 || max > 20 || min > max) return null;
  return { min, max };
}

/** What speaker analysis reports when it is done. */
export interface DiarizationSummary {
  num_clusters?: number;
  auto_named?: number;
  suggested?: number;
  match_warning?: string | null;
  count_mismatch?: [number, number] | null;
  dropped_names?: string[] | null;
}

type Notice = [key: string, values?: Record<string, string | number>];

/**
 * The notices of a finished speaker analysis: one success line (speakers found, named and
 * suggested), then the warnings: the back end's own matching warning as it is written, a count
 * outside the one the user expected, and the names that could not be kept.
 */
export function diarizationNotices(summary: DiarizationSummary | undefined, code: string): { success: Notice[]; warnings: Notice[] } {
  const n = typeof summary?.num_clusters === 'number' ? summary.num_clusters : 0;
  const success: Notice[] = [['diar.x5', { n }]];
  if (summary?.auto_named) success.push(['diar.x6', { n: summary.auto_named }]);
  if (summary?.suggested) success.push(['diar.x7', { n: summary.suggested }]);
  const warnings: Notice[] = [];
  if (summary?.match_warning) warnings.push([summary.match_warning]);
  const mismatch = summary?.count_mismatch;
  if (Array.isArray(mismatch) && mismatch.length === 2)
    warnings.push(['v1810.speakers.mismatch', { n, expected: mismatch[0] === mismatch[1] ? String(mismatch[0]) : `${mismatch[0]}-${mismatch[1]}` }]);
  if (summary?.dropped_names?.length) warnings.push(['diar.x8', { names: joinList(summary.dropped_names, code) }]);
  return { success, warnings };
}

const STAGES: Record<string, string> = { audio: 'diar.x1', diarizing: 'diar.x2', centroids: 'diar.x3', retry_cpu: 'diar.x4' };

export function SpeakerBar({
  meetingId,
  hasRecording,
  analysed,
  settings,
  onChanged,
}: {
  meetingId: string;
  hasRecording: boolean;
  analysed: boolean;
  settings: MeetingSpeakerSettings;
  onChanged: () => void;
}) {
  const t = useT();
  const { lang } = useLanguage();
  const mode = settings.meeting_mode === 'in_person' ? 'in_person' : 'online';
  const stored = expectedText(settings.expected_speakers_min, settings.expected_speakers_max);
  const [count, setCount] = useState(stored);
  const [running, setRunning] = useState<{ stage: string; fraction: number } | null>(null);
  // Set once this meeting's analysis reports itself: from then on its failure arrives as
  // "diarization-failed", and the command's own rejection would only say it twice.
  const analysisReported = useRef(false);
  const [panel, setPanel] = useState(false);
  const [panelMode, setPanelMode] = useState(mode);
  useEffect(() => setCount(stored), [stored]);
  // The button that started the analysis gives way to its cancel button, and that to the start
  // button again when it ends: a focus that was on the one goes to the other, not to the page.
  const runButton = useRef<HTMLButtonElement>(null);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const hadFocus = useRef(false);
  const isRunning = running !== null;
  useLayoutEffect(() => {
    const focusHere = hadFocus.current && (document.activeElement === document.body || document.activeElement === null);
    hadFocus.current = false;
    if (focusHere) (isRunning ? cancelButton : runButton).current?.focus();
  }, [isRunning]);
  const noteFocus = () => {
    const active = document.activeElement;
    hadFocus.current = active !== null && (active === runButton.current || active === cancelButton.current);
  };
  useEffect(() => setPanelMode(mode), [mode]);

  useEffect(() => {
    setRunning(null);
    invoke(Command.diarization_status)
      .then((id) => id === meetingId && setRunning({ stage: '', fraction: 0 }))
      .catch(logFailure(Command.diarization_status));
  }, [meetingId]);
  useBridgeEvent(AppEvent.diarization_progress, (payload) => {
    if (payload?.meetingId !== meetingId) return;
    analysisReported.current = true;
    noteFocus();
    setRunning({ stage: payload.stage ?? '', fraction: payload.fraction ?? 0 });
  });
  useBridgeEvent(AppEvent.diarization_complete, (payload) => {
    if (payload?.meetingId !== meetingId) return;
    noteFocus();
    setRunning(null);
    const notices = diarizationNotices(payload.summary, lang);
    if (notices.success.length) toast.success(notices.success.map(([key, values]) => t(key, values)).join(' '));
    for (const [key, values] of notices.warnings) toast.warning(values ? t(key, values) : key);
    onChanged();
  });
  useBridgeEvent(AppEvent.diarization_failed, (payload) => {
    if (payload?.meetingId !== meetingId) return;
    analysisReported.current = true;
    noteFocus();
    setRunning(null);
    if (payload.code === 'cancelled') return;
    const failure = readFailure(payload.message ?? '', t);
    // A missing speaker model is downloaded in the settings tab that shows the models' status.
    const getModels = { label: t('speakerFailure.getModels'), onClick: () => navigate('/settings?tab=voiceprints') };
    toast.error(t('diar.x9', { msg: failure.text }), failure.kind === 'speakerModelMissing' ? { action: getModels, duration: 20_000 } : undefined);
  });

  const save = async (nextMode: string, text: string): Promise<boolean> => {
    const parsed = parseExpected(text);
    if (!parsed) {
      toast.error(t('speakerBar.s1'));
      return false;
    }
    await invoke(Command.api_set_meeting_speaker_settings, {
      meetingId,
      meetingMode: nextMode,
      expectedSpeakersMin: parsed.min,
      expectedSpeakersMax: parsed.max,
    });
    onChanged();
    return true;
  };

  const run = async () => {
    analysisReported.current = false;
    try {
      if (count !== stored && !(await save(mode, count))) return;
      await invoke(Command.diarization_run, { meetingId });
    } catch (error) {
      // A refusal before the analysis began (another one running, the count not saved) is said
      // here, in the back end's words; a failure of the analysis itself came as its event.
      if (!analysisReported.current) toast.error(errorText(error));
    }
  };

  const hint = `${t(mode === 'online' ? 'speakerBar.x3' : 'speakerBar.x4')} · ${t('v1810.speakers.hint')}`;
  return (
    <div data-testid="speaker-bar" className="flex flex-col gap-2 rounded-lg border bg-white p-2 text-xs">
      {running ? (
        <div className="flex flex-col gap-1">
          <span role="status">
            {running.stage ? t(STAGES[running.stage] ?? running.stage) : ''}… {formatPercent(running.fraction, lang)}
          </span>
          <span
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(running.fraction * 100)}
            aria-label={running.stage ? t(STAGES[running.stage] ?? running.stage) : undefined}
            className="h-1 rounded bg-muted"
          >
            <span className="block h-1 rounded bg-navy" style={{ width: `${Math.round(running.fraction * 100)}%` }} />
          </span>
          <button ref={cancelButton} type="button" className="self-start underline" onClick={() => void invoke(Command.diarization_cancel, { meetingId }).catch(logFailure(Command.diarization_cancel))}>
            {t('speakerBar.s4')}
          </button>
        </div>
      ) : (
        <>
          <label className="flex items-center gap-2" title={hint}>
            <span className="shrink-0">{t('v1810.speakers.count')}</span>
            <input
              data-testid="speaker-count"
              value={count}
              placeholder={t('v1810.speakers.auto')}
              onChange={(event) => setCount(event.target.value)}
              className="w-16 min-w-0 rounded border px-1.5 py-0.5"
            />
            <button type="button" title={t('speakerBar.s10')} aria-label={t('speakerBar.s10')} className="ml-auto text-muted-foreground" onClick={() => setPanel((p) => !p)}>
              <Settings2 className="h-3.5 w-3.5" />
            </button>
          </label>
          {panel && (
            <div data-testid="speaker-settings" className="flex flex-col gap-1.5 rounded-md bg-muted p-2">
              <div className="flex gap-1">
                {(['online', 'in_person'] as const).map((value) => (
                  <button
                    key={value}
                    type="button"
                    aria-pressed={panelMode === value}
                    className={`rounded px-2 py-0.5 ${panelMode === value ? 'bg-navy text-white' : 'bg-white'}`}
                    onClick={() => setPanelMode(value)}
                  >
                    {t(value === 'online' ? 'speakerBar.x1' : 'speakerBar.x2')}
                  </button>
                ))}
              </div>
              <p className="text-muted-foreground">{t(panelMode === 'online' ? 'speakerBar.x3' : 'speakerBar.x4')}</p>
              <div className="flex justify-end gap-2">
                <button type="button" onClick={() => setPanel(false)}>
                  {t('speakerBar.s4')}
                </button>
                <button
                  type="button"
                  data-testid="speaker-settings-save"
                  className="rounded bg-navy px-2 py-0.5 text-white"
                  onClick={() =>
                    void save(panelMode, count)
                      .then((ok) => {
                        if (!ok) return;
                        setPanel(false);
                        toast.success(t(analysed ? 'speakerBar.s2' : 'speakerBar.s3'));
                      })
                      .catch((error) => toast.error(errorText(error)))
                  }
                >
                  {t('speakerBar.s13')}
                </button>
              </div>
            </div>
          )}
          <div className="flex items-center gap-2">
            <span title={hasRecording ? undefined : t('speakerBar.s5')}>
              <button
                type="button"
                ref={runButton}
                data-testid="speaker-run"
                disabled={!hasRecording}
                className="rounded border px-2 py-0.5 hover:bg-accent disabled:opacity-50"
                onClick={() => void run()}
              >
                {t(analysed ? 'speakerBar.s6' : 'speakerBar.s7')}
              </button>
            </span>
            {analysed && (
              <button
                type="button"
                className="text-muted-foreground underline"
                onClick={() =>
                  void invoke(Command.diarization_reset, { meetingId })
                    .then(onChanged)
                    .catch((error) => toast.error(errorText(error)))
                }
              >
                {t('speakerBar.s8')}
              </button>
            )}
          </div>
        </>
      )}
    </div>
  );
}
