// What the frame does around recordings from any page: it offers a recording when a meeting
// application takes the microphone or a calendar meeting is about to begin, hands a recording
// stopped outside the pages to the saving steps, and relieves an overloaded computer.
import { useEffect, useRef } from 'react';
import { invoke } from '../bridge';
import { changeTranslatorSettings } from '../bridge/stored';
import { useDateFormat, useT } from '../i18n';
import { useLocation } from '../lib/router';
import { toast } from '../components/toast';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { requestRecordingStart, type RecordingMode } from '../recording/startRequest';
import { useRecordingState } from './contexts';
import {
  CALENDAR_QUIET_MS,
  GUARD_TICK_MS,
  MEETING_PROMPT_ID,
  detectPromptAllowed,
  guardStep,
  nextHighSince,
} from './recordingGuards';
import { logFailure } from '../lib/failure';
import { failureSentence, failureText, readFailure } from '../i18n/failure';
import { AUDIO_ERRORS } from '../lib/audioErrors';
import { AppEvent, Command } from '../bridge/names';



function PromptButtons(props: { buttons: { label: string; testId: string; onClick: () => void; primary?: boolean }[] }) {
  return (
    <div className="mt-2 flex flex-wrap gap-2">
      {props.buttons.map((button) => (
        <button
          key={button.testId}
          type="button"
          data-testid={button.testId}
          onClick={button.onClick}
          className={
            button.primary
              ? 'rounded bg-brand px-2 py-1 text-xs font-medium text-white hover:bg-brand-text'
              : 'rounded border px-2 py-1 text-xs hover:bg-muted'
          }
        >
          {button.label}
        </button>
      ))}
    </div>
  );
}

/** The meeting-detected prompt and the calendar reminder; they share one toast slot. */
export function MeetingPrompts({ enabled }: { enabled: boolean }) {
  const t = useT();
  const { pathname } = useLocation();
  const homeOpen = useRef(false);
  homeOpen.current = pathname === '/' || pathname === '/index.html';
  const quietUntil = useRef<number | null>(null);

  const start = (mode: RecordingMode) => {
    toast.dismiss(MEETING_PROMPT_ID);
    requestRecordingStart(mode, homeOpen.current);
  };

  useBridgeEvent(
    AppEvent.meeting_detected,
    (payload) => {
      const app = payload?.appName ?? '';
      if (payload?.kind === 'stop') {
        toast.info(t('detect.stopped', { app }), { description: t('detect.stoppedHint'), duration: 15_000 });
        return;
      }
      if (!detectPromptAllowed(Date.now(), quietUntil.current)) return;
      toast.message(t('detect.started', { app }), {
        id: MEETING_PROMPT_ID,
        duration: 30_000,
        description: (
          <PromptButtons
            buttons={[
              { label: t('detect.startOnline'), testId: 'detect-start-online', primary: true, onClick: () => start('online') },
              { label: t('detect.inPerson'), testId: 'detect-in-person', onClick: () => start('in_person') },
              { label: t('detect.skip'), testId: 'detect-skip', onClick: () => toast.dismiss(MEETING_PROMPT_ID) },
            ]}
          />
        ),
      });
    },
    enabled,
  );

  useBridgeEvent(
    AppEvent.calendar_reminder,
    (payload) => {
      quietUntil.current = Date.now() + CALENDAR_QUIET_MS;
      // An event without a title is named as the calendar page names it.
      const title = payload?.title || t('calendar.untitled');
      const minutes = payload?.minutesUntil ?? 0;
      const heading = minutes > 0 ? t('calendar.reminder.soon', { title, minutes }) : t('calendar.reminder.now', { title });
      const skip = () => {
        toast.dismiss(MEETING_PROMPT_ID);
        invoke(Command.calendar_decline_reminder, { uid: payload?.uid, start: payload?.start }).catch(logFailure(Command.calendar_decline_reminder));
      };
      toast.message(heading, {
        id: MEETING_PROMPT_ID,
        duration: 120_000,
        description: (
          <>
            <div data-testid="calendar-reminder-source">
              {(payload?.calendarName ?? '') + (payload?.projectName ? ` · 📁 ${payload.projectName}` : '')}
            </div>
            <PromptButtons
              buttons={[
                {
                  label: t('calendar.reminder.startOnline'),
                  testId: 'calendar-start-online',
                  primary: true,
                  onClick: () => start('online'),
                },
                { label: t('calendar.reminder.inPerson'), testId: 'calendar-in-person', onClick: () => start('in_person') },
                { label: t('calendar.reminder.skip'), testId: 'calendar-skip', onClick: skip },
              ]}
            />
          </>
        ),
      });
    },
    enabled,
  );
  return null;
}

type StopHandler = (payload?: unknown) => unknown;

/**
 * A recording stopped from the tray or the recording bar reaches the saving steps whichever page
 * is open: the page side installs them as `window.handleRecordingStop`.
 */
export function RecordingPostProcessing() {
  useBridgeEvent(AppEvent.recording_stop_complete, (payload) => {
    const handler = (window as unknown as { handleRecordingStop?: StopHandler }).handleRecordingStop;
    if (typeof handler !== 'function') {
      console.warn('A finished recording arrived before its saving steps were ready');
      return;
    }
    Promise.resolve()
      .then(() => handler(payload))
      .catch((error) => console.error('Saving the stopped recording failed', error));
  });
  return null;
}


/**
 * Why a recording's files cannot be written, as its notices word it: a full disk, its folder gone
 * (or a file in its place), FFmpeg missing (the folder takes the raw audio, nothing can encode it),
 * or another refusal whose sentence `reason` is.
 */
type StorageTrouble = { kind: 'full' } | { kind: 'folder' } | { kind: 'ffmpeg' } | { kind: 'refused'; reason: string };

function storageTrouble(error: unknown, t: (key: string, values?: Record<string, unknown>) => string): StorageTrouble {
  // A notice without its reason (an older back end) is the full disk it always was.
  if (typeof error !== 'string' || !error) return { kind: 'full' };
  const failure = readFailure(error, t);
  if (failure.kind === 'diskFull') return { kind: 'full' };
  if (failure.kind === 'folderMissing' || failure.kind === 'notAFolder') return { kind: 'folder' };
  if (failure.kind === 'ffmpegMissing') return { kind: 'ffmpeg' };
  return { kind: 'refused', reason: failure.text };
}

/** A running recording's audio failure (the fixed English text of its kind) in the interface language. */
function audioErrorText(text: string, t: (key: string, values?: Record<string, unknown>) => string): string {
  return text in AUDIO_ERRORS ? t(AUDIO_ERRORS[text]) : failureText(text, t);
}

/** The notice of a recording that ended itself; it stays until the next recording starts. */
const ENDED_NOTICE_ID = 'recording-ended';

/**
 * Where a recording's files go when that is not what the user chose: a recording or an import whose
 * saved folder cannot be used goes to the default folder, a stop that could not write its files says
 * so instead of passing for a save, and a capture that fails while recording is reported, as is its
 * return.
 */
export function RecordingStorageNotices() {
  const t = useT();
  const dates = useDateFormat();
  // The folder of a stopped recording whose audio waits in memory until it can be written.
  const heldFolder = useRef<string | null>(null);
  const heldHere = (folder: unknown) => {
    const held = heldFolder.current;
    return held !== null && (held === '' || folder === held);
  };
  // Since when the running recording's files cannot be written: the first notice of a stretch says it.
  const failingSince = useRef<string | null>(null);
  useBridgeEvent(
    AppEvent.recording_stopped,
    (payload) => {
      failingSince.current = null;
      // A recording that ended itself, its capture given up after too many audio errors, says why
      // and whether what it took is saved: nobody pressed stop, and it must not pass for running.
      if (typeof payload?.stopped_by_audio_error === 'string') {
        const reason = audioErrorText(payload.stopped_by_audio_error, t);
        const words = payload.save_error == null ? 'recordingNotice.endedByAudioSaved' : 'recordingNotice.endedByAudioUnsaved';
        toast.error(t('recordingNotice.endedByAudio'), { id: ENDED_NOTICE_ID, description: t(words, { reason }), duration: Infinity });
      }
      // The recording no longer goes on: the notice that said it does ends with it.
      if (payload?.audio_kept === true) {
        heldFolder.current = typeof payload.folder_path === 'string' ? payload.folder_path : '';
        const trouble = storageTrouble(payload.audio_kept_reason, t);
        // Audio that waits on the disk survives a quit; only audio held in memory needs Mirola kept open.
        const description =
          typeof payload.audio_kept_at === 'string' && payload.audio_kept_at
            ? t('recordingNotice.audioHeldOnDisk', { place: payload.audio_kept_at })
            : trouble.kind === 'full'
              ? t('recordingNotice.audioHeld')
              : trouble.kind === 'folder'
                ? t('recordingNotice.audioHeldFolder')
                : trouble.kind === 'ffmpeg'
                  ? t('recordingNotice.audioHeldFfmpeg')
                  : t('recordingNotice.audioHeldRefused', { reason: trouble.reason });
        toast.error(t('recordingNotice.saveFailed'), { id: 'recording-storage', description, duration: Infinity });
        return;
      }
      toast.dismiss('recording-storage');
      if (typeof payload?.save_error !== 'string') return;
      const description = failureText(payload.save_error, t);
      // What failed: the audio, or only the files beside it (a recording without audio has none).
      if (payload.audio_saved === true) toast.warning(t('recordingNotice.filesNotSaved'), { description, duration: 30_000 });
      else if (payload.audio_saved === null) toast.error(t('recordingNotice.detailsNotSaved'), { description, duration: 30_000 });
      else toast.error(t('recordingNotice.saveFailed'), { description, duration: 30_000 });
    },
  );
  // The held audio reached its meeting folder on a later attempt.
  useBridgeEvent(AppEvent.recording_saved, (payload) => {
    if (!heldHere(payload?.meeting_folder)) return;
    heldFolder.current = null;
    toast.success(t('recordingNotice.audioSavedLater'), { id: 'recording-storage', description: undefined, duration: 10_000 });
  });
  // A later save of the held audio failed otherwise: the notice that it saves by itself ends.
  useBridgeEvent(AppEvent.recording_save_failed, (payload) => {
    if (!heldHere(payload?.meeting_folder)) return;
    heldFolder.current = null;
    const description = failureText(payload?.error, t);
    if (payload?.audio_saved === true)
      toast.warning(t('recordingNotice.filesNotSaved'), { id: 'recording-storage', description, duration: 30_000 });
    else toast.error(t('recordingNotice.saveFailed'), { id: 'recording-storage', description, duration: Infinity });
  });
  // A capture that fails while the recording runs (the sound server gone, a device lost).
  useBridgeEvent(AppEvent.recording_error, (payload) => {
    const description = typeof payload !== 'string' ? undefined : audioErrorText(payload, t);
    toast.error(t('recordingNotice.audioError'), { description, duration: 15_000 });
  });
  useBridgeEvent(AppEvent.recording_started, () => toast.dismiss(ENDED_NOTICE_ID));
  // While the recording's files cannot be written (a full disk, its folder gone) one notice stays,
  // replaced once they are written again; it says why, what a quit now would cost and what to do.
  // The notice is told again when the audio moves between the disk and memory (a spare place that
  // fills up): it keeps the time the failure began.
  useBridgeEvent(AppEvent.recording_storage_failing, (payload) => {
    failingSince.current ??= dates.time(new Date());
    const since = failingSince.current;
    const trouble = storageTrouble(payload?.error, t);
    const place = typeof payload?.kept_at === 'string' && payload.kept_at ? payload.kept_at : null;
    const [title, description] =
      trouble.kind === 'full'
        ? [t('recordingNotice.storageFailing'), t('recordingNotice.quitLoses', { since })]
        : trouble.kind === 'folder'
          ? [t('recordingNotice.folderGone'), t('recordingNotice.quitLosesFolder', { since })]
          : trouble.kind === 'ffmpeg'
            ? [t('recordingNotice.ffmpegMissing'), t('recordingNotice.ffmpegMissingHint')]
            : [t('recordingNotice.storageRefused'), t('recordingNotice.quitLosesRefused', { since, reason: trouble.reason })];
    toast.error(title, {
      id: 'recording-storage',
      description: place ? t('recordingNotice.keptOnDisk', { since, place }) : description,
      duration: Infinity,
    });
  });
  useBridgeEvent(AppEvent.recording_storage_ok, () => {
    failingSince.current = null;
    // A toast replaced by its id keeps the words it is not given: the description is dropped by name.
    toast.success(t('recordingNotice.storageOk'), { id: 'recording-storage', description: undefined, duration: 10_000 });
  });
  // A source the sound server took with it records again once the server is back.
  useBridgeEvent(AppEvent.recording_audio_restored, (payload) => {
    const device = typeof payload?.device_name === 'string' ? payload.device_name : '';
    toast.success(t('recordingNotice.audioRestored', { device }), { duration: 10_000 });
  });
  useBridgeEvent(AppEvent.recordings_folder_fallback, (payload) => {
    const values = { folder: payload?.savedFolder ?? '', reason: payload?.reason ?? '', fallback: payload?.folder ?? '' };
    // The imports of a batch each tell it: one notice says it for all of them.
    if (payload?.use === 'import')
      toast.warning(t('recordingNotice.importFolderFallback', values), { id: 'import-folder-fallback', duration: 15_000 });
    else toast.warning(t('recordingNotice.folderFallback', values), { duration: 15_000 });
  });
  return null;
}

/** The caption window that could not open, said in the interface language. */
export function CaptionWindowNotices() {
  const t = useT();
  // The event's text is a failure: its sentence is shown, never the text it travelled as.
  useBridgeEvent(AppEvent.caption_window_error, (payload) =>
    toast.error(t('v19.caption.openFailed'), {
      description: typeof payload === 'string' && payload.trim() ? failureText(payload, t) : failureSentence('unexpected', t),
    }),
  );
  return null;
}

/** While a recording runs: pauses live translation, or offers record-only mode, on a long overload. */
export function LoadGuard() {
  const { isRecording } = useRecordingState();
  const t = useT();
  const texts = useRef(t);
  texts.current = t;

  useEffect(() => {
    if (!isRecording) return;
    let live = true;
    let highSince: number | null = null;
    let offered = false;
    let running = false;

    const pauseTranslation = async () => {
      await changeTranslatorSettings((stored) => ({ ...stored, enabled: false }));
      const tr = texts.current;
      toast.warning(tr('v186.overload.transTitle'), {
        description: tr('v186.overload.transBody'),
        duration: 20_000,
        action: {
          label: tr('v186.overload.reopen'),
          // Into the record as stored when the button is pressed: the settings may have changed since the pause.
          onClick: () => void changeTranslatorSettings((stored) => ({ ...stored, enabled: true })).catch(logFailure(Command.translator_set_settings)),
        },
      });
    };

    const offerRecordOnly = () => {
      const tr = texts.current;
      toast.warning(tr('v19.record.offer'), {
        description: tr('v19.record.offerHint'),
        duration: 60_000,
        action: {
          label: tr('v19.record.offerButton'),
          onClick: () =>
            void invoke(Command.record_only_switch_on).then(
              () => toast.success(texts.current('v19.record.switched')),
              () => toast.error(texts.current('v19.record.switchFailed')),
            ),
        },
      });
    };

    const tick = async () => {
      if (running) return;
      running = true;
      try {
        const [load, translator, recordOnly] = await Promise.all([
          invoke(Command.cpu_usage_get),
          invoke(Command.translator_get_settings),
          offered
            ? Promise.resolve(null)
            : invoke(Command.record_only_state).catch(logFailure(Command.record_only_state, null)),
        ]);
        if (!live || typeof load !== 'number') return;
        const now = Date.now();
        highSince = nextHighSince(highSince, load, now);
        const step = guardStep({
          highSince,
          now,
          translationOn: translator?.enabled === true,
          canSwitch: typeof recordOnly?.canSwitch === 'boolean' ? recordOnly.canSwitch : null,
          offered,
        });
        if (step === 'pause-translation') {
          highSince = null;
          await pauseTranslation();
        } else if (step === 'offer-record-only') {
          highSince = null;
          offered = true;
          offerRecordOnly();
        }
      } catch (error) {
        // this tick is skipped
        console.warn('The load check failed', error);
      } finally {
        running = false;
      }
    };

    const timer = setInterval(() => void tick(), GUARD_TICK_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [isRecording]);
  return null;
}
