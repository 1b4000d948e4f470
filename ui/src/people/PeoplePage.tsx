// The people page at "/people": everyone the back end derives from voiceprints and named speakers,
// with a search; and, at "/people?key=", one person with talk-time charts, the meetings attended,
// and renaming, merging into another person and deleting the voiceprint.
import { ArrowLeft, Fingerprint, Loader2, Pencil, Trash2, Users } from 'lucide-react';
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { useBridgeEvent } from '../bridge/useBridgeEvent';
import { askBeforeGoingOn } from '../config/misc';
import { useDateFormat, useLanguage, useT } from '../i18n';
import { navigate, useLocation } from '../lib/router';
import { errorText, toast } from '../components/toast';
import { TrendChart } from './TrendChart';
import { chartDay, meetingLink, pace, percent, personLink, projectLink, talkTime } from './talkText';
import { AppEvent, Command, type PersonDetails, type PersonMeeting, type PersonSummary } from '../bridge/names';
import { WindowEvent } from '../lib/windowEvents';
import { logFailure } from '../lib/failure';
import { LimitedInput } from '../components/LimitedText';
import { SPEAKER_NAME_MAX } from '../lib/chars';
import { foldedIncludes } from '../lib/searchFold';

const announceChange = () => window.dispatchEvent(new Event(WindowEvent.peopleChanged));

/** The people whose name holds the search, folded as every search folds it. */
export function matchPeople(people: PersonSummary[], search: string): PersonSummary[] {
  return people.filter((p) => foldedIncludes(p.name, search));
}

export function PeoplePage() {
  const { search } = useLocation();
  const key = search.get('key');
  return key ? <PersonView personKey={key} /> : <PeopleList />;
}

function Spinner() {
  return <Loader2 data-testid="people-loading" className="size-5 animate-spin text-gray-400" />;
}

function PeopleList() {
  const t = useT();
  const dates = useDateFormat();
  const [people, setPeople] = useState<PersonSummary[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [query, setQuery] = useState('');

  // Read at the start and again whenever a person changed in any window; only the latest
  // answer is shown.
  const asked = useRef(0);
  const load = useCallback(() => {
    const mine = ++asked.current;
    invoke(Command.people_list)
      .then((list) => {
        if (mine !== asked.current) return;
        setPeople(list);
        setError(null);
      })
      .catch((e) => mine === asked.current && setError(errorText(e)));
  }, []);
  useEffect(() => {
    load();
    return () => {
      asked.current += 1;
    };
  }, [load]);
  useBridgeEvent(AppEvent.people_changed, load);

  const shown = people ? matchPeople(people, query) : [];
  return (
    <div data-testid="people-page" className="mx-auto flex max-w-5xl flex-col gap-4 p-6">
      <header className="flex flex-col gap-2">
        <h1 className="flex items-center gap-2 text-xl font-semibold">
          <Users className="size-5" />
          {t('people.s1')}
          {people && <span className="text-sm font-normal text-gray-500">{t('people.x1', { n: people.length })}</span>}
        </h1>
        <input
          data-testid="people-search"
          className="rounded border px-3 py-1.5 text-sm"
          placeholder={t('people.s2')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <p className="text-xs text-gray-500">{t('people.s3')}</p>
      </header>
      {error ? (
        <p data-testid="people-error" className="text-sm text-red-600">
          {error}
        </p>
      ) : !people ? (
        <Spinner />
      ) : people.length === 0 ? (
        <p data-testid="people-empty" className="text-sm text-gray-500">
          {t('people.s4')}
        </p>
      ) : (
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-2 xl:grid-cols-3">
          {shown.map((person) => (
            <button
              key={person.key}
              data-testid="person-card"
              type="button"
              className="flex flex-col items-start gap-1 rounded border p-3 text-left hover:bg-gray-50"
              onClick={() => navigate(personLink(person.key))}
            >
              <span className="flex items-center gap-1 font-medium">
                {person.name}
                {person.voiceprintId && <Fingerprint aria-label={t('people.s5')} className="size-4 text-emerald-600" />}
              </span>
              <span data-testid="person-line" className="text-xs text-gray-500">
                {t('people.x2', { n: person.meetingCount })}
                {person.meetingCount > 0 && t('peopleCard.talk', { time: talkTime(t, person.talkSeconds) })}
                {person.lastMeetingAt && t('people.s6', { v1: dates.date(person.lastMeetingAt) })}
              </span>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function PersonView({ personKey }: { personKey: string }) {
  const { lang, t } = useLanguage();
  const dates = useDateFormat();
  const [detail, setDetail] = useState<PersonDetails | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [candidates, setCandidates] = useState<PersonSummary[] | null>(null);
  // The merge's choice is named by the sentence before it and takes the focus as it opens; its
  // cancel gives the focus back to the Merge button, as the panel goes with the focused control.
  const mergeLabel = useId();
  const mergeButton = useRef<HTMLButtonElement>(null);
  const mergeChoice = useRef<HTMLSelectElement>(null);
  const merging = candidates !== null;
  useEffect(() => {
    if (merging) mergeChoice.current?.focus();
  }, [merging]);
  const cancelMerge = () => {
    setCandidates(null);
    mergeButton.current?.focus();
  };
  const [chosen, setChosen] = useState('');

  // The person is read when the page opens on it and after each change here, and read again in
  // place when a person changed in any window (the page keeps what it shows until the answer
  // comes); only the latest answer is shown, so one for a key renamed meanwhile is dropped.
  const asked = useRef(0);
  const read = useCallback(
    (afresh: boolean) => {
      const mine = ++asked.current;
      if (afresh) {
        setDetail(null);
        setError(null);
      }
      invoke(Command.people_get, { personKey })
        .then((answer) => {
          if (mine !== asked.current) return;
          setDetail(answer);
          setError(null);
        })
        .catch((e) => mine === asked.current && setError(errorText(e)));
    },
    [personKey],
  );
  const load = useCallback(() => read(true), [read]);
  useEffect(load, [load]);
  // A rename or a merge in any window that moved this person to another key is followed there:
  // read by the old key, the person would no longer be found.
  useBridgeEvent(AppEvent.people_changed, (change) => {
    const moved = change.moved.find((m) => m.fromKey === personKey);
    if (moved) navigate(personLink(moved.toKey), { replace: true });
    else read(false);
  });

  const back = (
    <button type="button" data-testid="people-back" className="flex items-center gap-1 text-sm text-blue-700" onClick={() => navigate('/people')}>
      <ArrowLeft className="size-4" />
      {t('people.x4')}
    </button>
  );
  if (error)
    return (
      <div className="flex flex-col gap-2 p-6">
        {back}
        <p data-testid="people-error" className="text-sm text-red-600">
          {error}
        </p>
      </div>
    );
  if (!detail)
    return (
      <div className="p-6">
        <Spinner />
      </div>
    );
  const { person, meetings } = detail;

  const rename = async (text: string) => {
    setEditing(null);
    const name = text.trim();
    if (!name || name === person.name) return;
    try {
      await invoke(Command.people_rename, { personKey: person.key, name });
    } catch (e) {
      toast.error(errorText(e));
      return;
    }
    toast.success(t('people.s7', { v1: name }));
    announceChange();
    const list = await invoke(Command.people_list).catch(logFailure(Command.people_list, [] as PersonSummary[]));
    const next = person.voiceprintId ? person.key : list.find((p) => p.name === name)?.key;
    if (next && next !== person.key) navigate(personLink(next), { replace: true });
    else load();
  };

  const openMerge = async () => {
    try {
      const list = await invoke(Command.people_list);
      const collator = new Intl.Collator('zh-Hant');
      setCandidates(list.filter((p) => p.key !== person.key).sort((a, b) => collator.compare(a.name, b.name)));
      setChosen('');
    } catch (e) {
      toast.error(errorText(e));
    }
  };

  const merge = async () => {
    const target = candidates?.find((p) => p.key === chosen);
    if (!target) return;
    const both = person.voiceprintId && target.voiceprintId ? t('people.x3') : '';
    const question = t('people.s8', { v1: person.name, v2: target.name, v3: person.name, v4: target.name, v5: both });
    if (!(await askBeforeGoingOn(question))) return;
    try {
      await invoke(Command.people_merge, { fromKey: person.key, intoKey: target.key });
      toast.success(t('people.s9', { v1: target.name }));
      announceChange();
      setCandidates(null);
      const list = await invoke(Command.people_list);
      const next = list.find((p) => p.key === target.key) ?? list.find((p) => p.name === target.name);
      navigate(next ? personLink(next.key) : '/people', { replace: true });
    } catch (e) {
      toast.error(errorText(e));
    }
  };

  const deleteVoiceprint = async () => {
    if (!person.voiceprintId) return;
    if (!(await askBeforeGoingOn(t('people.s10', { v1: person.name })))) return;
    try {
      await invoke(Command.people_delete, { personKey: person.key });
      toast.success(t('people.s11'));
      announceChange();
      navigate('/people', { replace: true });
    } catch (e) {
      toast.error(errorText(e));
    }
  };

  const chartPoints = (value: (m: PersonMeeting) => number | null) =>
    meetings.map((m) => ({
      label: chartDay(dates, m.date),
      title: t('talkChart.pointTitle', { date: dates.date(m.date), title: m.title }),
      value: value(m),
      onClick: () => navigate(meetingLink(m.meetingId)),
    }));

  return (
    <div data-testid="person-page" className="mx-auto flex max-w-5xl flex-col gap-4 p-6">
      {back}
      <header className="flex flex-wrap items-center gap-3">
        {editing !== null ? (
          <LimitedInput
            data-testid="person-name-input"
            autoFocus
            limit={SPEAKER_NAME_MAX}
            className="rounded border px-2 py-1 text-lg"
            value={editing}
            onText={setEditing}
            onBlur={(e) => void rename(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') void rename(e.currentTarget.value);
              if (e.key === 'Escape') setEditing(null);
            }}
          />
        ) : (
          <h1 data-testid="person-name" className="text-xl font-semibold">
            {person.name}
          </h1>
        )}
        <button type="button" data-testid="person-rename" title={t('people.s12')} onClick={() => setEditing(person.name)}>
          <Pencil className="size-4" />
        </button>
        <span className="text-sm text-gray-500">
          {person.voiceprintId ? t('people.s13', { n: person.sampleCount }) : t('people.s14')}
        </span>
        <button ref={mergeButton} type="button" data-testid="person-merge" title={t('people.s15')} className="rounded border px-2 py-1 text-sm" onClick={() => void openMerge()}>
          {t('people.x5')}
        </button>
        <button
          type="button"
          data-testid="person-delete"
          disabled={!person.voiceprintId}
          title={person.voiceprintId ? t('people.s16') : t('people.s17')}
          className="rounded border px-2 py-1 text-sm disabled:opacity-40"
          onClick={() => void deleteVoiceprint()}
        >
          <Trash2 className="size-4" />
        </button>
      </header>
      {candidates && (
        <div data-testid="merge-panel" className="flex flex-wrap items-center gap-2 rounded border p-3 text-sm">
          <span id={mergeLabel}>{t('people.x6', { name: person.name })}</span>
          <select ref={mergeChoice} aria-labelledby={mergeLabel} data-testid="merge-choice" value={chosen} onChange={(e) => setChosen(e.target.value)} className="rounded border px-2 py-1">
            <option value="">{t('people.s18')}</option>
            {candidates.map((p) => (
              <option key={p.key} value={p.key}>
                {p.name}
                {p.voiceprintId ? t('people.s19') : ''}
              </option>
            ))}
          </select>
          <button type="button" data-testid="merge-go" disabled={!chosen} className="rounded border px-2 py-1 disabled:opacity-40" onClick={() => void merge()}>
            {t('people.s20')}
          </button>
          <button type="button" className="px-2 py-1" onClick={cancelMerge}>
            {t('people.s21')}
          </button>
        </div>
      )}
      <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
        <section data-testid="share-chart">
          <h2 className="text-sm font-semibold">{t('people.s22')}</h2>
          <TrendChart points={chartPoints((m) => (m.talkSeconds > 0 ? m.share : null))} max={1} format={(share) => percent(share, lang)} emptyKey="people.s23" />
        </section>
        <section data-testid="pace-chart">
          <h2 className="text-sm font-semibold">{t('people.s24')}</h2>
          <TrendChart
            points={chartPoints((m) => m.unitsPerMinute)}
            format={(v) => String(Math.round(v))}
            colour="#1D5543"
            emptyKey="people.s23"
          />
        </section>
      </div>
      <section className="flex flex-col gap-2">
        <h2 className="text-sm font-semibold">
          {t('people.x7')} <span className="text-gray-500">{meetings.length}</span>
        </h2>
        {meetings.length === 0 ? (
          <p className="text-sm text-gray-500">{t('people.x8')}</p>
        ) : (
          <>
            <table className="w-full text-sm">
              <thead>
                <tr className="text-left text-gray-500">
                  {['people.s25', 'people.s26', 'people.s27', 'people.s28', 'people.s29', 'people.s30'].map((k) => (
                    <th key={k} className="py-1 font-normal">
                      {t(k)}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {[...meetings].reverse().map((m) => (
                  <tr key={m.meetingId} data-testid="person-meeting" className="cursor-pointer border-t hover:bg-gray-50" onClick={() => navigate(meetingLink(m.meetingId))}>
                    <td className="py-1">{dates.date(m.date)}</td>
                    <td>
                      {/* The row opens the meeting for a click; its title is the link the Tab key reaches. */}
                      <a
                        href={meetingLink(m.meetingId)}
                        onClick={(e) => {
                          e.preventDefault();
                          e.stopPropagation();
                          navigate(meetingLink(m.meetingId));
                        }}
                      >
                        {m.title}
                      </a>
                    </td>
                    <td>
                      {m.projectId ? (
                        <button
                          type="button"
                          className="text-blue-700"
                          onClick={(e) => {
                            e.stopPropagation();
                            navigate(projectLink(m.projectId as string));
                          }}
                        >
                          {m.projectName}
                        </button>
                      ) : (
                        '—'
                      )}
                    </td>
                    <td data-testid="meeting-talk">{m.talkSeconds > 0 ? talkTime(t, m.talkSeconds) : '—'}</td>
                    <td>
                      <span className="mr-2 inline-block h-2 w-16 rounded bg-gray-100 align-middle">
                        <span data-testid="share-bar" className="block h-2 rounded bg-blue-500" style={{ width: `${Math.min(1, m.share) * 100}%` }} />
                      </span>
                      {percent(m.share, lang)}
                    </td>
                    <td data-testid="meeting-pace">{pace(t, m.unitsPerMinute)}</td>
                  </tr>
                ))}
              </tbody>
            </table>
            <p className="text-xs text-gray-500">{t('people.s31')}</p>
          </>
        )}
      </section>
    </div>
  );
}
