// The meeting's speakers: their stored names and suggestions, how each line's speaker is named and
// coloured, and what the line menus do with a suggested person.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { invoke } from '../bridge';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { translateActiveMessage as tr } from '../i18n';
import { errorText, toast } from '../components/toast';
import { speakerLabel, type TranscriptRow } from './logic';
import { renameSpeaker } from './RenameSpeakerDialog';
import { speakerNamer, speakerPalette, useMyName } from './transcriptView';
import { useMeetingWritten } from './useMeetingWritten';
import { AppEvent, Command, type MeetingSpeaker, type MeetingSpeakerSettings } from '../bridge/names';

const NO_SETTINGS: MeetingSpeakerSettings = { meeting_mode: null, expected_speakers_min: null, expected_speakers_max: null };

function useStoredSpeakers(meetingId: string) {
  const [speakers, setSpeakers] = useState<MeetingSpeaker[]>([]);
  const [settings, setSettings] = useState<MeetingSpeakerSettings>(NO_SETTINGS);
  const [reads, setReads] = useState(0);
  useEffect(() => {
    let live = true;
    invoke(Command.api_get_meeting_speakers, { meetingId })
      .then((answer) => {
        if (!live) return;
        setSpeakers(answer.speakers);
        setSettings(answer.settings);
      })
      // A failed read keeps what was shown.
      .catch((error) => console.warn('Could not read the meeting speakers', error));
    return () => {
      live = false;
    };
  }, [meetingId, reads]);
  const reload = useCallback(() => setReads((n) => n + 1), []);
  // A merge joins the other meeting's speakers into this one, a package writes them anew.
  useMeetingWritten(meetingId, reload);
  return { speakers, settings, reload };
}

/**
 * `rows` are the loaded lines (their speakers get names and colours too); `onNamesChanged` runs after
 * a rename or a confirmed suggestion, since the lines carry the names.
 */
export function useMeetingSpeakers(meetingId: string, rows: readonly TranscriptRow[], onNamesChanged: () => void) {
  const { speakers, settings, reload } = useStoredSpeakers(meetingId);
  const [renaming, setRenaming] = useState<string | null>(null);
  const myName = useMyName();

  const names = useMemo(() => new Map(speakers.map((s) => [s.speaker_key, s.display_name?.trim() ?? ''])), [speakers]);
  // Speakers that would all be called "Speaker" get numbers, in the order of their keys.
  const lineKeys = useMemo(() => [...new Set(rows.map((row) => row.speaker_key).filter((key): key is string => !!key))].sort().join('\n'), [rows]);
  const allKeys = useMemo(() => [...speakers.map((s) => s.speaker_key), ...(lineKeys ? lineKeys.split('\n') : [])], [speakers, lineKeys]);
  const nameOf = useMemo(() => speakerNamer(allKeys, myName, (key) => names.get(key) || undefined, tr), [allKeys, names, myName]);
  const colourOf = useMemo(() => speakerPalette(allKeys), [allKeys]);
  const defaultLabel = (key: string) => {
    const label = speakerLabel(key, myName);
    return 'text' in label ? label.text : tr(label.key, label.n !== undefined ? { n: label.n } : undefined);
  };

  const speakerRows = useMemo(() => new Map(speakers.map((s) => [s.speaker_key, s])), [speakers]);
  const speakerMeta = useCallback(
    (key: string) => {
      const row = speakerRows.get(key);
      return { auto: row?.match_state === 'auto', suggestion: row?.match_state === 'suggested' ? row.suggested_name?.trim() || null : null };
    },
    [speakerRows],
  );
  const changed = () => {
    reload();
    onNamesChanged();
  };
  // A person renamed or merged in any window (the people page) renames the speakers here too.
  useBridgeEvent(AppEvent.people_changed, changed);
  const speakerActions = useMemo(
    () => ({
      onRename: (key: string) => setRenaming(key),
      onConfirm: (key: string) => {
        const row = speakerRows.get(key);
        if (!row?.suggested_name) return;
        renameSpeaker(meetingId, key, row.suggested_name, [], tr, row.suggested_voiceprint_id ?? null)
          .catch((error) => toast.error(errorText(error)))
          .finally(changed);
      },
      onReject: (key: string) => {
        invoke(Command.speaker_reject_suggestion, { meetingId, speakerKey: key })
          .catch((error) => toast.error(errorText(error)))
          .finally(reload);
      },
    }),
    // The line menus keep one set of actions per speaker list; `changed` only reads again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [meetingId, speakerRows],
  );

  return {
    speakers,
    settings,
    names,
    nameOf,
    colourOf,
    defaultLabel,
    speakerMeta,
    speakerActions,
    renaming,
    setRenaming,
    /** Reads the speakers and the lines again, after their names changed. */
    changed,
    /** Reads the speakers again, after their lines were replaced. */
    reload,
  };
}

export type MeetingSpeakers = ReturnType<typeof useMeetingSpeakers>;
