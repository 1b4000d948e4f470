// Speaking time per speaker: worked out from the loaded rows, replaced by the back end's figures
// when it has them. Clicking a speaker filters the transcript to that speaker. The meeting's length
// is its recording's, as the player shows it; only a meeting without audio falls back to its lines.
import { Loader2, Pencil } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import { invoke } from '../bridge';
import { useLanguage, useT } from '../i18n';
import { formatPercent } from '../i18n/numbers';
import { talkTime } from '../people/talkText';
import { UNKNOWN_SPEAKER, clock, localStats, type Stats, type TranscriptRow } from './logic';
import { speakerColour as keyColour, type SpeakerColour } from './transcriptView';
import { Command } from '../bridge/names';

export function StatsColumn({
  meetingId,
  rows,
  recordingSeconds,
  totalCount,
  nameOf,
  colourOf = keyColour,
  namesVersion,
  filter,
  onFilter,
  onRename,
}: {
  meetingId: string;
  rows: TranscriptRow[];
  /** The recording's own length once the player knows it. */
  recordingSeconds: number | null;
  totalCount: number;
  nameOf: (key: string | null) => string;
  /** The colour of a speaker, the same here as on its lines. */
  colourOf?: (key: string | null) => SpeakerColour;
  namesVersion: string;
  filter: string | null;
  onFilter: (key: string | null) => void;
  onRename: (key: string) => void;
}) {
  const t = useT();
  const { lang } = useLanguage();
  const local = useMemo(() => localStats(rows), [rows]);
  const [server, setServer] = useState<Stats | null>(null);
  const [unanalysed, setUnanalysed] = useState(false);
  const [asking, setAsking] = useState(false);

  useEffect(() => {
    let live = true;
    setAsking(true);
    invoke(Command.talk_stats_meeting, { meetingId, minSilenceSecs: 5 })
      .then((answer) => {
        if (!live || !answer?.speakers) return;
        setUnanalysed(answer.needsAnalysis === true && answer.legacy !== true);
        setServer({
          speakers: answer.speakers.map((s) => ({ speakerKey: s.speakerKey, talkSeconds: s.talkSeconds, share: s.share, turns: s.segments })),
          totalSpeechSeconds: answer.speechSeconds ?? 0,
          lengthSeconds: answer.lengthSeconds ?? 0,
        });
      })
      .catch(() => live && setServer(null))
      .finally(() => live && setAsking(false));
    return () => {
      live = false;
    };
  }, [meetingId, totalCount, namesVersion]);

  const stats = server ?? local;
  const largest = Math.max(0.0001, ...stats.speakers.map((s) => s.share));
  const duration = (seconds: number) => talkTime(t, seconds);

  return (
    <div data-testid="stats-column" className="flex flex-col gap-3">
      <h2 className="flex items-center gap-2 text-sm font-semibold text-navy">
        {t('layout.statsTitle')}
        {asking && <Loader2 className="h-3.5 w-3.5 animate-spin" />}
      </h2>
      {stats.speakers.length === 0 ? (
        <p className="text-sm text-muted-foreground">{t('layout.statsEmpty')}</p>
      ) : (
        <>
          <dl className="grid grid-cols-2 gap-1 text-xs">
            <dt className="text-muted-foreground">{t('layout.statsLength')}</dt>
            <dd className="text-right tabular-nums" data-testid="stats-length">
              {clock(recordingSeconds !== null && Number.isFinite(recordingSeconds) && recordingSeconds > 0 ? recordingSeconds : stats.lengthSeconds)}
            </dd>
            <dt className="text-muted-foreground">{t('layout.statsSpeech')}</dt>
            <dd className="text-right">{duration(stats.totalSpeechSeconds)}</dd>
          </dl>
          {server && unanalysed && (
            <p data-testid="stats-unanalysed" className="text-xs text-amber-700">
              {t('projectTalk.s1')}
            </p>
          )}
          <ul className="flex flex-col gap-2">
            {stats.speakers.map((speaker) => (
              <li key={speaker.speakerKey} className="group relative">
                {speaker.speakerKey !== UNKNOWN_SPEAKER && (
                  <button
                    type="button"
                    data-testid="stats-rename"
                    title={t('layout.statsRename')}
                    aria-label={t('layout.statsRename')}
                    className="absolute right-1 top-7 hidden rounded p-0.5 text-muted-foreground hover:bg-accent group-hover:block"
                    onClick={() => onRename(speaker.speakerKey)}
                  >
                    <Pencil className="h-3 w-3" />
                  </button>
                )}
                <button
                  type="button"
                  data-testid="stats-speaker"
                  aria-pressed={filter === speaker.speakerKey}
                  title={t('layout.statsFilterHint')}
                  className={`w-full rounded-md p-1.5 text-left hover:bg-accent ${filter === speaker.speakerKey ? 'bg-navy-soft' : ''}`}
                  onClick={() => onFilter(filter === speaker.speakerKey ? null : speaker.speakerKey)}
                >
                  <span className="flex items-center justify-between gap-2 text-sm">
                    <span data-testid="stats-speaker-name" className={`truncate rounded px-1.5 font-medium ${colourOf(speaker.speakerKey).chip}`}>
                      {nameOf(speaker.speakerKey)}
                    </span>
                    <span className="tabular-nums">{Number.isFinite(speaker.share) ? formatPercent(speaker.share, lang) : '—'}</span>
                  </span>
                  <span className="mt-1 block h-1.5 rounded bg-muted">
                    <span
                      data-testid="stats-speaker-bar"
                      className={`block h-1.5 rounded ${colourOf(speaker.speakerKey).bar}`}
                      style={{ width: `${(speaker.share / largest) * 100}%` }}
                    />
                  </span>
                  <span className="mt-0.5 flex justify-between text-xs text-muted-foreground">
                    <span>{duration(speaker.talkSeconds)}</span>
                    <span>{t('layout.statsTurns', { n: speaker.turns })}</span>
                  </span>
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
