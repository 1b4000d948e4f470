// The Voiceprints tab: whether the two speaker-analysis models are there (and their download), the
// voiceprint library with rename, merge, delete and clear, and enrolment of a person from a short
// recording made here. Enrolment from an audio file waits for the file check of the audio import.
import { Trash2 } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { navigate } from '../lib/router';
import { invoke } from '../bridge';
import { askBeforeGoingOn } from '../config/misc';
import { useDateFormat, useLanguage, useT } from '../i18n';
import { formatPercentOf100 } from '../i18n/numbers';
import { errorText, toast } from '../components/toast';
import { readNetMode, setNetMode } from '../cloud/netMode';
import { canRetryDownload, downloadFailureOf, downloadFailureSentence, type DownloadFailure } from '../models/downloadFailure';
import { isNoChecksumRefusal } from '../models/downloadQueue';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { Section, buttonClass } from './controls';
import { logFailure } from '../lib/failure';
import { LimitedInput } from '../components/LimitedText';
import { SPEAKER_NAME_MAX } from '../lib/chars';
import { AppEvent, Command, type SpeakerModelsState, type VoiceprintListEntry } from '../bridge/names';

export const RECORD_LIMIT_SECONDS = 20;
const MODEL_KEYS: Record<string, string> = { segmentation: 'v186.voice.model.segmentation', embedding: 'v186.voice.model.embedding' };

type T = (key: string, values?: Record<string, unknown>) => string;

/** The total speech of a person: minutes and seconds from a minute on, else seconds. */
export function speechTime(seconds: number, t: T): string {
  if (seconds >= 60) return t('voiceUi.s1', { m: Math.floor(seconds / 60), s: Math.round(seconds % 60) });
  return t('voiceUi.s2', { s: Math.round(seconds) });
}

/** The library's person with this name, ignoring letter case, whose voice an enrolment joins. */
export function matchingPerson(name: string, people: readonly VoiceprintListEntry[]): string | null {
  const wanted = name.trim().toLowerCase();
  return people.find((person) => person.name.trim().toLowerCase() === wanted)?.id ?? null;
}

export function VoiceprintsTab({ expert }: { expert: boolean }) {
  const t = useT();
  const { lang } = useLanguage();
  const dates = useDateFormat();
  const [people, setPeople] = useState<VoiceprintListEntry[]>([]);
  const [status, setStatus] = useState<SpeakerModelsState | null>(null);
  const [progress, setProgress] = useState<number | null>(null);
  const [editing, setEditing] = useState<{ id: string; name: string } | null>(null);
  const [name, setName] = useState('');
  const [elapsed, setElapsed] = useState<number | null>(null);
  const recorder = useRef<MediaRecorder | null>(null);

  const refresh = useCallback(() => {
    invoke(Command.voiceprint_list)
      .then((list) => setPeople(Array.isArray(list) ? list : []))
      .catch((error) => console.warn('Could not read the voiceprint library', error));
    invoke(Command.diarization_models_status)
      .then(setStatus)
      .catch((error) => console.warn('Could not read the speaker models', error));
  }, []);
  useEffect(refresh, [refresh]);
  useBridgeEvent(AppEvent.diarization_model_download, (payload) => {
    setProgress(Math.round(((payload.downloaded ?? 0) / Math.max(payload.total ?? 1, 1)) * 100));
  });

  const act = async (work: () => Promise<unknown>, success?: string) => {
    try {
      await work();
      if (success) toast.success(success);
    } catch (error) {
      toast.error(isNoChecksumRefusal(error) ? t('models.noChecksum') : errorText(error));
    }
    refresh();
  };

  // What stopped the last download, said under its button until the next try: a toast would be
  // gone before the user read it, and the back end's own text is not in the interface language.
  const [failure, setFailure] = useState<DownloadFailure | null>(null);
  const download = async () => {
    setProgress(0);
    setFailure(null);
    const before = new Set(status?.models.filter((model) => model.present).map((model) => model.id));
    const offline = !(await readNetMode().catch(logFailure('readNetMode', true)));
    try {
      await invoke(Command.diarization_download_models);
    } catch (error) {
      const found = downloadFailureOf(error, offline);
      // A file no published checksum can check is said beside its row already.
      if (found.kind !== 'notOffered') setFailure(found);
    } finally {
      setProgress(null);
    }
    const after = await invoke(Command.diarization_models_status).catch(logFailure(Command.diarization_models_status, null));
    if (!after) return;
    setStatus(after);
    for (const model of after.models) {
      if (model.present && !before.has(model.id)) toast.success(modelLabel(model), { description: t('voiceUi.s7') });
    }
  };
  const modelLabel = (model: { id: string; label: string }) => (MODEL_KEYS[model.id] ? t(MODEL_KEYS[model.id]) : model.label);

  const enroll = async (args: Record<string, unknown>) => {
    const trimmed = name.trim();
    await act(async () => {
      const answer = await invoke(Command.voiceprint_enroll, { name: trimmed, voiceprintId: matchingPerson(trimmed, people), ...args });
      if (answer?.kind === 'learned') toast.success(t('voiceUi.x1', { name: answer.personName ?? trimmed, n: answer.samples ?? 0 }));
    });
  };

  // A file checked as the audio import checks it; only its path is used.
  const enrollFromFile = async () => {
    if (!name.trim()) {
      toast.error(t('voiceUi.s4'));
      return;
    }
    try {
      const file = await invoke(Command.select_and_validate_audio_command);
      if (file) await enroll({ audioPath: file.path });
    } catch (error) {
      toast.error(errorText(error));
    }
  };

  const record = async () => {
    if (recorder.current) {
      recorder.current.stop();
      return;
    }
    if (!name.trim()) {
      toast.error(t('voiceUi.s4'));
      return;
    }
    let stream: MediaStream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: true });
    } catch (error) {
      toast.error(t('voiceUi.s5', { error: errorText(error) }));
      return;
    }
    const media = new MediaRecorder(stream);
    const chunks: Blob[] = [];
    media.ondataavailable = (event) => chunks.push(event.data);
    let seconds = 0;
    setElapsed(0);
    const ticker = window.setInterval(() => {
      seconds += 1;
      setElapsed(seconds);
      if (seconds >= RECORD_LIMIT_SECONDS && media.state === 'recording') media.stop();
    }, 1000);
    media.onstop = () => {
      window.clearInterval(ticker);
      stream.getTracks().forEach((track) => track.stop());
      recorder.current = null;
      setElapsed(null);
      void new Blob(chunks, { type: media.mimeType })
        .arrayBuffer()
        .then((buffer) =>
          enroll({ audioBytes: Array.from(new Uint8Array(buffer)), extension: media.mimeType.includes('ogg') ? 'ogg' : 'webm' }),
        );
    };
    recorder.current = media;
    media.start();
  };

  // The button only while a missing model can come by download; one that cannot says why.
  const missing = status?.models.some((model) => !model.present && model.downloadable !== false) ?? false;
  return (
    <div data-testid="settings-voiceprints">
      {expert && (
        <Section title={t('settings.peopleTitle')} description={t('settings.peopleHint')}>
          <button type="button" className={`${buttonClass} self-start`} onClick={() => navigate('/people')}>
            {t('settings.peopleTitle')}
          </button>
        </Section>
      )}

      <Section id="settings-speaker-models" title={t('voiceUi.s6')}>
        {status?.models.map((model) => (
          <div key={model.id} data-testid={`speaker-model-${model.id}`} className="flex justify-between text-sm">
            <span>{modelLabel(model)}</span>
            <span className={model.present ? '' : 'text-muted-foreground'}>{t(model.present ? 'voiceUi.s7' : 'voiceUi.s8')}</span>
          </div>
        ))}
        {status?.models.some((model) => !model.present && model.downloadable === false) && (
          <p data-testid="speaker-models-by-hand" className="text-xs text-muted-foreground">
            {t('models.noChecksum')}
          </p>
        )}
        {expert && status && (
          <p className="text-xs text-muted-foreground">
            {t('voiceUi.x2')} {t(status.helperAvailable ? 'voiceUi.s9' : 'voiceUi.s10')}
          </p>
        )}
        {!expert && status && !status.helperAvailable && <p className="text-xs text-muted-foreground">{t('v186.voice.helperMissing')}</p>}
        {missing && (
          <div className="flex items-center gap-3">
            <button
              type="button"
              data-testid="speaker-models-download"
              className={buttonClass}
              disabled={progress !== null || !status?.modelsRoot}
              onClick={() => void download()}
            >
              {t('voiceUi.s11')}
            </button>
            {progress !== null && (
              <span data-testid="speaker-models-progress" className="text-xs text-muted-foreground">
                {t('v187.models.downloading')} {formatPercentOf100(progress, lang)} · {t('voiceUi.s12')}
              </span>
            )}
          </div>
        )}
        {failure && progress === null && (
          <div data-testid="speaker-models-failure" className="flex flex-wrap items-center gap-2 text-xs text-brand-text">
            <span>{downloadFailureSentence(t, failure)}</span>
            {failure.kind === 'offline' ? (
              <button
                type="button"
                className={buttonClass}
                onClick={() => void setNetMode(true).then((online) => online && void download())}
              >
                {t('models.fail.goOnline')}
              </button>
            ) : (
              canRetryDownload(failure) && (
                <button type="button" className={buttonClass} onClick={() => void download()}>
                  {t('v186.dl.retry')}
                </button>
              )
            )}
          </div>
        )}
      </Section>

      <Section id="settings-voiceprint-library" title={`${t('voiceUi.x3')} (${people.length})`} description={t('voiceUi.s16')}>
        {people.length === 0 && <p className="text-sm text-muted-foreground">{t('voiceUi.x4')}</p>}
        {people.map((person) => (
          <div key={person.id} data-testid="voiceprint-row" className="flex flex-wrap items-center gap-2 border-t pt-2 text-sm">
            {editing?.id === person.id ? (
              <>
                <LimitedInput
                  data-testid="voiceprint-rename-input"
                  limit={SPEAKER_NAME_MAX}
                  value={editing.name}
                  onText={(text) => setEditing({ id: person.id, name: text })}
                  className="rounded-md border px-2 py-1"
                />
                <button
                  type="button"
                  data-testid="voiceprint-rename-save"
                  className={buttonClass}
                  onClick={() => {
                    const chosen = editing.name;
                    setEditing(null);
                    void act(() => invoke(Command.voiceprint_rename, { id: person.id, name: chosen }), t('voiceUi.s17'));
                  }}
                >
                  {t('voiceUi.s18')}
                </button>
                <button type="button" className={buttonClass} onClick={() => setEditing(null)}>
                  {t('voiceUi.s19')}
                </button>
              </>
            ) : (
              <>
                <span className="font-medium">{person.name}</span>
                <span className="text-xs text-muted-foreground">
                  {t('voiceUi.x5', { n: person.sampleCount, time: speechTime(person.totalSeconds, t) })}
                  {person.lastSeenAt && ` · ${t('voiceUi.s20', { date: dates.date(person.lastSeenAt) })}`}
                  {person.sampleCount === 0 && person.otherModelSamples > 0 && ` · ${t('voiceUi.x6')}`}
                </span>
                <span className="ml-auto flex items-center gap-2">
                  <button type="button" className={buttonClass} onClick={() => setEditing({ id: person.id, name: person.name })}>
                    {t('voiceUi.s21')}
                  </button>
                  {people.length >= 2 && (
                    <select
                      data-testid="voiceprint-merge"
                      aria-label={t('voiceUi.s24')}
                      value=""
                      className="rounded-md border px-2 py-1"
                      onChange={async (event) => {
                        const into = people.find((other) => other.id === event.target.value);
                        if (!into) return;
                        if (!(await askBeforeGoingOn(t('voiceUi.s22', { from: person.name, into: into.name })))) return;
                        void act(() => invoke(Command.voiceprint_merge, { fromId: person.id, intoId: into.id }), t('voiceUi.s23'));
                      }}
                    >
                      <option value="">{t('voiceUi.s24')}</option>
                      {people
                        .filter((other) => other.id !== person.id)
                        .map((other) => (
                          <option key={other.id} value={other.id}>
                            {other.name}
                          </option>
                        ))}
                    </select>
                  )}
                  <button
                    type="button"
                    data-testid="voiceprint-delete"
                    title={t('voiceUi.s25')}
                    aria-label={t('voiceUi.s25')}
                    className={buttonClass}
                    onClick={async () => {
                      if (!(await askBeforeGoingOn(t('voiceUi.s26', { name: person.name })))) return;
                      void act(() => invoke(Command.voiceprint_delete, { id: person.id }), t('voiceUi.s27'));
                    }}
                  >
                    <Trash2 className="h-4 w-4" />
                  </button>
                </span>
              </>
            )}
          </div>
        ))}
        {people.length > 0 && (
          <button
            type="button"
            data-testid="voiceprint-clear"
            className={`${buttonClass} self-start`}
            onClick={async () => {
              if (!(await askBeforeGoingOn(t('voiceUi.s13')))) return;
              void act(() => invoke(Command.voiceprint_clear), t('voiceUi.s14'));
            }}
          >
            {t('voiceUi.s15')}
          </button>
        )}
      </Section>

      <Section id="settings-voiceprint-enroll" title={t('voiceUi.s28')} description={t('voiceUi.s29')}>
        <LimitedInput
          data-testid="voiceprint-enroll-name"
          limit={SPEAKER_NAME_MAX}
          value={name}
          placeholder={t('voiceUi.s30')}
          onText={setName}
          className="rounded-md border px-3 py-2 text-sm"
        />
        <div className="flex gap-2">
          <button type="button" data-testid="voiceprint-record" className={buttonClass} onClick={() => void record()}>
            {elapsed === null ? t('voiceUi.s31') : t('voiceUi.x7', { s: elapsed, max: RECORD_LIMIT_SECONDS })}
          </button>
          <button type="button" data-testid="voiceprint-enroll-file" className={buttonClass} onClick={() => void enrollFromFile()}>
            {t('voiceUi.s32')}
          </button>
        </div>
      </Section>
    </div>
  );
}
